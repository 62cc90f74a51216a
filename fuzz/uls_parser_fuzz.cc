// Fuzzes the reader of the US license files: the record scanner with its
// repairs (records broken across lines, a stray '|'), and the parsers of the
// values the importer takes from the fields (call signs, dates), and of the
// `counts` file's date.
//
// Input: a whole EN.dat, AM.dat or HD.dat; the file kind is the one whose
// type code the input starts with, and otherwise chosen by the input's size.
// The file is scanned whole, and again read from a source in pieces whose
// sizes the input's last byte chooses: both give the same records.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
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

// The input in pieces of 1 to 256 bytes.
class piece_source : public byte_source {
 public:
  piece_source(std::string_view data, size_t piece)
      : data_(data), piece_(piece) {}
  long read(char* buf, size_t n, std::string*) override {
    size_t take = n < piece_ ? n : piece_;
    if (take > data_.size() - pos_) take = data_.size() - pos_;
    std::memcpy(buf, data_.data() + pos_, take);
    pos_ += take;
    return static_cast<long>(take);
  }

 private:
  std::string_view data_;
  size_t piece_;
  size_t pos_ = 0;
};

// A record as a text, to compare two scans.
std::string record_text(const uls_record& r) {
  std::string out = std::to_string(r.line);
  for (int pos = 1; pos <= r.count; ++pos) {
    out += '|';
    out += r.field(pos);
  }
  return out + '\n';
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
  std::string whole;
  while (scanner.next(&record)) {
    whole += record_text(record);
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

  // Inputs are far shorter than the scanner's window, so reading them from
  // a source gives the same records, problems and line ends.
  piece_source source(data, size == 0 ? 1 : 1 + bytes[size - 1] % 256);
  line_problems source_problems;
  uls_scanner from_source(kind, &source, &source_problems);
  std::string pieces;
  while (from_source.next(&record)) pieces += record_text(record);
  fuzz::check(pieces == whole, "a source gives the records the data gives");
  fuzz::check(source_problems.count == problems.count,
              "a source gives the problems the data gives");
  fuzz::check(from_source.newlines() == scanner.newlines() &&
                  from_source.position() == scanner.position(),
              "a source is read to its end");

  uint32_t counts = parse_counts_date(data);
  fuzz::check(counts == 0 || (counts >= 10000101 && counts <= 99991231),
              "a counts date is yyyymmdd");
  return 0;
}
