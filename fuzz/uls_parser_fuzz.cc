// Fuzzes the reader of the US license files: the record scanner with its
// repairs (records broken across lines, a stray '|'), and the parsers of the
// values the importer takes from the fields (call signs, dates), and of the
// `counts` file's date.
//
// Input: a whole EN.dat, AM.dat or HD.dat; the file kind is the one whose
// type code the input starts with, and otherwise chosen by the input's size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "callbook/line_problems.h"
#include "callbook/uls_import.h"
#include "callbook/uls_parser.h"
#include "fuzz/fuzz_support.h"

using namespace kelpo;
using namespace kelpo::callbook;

namespace {

uls_file kind_of(std::string_view data) {
  for (uls_file f : {uls_file::en, uls_file::am, uls_file::hd}) {
    if (data.substr(0, 2) == layout_of(f).code) return f;
  }
  static constexpr uls_file k_kinds[] = {uls_file::en, uls_file::am,
                                         uls_file::hd};
  return k_kinds[data.size() % 3];
}

bool is_call_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/';
}

void check_date(std::string_view text) {
  uint32_t date = parse_uls_date(text);
  if (date == 0) return;
  uint32_t year = date / 10000, month = date / 100 % 100, day = date % 100;
  fuzz::check(year >= 1900 && year <= 9999, "a date's year");
  fuzz::check(month >= 1 && month <= 12, "a date's month");
  fuzz::check(day >= 1 && day <= 31, "a date's day");
  char digits[8];
  fuzz::check(format_date(date, digits) == 8, "a date has 8 digits");
  for (char c : digits) fuzz::check(c >= '0' && c <= '9', "a date's digits");
}

void check_call(std::string_view text) {
  char call[k_call_capacity];
  size_t n = take_call_sign(text, call);
  fuzz::check(n <= k_call_capacity, "a call sign's length");
  for (size_t i = 0; i < n; ++i) {
    fuzz::check(is_call_char(call[i]), "a call sign holds A-Z, 0-9 and '/'");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view data(reinterpret_cast<const char*>(bytes), size);
  const uls_file kind = kind_of(data);
  const uls_layout& layout = layout_of(kind);
  line_problems problems;
  uls_scanner scanner(kind, data, &problems);
  uls_record record;
  long last_line = 0;
  size_t last_position = 0;
  while (scanner.next(&record)) {
    fuzz::check(record.count >= layout.oldest_fields &&
                    record.count <= k_max_uls_fields,
                "a record's field count");
    fuzz::check(record.line > last_line, "records come in line order");
    last_line = record.line;
    fuzz::check(scanner.position() >= last_position &&
                    scanner.position() <= data.size(),
                "the scanner moves forward within the data");
    last_position = scanner.position();
    fuzz::check(record.field(1) == layout.code, "field 1 is the type code");
    fuzz::check(
        record.field(0).empty() && record.field(k_max_uls_fields + 1).empty(),
        "no field outside the record");
    for (int pos = 1; pos <= record.count; ++pos) {
      std::string_view field = record.field(pos);
      std::string_view trimmed = trim_field(field);
      fuzz::check(trimmed.size() <= field.size(), "trimming shortens");
      check_call(field);
      check_date(field);
    }
  }
  fuzz::check(problems.first.size() <= k_reported_problems,
              "only the first problems are kept");
  fuzz::check(problems.count >= static_cast<long>(problems.first.size()),
              "every problem is counted");

  uint32_t counts = parse_counts_date(data);
  fuzz::check(counts == 0 || (counts >= 10000101 && counts <= 99991231),
              "a counts date is yyyymmdd");
  return 0;
}
