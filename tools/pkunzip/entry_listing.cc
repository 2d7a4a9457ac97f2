#include "tools/pkunzip/entry_listing.h"

#include <cstdio>
#include <vector>

#include "tools/zipcodec/method_table.h"

namespace archex::tools {

using zipcodec::ZipEntry;

namespace {

// The columns up to the name: sizes of 10, the saving of 5, the method of 8, the date of 8, the
// time of 6, the CRC of 8, one blank between; the name begins at column kNameColumn.
constexpr int kNameColumn = 62;
constexpr const char* kDashes = "------------";

// The method as the column names it, in eight characters at most.
std::string method_column(uint16_t method) {
  const zipcodec::ZipMethod* m = zipcodec::find_method(method);
  return m != nullptr ? m->column : "M" + std::to_string(method);
}

// How much of the unpacked size the packing saved, in whole percent ("-3%" when it grew).
std::string saved(uint64_t unpacked, uint64_t packed) {
  long long percent = 0;
  if (unpacked > 0) {
    long double ratio = (static_cast<long double>(unpacked) - static_cast<long double>(packed)) /
                        static_cast<long double>(unpacked);
    long double p = ratio * 100;
    if (p < -999) p = -999;
    percent = static_cast<long long>(p < 0 ? p - 0.5L : p + 0.5L);
  }
  return std::to_string(percent) + "%";
}

std::string sizes(uint64_t unpacked, uint64_t packed) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%10llu %10llu %5s", static_cast<unsigned long long>(unpacked),
                static_cast<unsigned long long>(packed), saved(unpacked, packed).c_str());
  return buf;
}

}  // namespace

std::optional<time_t> entry_time(const ZipEntry& e) {
  if (e.mtime) return static_cast<time_t>(*e.mtime);
  if (e.dos_date == 0) return std::nullopt;
  std::tm t{};
  t.tm_year = ((e.dos_date >> 9) & 0x7f) + 80;
  t.tm_mon = ((e.dos_date >> 5) & 0x0f) - 1;
  t.tm_mday = e.dos_date & 0x1f;
  t.tm_hour = (e.dos_time >> 11) & 0x1f;
  t.tm_min = (e.dos_time >> 5) & 0x3f;
  t.tm_sec = (e.dos_time & 0x1f) * 2;
  t.tm_isdst = -1;
  time_t r = mktime(&t);
  if (r == static_cast<time_t>(-1)) return std::nullopt;
  return r;
}

std::vector<std::string> listing_heading() {
  char heading[128], rule[128];
  std::snprintf(heading, sizeof heading, "%10s %10s %5s %-8s %-8s %-6s %-8s %s", "Unpacked",
                "Packed", "Saved", "Method", "Date", "Time", "CRC-32", "Name");
  std::snprintf(rule, sizeof rule, "%.10s %.10s %.5s %.8s %.8s %.6s %.8s %s", kDashes, kDashes,
                kDashes, kDashes, kDashes, kDashes, kDashes, kDashes);
  return {heading, rule};
}

std::string listing_row(const ZipEntry& e, const std::string& name, const std::string& note) {
  // Date and time as DIR shows them, in local time, so that the files unpacked list the same.
  char when[64] = "               ";  // 15 blanks: no date to show
  if (std::optional<time_t> t = entry_time(e)) {
    struct tm local {};
    localtime_r(&*t, &local);
    int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char time[16];
    std::snprintf(time, sizeof time, "%d:%02d%c", hour12, local.tm_min,
                  local.tm_hour < 12 ? 'a' : 'p');
    std::snprintf(when, sizeof when, "%02d-%02d-%02d %6s", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100, time);
  }
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08X", e.crc);
  char method[16];
  std::snprintf(method, sizeof method, "%-8s", method_column(e.method).c_str());
  std::string row =
      sizes(e.unpacked_size, e.packed_size) + " " + method + " " + when + " " + crc + " " + name;
  if (!note.empty()) row += " (" + note + ")";
  return row;
}

std::vector<std::string> listing_total(uint64_t entries, uint64_t unpacked, uint64_t packed) {
  std::string sums = sizes(unpacked, packed);
  const std::string gap(kNameColumn - sums.size(), ' ');
  char rule[64];
  std::snprintf(rule, sizeof rule, "%.10s %.10s %.5s", kDashes, kDashes, kDashes);
  return {rule + gap + kDashes,
          sums + gap + std::to_string(entries) + (entries == 1 ? " entry" : " entries")};
}

}  // namespace archex::tools
