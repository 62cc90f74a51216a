// Reading the public US amateur license files EN.dat, AM.dat and HD.dat:
// cutting a file held in memory into records of '|'-separated fields, with
// the repairs its known faults need, and the parsers of the values the
// importer takes from them (dates, call signs). The scanner hands out views
// into the file's bytes; nothing is allocated per field.
//
// Format: one record per line, CR LF or LF; fields separated by '|', no
// quoting ('"' is data), no header; field 1 is the record type ("EN", "AM",
// "HD"), field 2 the unique system identifier (USI) that joins the files.
// Faults handled:
// - a record broken across lines (a line break typed into a text field,
//   stored as CR CR LF): a line that does not begin with the file's type
//   code, a '|' and a digit continues the record before it, joined with a
//   blank, as long as the record does not grow past the file's field count
//   (when the joined record does not read but the first line alone does,
//   only the lines joined to it are counted as bad);
// - a '|' typed into a text field, which gives one field too many: the
//   record is read with the two pieces as one field when that puts every
//   field of fixed form back in place, else it is rejected; fields are never
//   shifted silently; an extra empty field beside a text field (one '|'
//   with nothing on one side of it) is dropped the same way, and the '|'
//   never becomes text;
// - a date written another way (2024-11-04) is in its place, not a sign of
//   moved fields: the record is read, and parse_uls_date() gives 0;
// - a UTF-8 byte-order mark at the start of the file is skipped;
// - layouts of other ages: fields are read by position from the left,
//   missing trailing fields are empty and extra ones are ignored.
// A line that cannot be read is counted with its line number in a
// line_problems and skipped.
#ifndef KELPO_CALLBOOK_ULS_PARSER_H_
#define KELPO_CALLBOOK_ULS_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "callbook/line_problems.h"

namespace kelpo::callbook {

enum class uls_file { en, am, hd };

// Field positions (from 1) of the values the importer reads.
namespace en_field {
inline constexpr int usi = 2, call = 5, entity_type = 6, entity_name = 8,
                     first_name = 9, middle = 10, last_name = 11, suffix = 12,
                     email = 15, street = 16, city = 17, state = 18, zip = 19,
                     po_box = 20, attention = 21, frn = 23, applicant_type = 24;
}
namespace am_field {
inline constexpr int usi = 2, call = 5, operator_class = 6, trustee = 9,
                     previous_call = 16, previous_class = 17;
}
namespace hd_field {
inline constexpr int usi = 2, call = 5, status = 6, service = 7, granted = 8,
                     expires = 9, cancelled = 10, effective = 43,
                     last_action = 44;
}

// The file's type code ("EN"), its current number of fields, and the number
// of fields of its oldest layout, below which a record is too short.
struct uls_layout {
  const char* code;
  int fields;
  int oldest_fields;
};
const uls_layout& layout_of(uls_file file);
// The file name of a kind: "EN.dat", "AM.dat", "HD.dat".
const char* file_name_of(uls_file file);

// Fields kept per record; more can only be extra trailing columns.
inline constexpr int k_max_uls_fields = 72;

struct uls_record {
  std::string_view fields[k_max_uls_fields];  // fields[0] is field 1
  int count = 0;                              // fields kept
  long line = 0;                              // the record's first line, from 1

  // The raw text of field `pos` (from 1); empty beyond the record's end.
  std::string_view field(int pos) const {
    return pos >= 1 && pos <= count ? fields[pos - 1] : std::string_view();
  }
};

// Where a scanner reads a file from when the file is not held whole in
// memory.
class byte_source {
 public:
  virtual ~byte_source() = default;
  // Reads up to `n` bytes into `buf`: their number, 0 at the end of the
  // file, or -1 on an error, with *err set.
  virtual long read(char* buf, size_t n, std::string* err) = 0;
};

class uls_scanner {
 public:
  // Reads `data`, a whole file of kind `file`; `data` must outlive the
  // scanner. Problems go to *problems.
  uls_scanner(uls_file file, std::string_view data, line_problems* problems);
  // Reads the file from `source`, a window of k_scan_window bytes at a
  // time, so that a file of any size takes no more memory than that. A
  // line longer than the window cannot be a record and is counted as a
  // problem; a record with the lines that continue it is read whole when
  // it is shorter than k_scan_lookahead.
  uls_scanner(uls_file file, byte_source* source, line_problems* problems);
  static constexpr size_t k_scan_window = size_t{8} << 20;
  static constexpr size_t k_scan_lookahead = size_t{1} << 20;
  uls_scanner(const uls_scanner&) = delete;
  uls_scanner& operator=(const uls_scanner&) = delete;

  // The next usable record, or false at the end of the data. The views in
  // *record stay valid until the next call.
  bool next(uls_record* record);

  // Bytes consumed so far, for progress.
  size_t position() const { return base_ + pos_; }
  // LF bytes in the file so far: its lines as `wc -l` counts them, once
  // next() has returned false.
  long newlines() const { return newlines_; }
  // After next() returned false: why the source could not be read, or "".
  const std::string& error() const { return error_; }
  // The whole lines held now: from the source, the first window's at the
  // start; else the whole data.
  std::string_view buffered() const { return data_; }

 private:
  // The next line that is not blank. `may_move`: the window may move on
  // (no view into it is held).
  bool take_line(std::string_view* line, long* number, bool may_move);
  // Source mode: keeps k_scan_lookahead bytes of whole lines ahead of pos_,
  // or all that is left.
  void refill();
  bool peek_line(std::string_view* line);
  bool starts_record(std::string_view line) const;
  // Cuts `text` into *record; returns the number of fields in the text.
  int split(std::string_view text, uls_record* record) const;
  // Puts a record with a stray '|' right, or says why it cannot be read.
  bool repair(uls_record* record, int fields_in_text, std::string* why);

  uls_file file_;
  const uls_layout& layout_;
  std::string_view data_;  // the file, or the window's whole lines
  size_t pos_ = 0;         // in data_
  size_t base_ = 0;        // bytes of the file before data_
  long line_ = 0;
  long newlines_ = 0;
  // Source mode only.
  byte_source* source_ = nullptr;
  std::unique_ptr<char[]> window_;
  size_t filled_ = 0;  // bytes in window_; data_ is a prefix of them
  bool source_done_ = false;
  std::string error_;
  int width_;           // field count of the file's well-formed records
  std::string joined_;  // a record put together from several lines
  std::string why_;     // scratch
  line_problems* problems_;
};

// A date mm/dd/yyyy (one-digit month and day accepted) as the number
// yyyymmdd; 0 for an empty or impossible date (13/40/2020).
uint32_t parse_uls_date(std::string_view text);
// Writes yyyymmdd as its 8 digits into out[0..7]; returns 8, or 0 for 0.
size_t format_date(uint32_t date, char out[8]);

// Call signs are at most this long.
inline constexpr size_t k_call_capacity = 10;
// The call sign in `text`: blanks at both ends removed, a-z upper-cased.
// Returns its length, written to out, or 0 when it is empty, longer than
// k_call_capacity, or holds anything but letters, digits and '/'.
size_t take_call_sign(std::string_view text, char out[k_call_capacity]);

// `text` without ASCII blanks and control bytes at both ends.
std::string_view trim_field(std::string_view text);

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_ULS_PARSER_H_
