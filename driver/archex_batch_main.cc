// archex-batch: unpacks every ZIP archive of a directory into a subdirectory of its own, then
// scans them all at once, with one report.
#include "driver/deliverable.h"

int main(int argc, char** argv) {
  return archex::run_deliverable(archex::Deliverable::kArchexBatch, argc, argv);
}
