// Canada's amateur certificate list into the callbook, as the rows of source
// `ised`: the list's own file, amateur_delim.txt, or the zip it is published
// in. The rows of the other sources in the callbook are kept.
//
// The file: UTF-8, lines ended by CR LF (or LF), one header line naming the
// fields, then one record a line. Fields are separated by ';' with no
// quoting, so a '"' is a character of the text. The header's names find the
// fields (in any order, any case; names this importer does not know are
// ignored):
//
//   callsign first_name surname address_line city prov_cd postal_code
//   qual_a qual_b qual_c qual_d qual_e
//   club_name club_name_2 club_address club_city club_prov_cd club_postal_code
//
// Every field is trimmed and stored in code page 437. A person's record
// fills first_name, last_name (surname), street, city, state (prov_cd) and
// zip (postal_code). A club's record (club_name not blank) is type C: its
// last_name is club_name and club_name_2 joined by a blank, its address the
// club_* fields, and the person it names, its trustee, the trustee field
// (the trustee's name, where the US data has a call).
// `class` holds the letters of the qualifications held, in the order
// A B C D E (A basic, B 5 wpm Morse, C 12 wpm, D advanced, E basic with
// honours). The list has no dates and no status; the data is dated by the
// file's modification time.
#ifndef KELPO_CALLBOOK_ISED_IMPORT_H_
#define KELPO_CALLBOOK_ISED_IMPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "callbook/line_problems.h"
#include "callbook/progress.h"
#include "callbook/record.h"
#include "callbook/writer.h"

namespace kelpo::callbook {

// The list's file, inside the published zip.
inline constexpr char k_ised_list_name[] = "amateur_delim.txt";
inline constexpr char k_ised_separator = ';';

// The header's fields, in the order of ised_fields::at.
enum ised_field {
  f_callsign,
  f_first_name,
  f_surname,
  f_address_line,
  f_city,
  f_prov_cd,
  f_postal_code,
  f_qual_a,
  f_qual_b,
  f_qual_c,
  f_qual_d,
  f_qual_e,
  f_club_name,
  f_club_name_2,
  f_club_address,
  f_club_city,
  f_club_prov_cd,
  f_club_postal_code,
  k_ised_field_count
};
inline constexpr const char* k_ised_field_names[k_ised_field_count] = {
    "callsign",     "first_name",      "surname",      "address_line",
    "city",         "prov_cd",         "postal_code",  "qual_a",
    "qual_b",       "qual_c",          "qual_d",       "qual_e",
    "club_name",    "club_name_2",     "club_address", "club_city",
    "club_prov_cd", "club_postal_code"};

// A header naming more fields is not the list.
inline constexpr int k_most_ised_fields = 1000;

// Where the header put each field.
struct ised_layout {
  int at[k_ised_field_count] = {};  // position of each field on a line
  int fields = 0;                   // fields on a line
  // Fields up to the header's last non-empty name: a header ended by ';'
  // names one empty field more, which a line may leave out.
  int named = 0;
};

// No field of the list is longer than this (its longest are tens of
// bytes); a record with a longer one is refused as damaged.
inline constexpr size_t k_longest_ised_field = 255;

// The list unpacked is about 7 MB; a file or zip member larger than this is
// not the list (a zip that unpacks to gigabytes, say) and is refused as
// soon as the reading passes it.
inline constexpr uint64_t k_largest_ised_list = uint64_t{64} << 20;

// Reads the header line (without its line end). Fails, naming them, when a
// field is missing or named twice.
bool read_ised_header(std::string_view line, ised_layout* layout,
                      std::string* err);

// One record's row: texts in CP437, one per callbook column.
struct ised_row {
  std::string cells[k_column_count];
};

// Reads one record line (without its line end) into *row. A malformed line
// (fewer fields than the header names, more unless those past the header's
// are empty, a field longer than k_longest_ised_field, no call sign, or a
// call sign that is not one word of ASCII letters and digits) fails with
// *why.
bool read_ised_record(std::string_view line, const ised_layout& layout,
                      ised_row* row, std::string* why);

struct ised_import_options {
  std::string input;   // amateur_delim.txt, or a .zip or folder holding it
  std::string output;  // the callbook
  bool allow_shrink = false;  // replace even far more Canadian rows
};

struct ised_import_summary {
  std::string name;     // the list as shown in messages
  long records = 0;     // record lines read
  long rows = 0;        // rows written
  long clubs = 0;       // of them, clubs
  long duplicates = 0;  // records whose call sign a later record replaced
  line_problems problems;
  std::string data_date;  // YYYYMMDD, written to meta
  kept_sources kept;      // rows of other sources kept
  double seconds = 0;
};

// Imports the list into a new callbook that replaces `output` only when it
// is complete. Fails on an unreadable input, a bad header, no usable
// record, or far fewer records than the Canadian rows it would replace.
bool import_ised(const ised_import_options& options, progress_meter* progress,
                 ised_import_summary* summary, std::string* err);

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_ISED_IMPORT_H_
