#include "tools/zipcodec/method_table.h"

#include <cstring>

#include "gtest/gtest.h"

namespace archex::zipcodec {
namespace {

// A row that breaks the listing's columns, or a codec without the decoder it stands for, shows
// only when an archive of that method is opened: every row is checked here instead.
TEST(MethodTable, EveryRowIsWholeAndFitsTheListing) {
  for (unsigned n = 0; n <= 0xffff; ++n) {
    const ZipMethod* m = find_method(static_cast<uint16_t>(n));
    if (m == nullptr) {
      EXPECT_FALSE(decodes(static_cast<uint16_t>(n)));
      EXPECT_EQ(method_label(static_cast<uint16_t>(n)), "method " + std::to_string(n));
      continue;
    }
    SCOPED_TRACE(m->label);
    EXPECT_EQ(m->number, n);
    EXPECT_LE(std::strlen(m->column), 8u);
    EXPECT_EQ(decodes(m->number), m->codec == Codec::kOurs);
    // Only stored entries and PPMd, read by the archive library, come without a decoder.
    EXPECT_EQ(m->make == nullptr, m->codec == Codec::kStored || n == 98);
  }
}

}  // namespace
}  // namespace archex::zipcodec
