// archex: unpacks every ZIP archive of a directory into a subdirectory of its own and scans each
// at once, with a report per archive.
#include "driver/deliverable.h"

int main(int argc, char** argv) {
  return archex::run_deliverable(archex::Deliverable::kArchex, argc, argv);
}
