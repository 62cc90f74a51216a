/*
 * Turns the semicolon-separated list into callbook rows. The header line is read into a layout of
 * positions, each later line is split and checked against that layout, and the good rows gather in
 * a row_store before being written out together. A bad record is noted with its line number and
 * skipped, while a bad header, a list without usable records or a writer error ends the import.
 * The order in import_ised_list matters: the new rows, then the rows kept from other sources, then
 * the meta data, and finish() last.
 */
#include "callbook/ised_import.h"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>

#include "callbook/columns.h"
#include "callbook/cp437.h"
#include "callbook/input_source.h"
#include "callbook/row_store.h"
#include "callbook/schema.h"
#include "callbook/sources.h"
#include "callbook/text_lines.h"

namespace kelpo::callbook {
namespace {

constexpr int c_call = column_index("call");
constexpr int c_class = column_index("class");
constexpr int c_type = column_index("type");
constexpr int c_first_name = column_index("first_name");
constexpr int c_last_name = column_index("last_name");
constexpr int c_street = column_index("street");
constexpr int c_trustee = column_index("trustee");
constexpr int c_city = column_index("city");
constexpr int c_state = column_index("state");
constexpr int c_zip = column_index("zip");
// The indices are used unchecked on row->cells, so a zero or negative index for any column but the
// call stops the build here.
static_assert(c_call == 0 && c_class > 0 && c_type > 0 && c_first_name > 0 &&
              c_last_name > 0 && c_street > 0 && c_trustee > 0 &&
              c_city > 0 && c_state > 0 && c_zip > 0);

// A call sign longer than the longest key the service accepts can never be
// looked up.
constexpr size_t k_longest_call = 255;

// The qualification fields and the letter each stands for, in the order the
// letters are written.
constexpr struct {
  ised_field field;
  char letter;
} k_qualifications[] = {{f_qual_a, 'A'},
                        {f_qual_b, 'B'},
                        {f_qual_c, 'C'},
                        {f_qual_d, 'D'},
                        {f_qual_e, 'E'}};

// The file's modification day as YYYYMMDD, or "" when it cannot be read or
// lies outside the years 1000 to 9999.
std::string file_date(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  std::tm tm{};
  if (gmtime_r(&st.st_mtime, &tm) == nullptr) return "";
  char text[16];
  if (tm.tm_year < 1000 - 1900 || tm.tm_year > 9999 - 1900 ||
      std::strftime(text, sizeof(text), "%Y%m%d", &tm) != 8) {
    return "";
  }
  return text;
}

// What a file or member too large to be the list is told.
std::string too_large_for_the_list() {
  // Shifting right by 20 turns bytes into MiB: 64 << 20 bytes is printed as 64.
  return "larger than " + std::to_string(k_largest_ised_list >> 20) +
         " MiB unpacked; Canada's amateur list is about 7 MB, so this is "
         "not the list (a damaged or wrong archive?)";
}

// The list's bytes: the file itself, or its member of a zip or folder.
class list_file {
 public:
  bool open(const std::string& path, std::string* err) {
    struct stat st;
    const bool folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // A path that does not exist and does not end in ".zip" also goes this way, and file_.open()
    // then reports why it cannot be opened.
    if (!folder && !ends_with_zip(path)) {
      name_ = dated_ = path;
      return file_.open(path, err) && small_enough(file_.data(), err);
    }
    if (!source_.open(path, err)) return false;
    // Has to be set before next(), which unpacks the member: the bound stops a huge archive member
    // while it is being read, not after it has filled memory.
    source_.limit_members(k_largest_ised_list, too_large_for_the_list());
    const std::string_view wanted[] = {k_ised_list_name};
    if (!source_.next(wanted, err)) {
      // next() leaves *err empty when it merely ran out of members, so only then is the missing
      // list reported; a real error keeps its own text.
      if (err->empty()) {
        *err = path + ": holds no " + k_ised_list_name;
      }
      return false;
    }
    name_ = source_.name();
    // An archive member's name has the form "path:member", which stat() cannot find, so the zip
    // itself dates the data. In a folder the member's own path does.
    dated_ = source_.is_archive() ? path : name_;
    in_source_ = true;
    // Needed for a folder's member, which is mapped whole without regard to limit_members().
    return small_enough(source_.data(), err);
  }
  std::string_view data() const {
    return in_source_ ? source_.data() : file_.data();
  }
  const std::string& name() const { return name_; }
  // The file whose modification time dates the data.
  const std::string& dated_file() const { return dated_; }

 private:
  // Uses name_ in its message, so name_ must be set before the call.
  bool small_enough(std::string_view data, std::string* err) const {
    if (data.size() <= k_largest_ised_list) return true;
    *err = name_ + ": " + too_large_for_the_list();
    return false;
  }
  static bool ends_with_zip(std::string_view path) {
    return path.size() >= 4 &&
           same_ignoring_case(path.substr(path.size() - 4), ".zip");
  }

  mapped_file file_;
  input_source source_;
  bool in_source_ = false;
  std::string name_;
  std::string dated_;
};

}  // namespace

bool read_ised_header(std::string_view line, ised_layout* layout,
                      std::string* err) {
  *layout = ised_layout();
  // -1 marks a field not yet seen. Zero could not, as it is a valid position, and both the test
  // for a repeated name and the search for missing fields rely on the difference.
  for (int& at : layout->at) at = -1;
  // Removes a UTF-8 byte order mark, which would otherwise stick to the first name and make that
  // field seem missing.
  if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  size_t b = 0;
  for (int position = 0;; ++position) {
    // Reached only when a further field follows the permitted ones: a header of exactly 1000
    // fields passes, and the 1001st is refused.
    if (position == k_most_ised_fields) {
      *err = "the header names more than " +
             std::to_string(k_most_ised_fields) +
             " fields; not Canada's amateur list";
      return false;
    }
    const size_t sep = line.find(k_ised_separator, b);
    const std::string_view name = trim_blanks(line.substr(
        b, sep == std::string_view::npos ? std::string_view::npos : sep - b));
    for (int f = 0; f < k_ised_field_count; ++f) {
      if (!same_ignoring_case(name, k_ised_field_names[f])) continue;
      if (layout->at[f] >= 0) {
        *err = std::string("field ") + k_ised_field_names[f] +
               " named twice in the header";
        return false;
      }
      layout->at[f] = position;
    }
    layout->fields = position + 1;
    // Blank names move `fields` but not `named`. A header of 18 names ended by ';' gives fields 19
    // and named 18.
    if (!name.empty()) layout->named = position + 1;
    if (sep == std::string_view::npos) break;
    b = sep + 1;
  }
  std::string missing;
  // Gathers every missing name, so that one message lists them all.
  for (int f = 0; f < k_ised_field_count; ++f) {
    if (layout->at[f] >= 0) continue;
    missing += missing.empty() ? "" : " ";
    missing += k_ised_field_names[f];
  }
  if (!missing.empty()) {
    *err = "the header names no field " + missing +
           "; not Canada's amateur list as this importer knows it";
    return false;
  }
  return true;
}

// Works in two passes: it splits and checks the whole line first, then fills the row. The layout
// must come from a successful read_ised_header(). When this fails, *row may be stale or half
// filled and must not be used.
bool read_ised_record(std::string_view line, const ised_layout& layout,
                      ised_row* row, std::string* why) {
  // The fields' texts, found by position.
  std::array<std::string_view, k_ised_field_count> field;
  size_t b = 0;
  size_t count = 0;   // a line holds no more fields than bytes
  bool extra = false;  // a field past the header's holds a text
  for (;;) {
    const size_t sep = line.find(k_ised_separator, b);
    const std::string_view text = line.substr(
        b, sep == std::string_view::npos ? std::string_view::npos : sep - b);
    for (int f = 0; f < k_ised_field_count; ++f) {
      // The views point into `line`, so nothing is copied while splitting. Fields at positions the
      // layout does not name are dropped.
      if (static_cast<size_t>(layout.at[f]) == count) field[f] = text;
    }
    if (count >= static_cast<size_t>(layout.fields) &&
        !trim_blanks(text).empty()) {
      extra = true;
    }
    ++count;
    if (sep == std::string_view::npos) break;
    b = sep + 1;
  }
  // A trailing ';' (on the line or the header) adds an empty field that
  // holds nothing; a field missing or added with a text shifts the others.
  if (count < static_cast<size_t>(layout.named) || extra) {
    *why = std::to_string(count) + (count == 1 ? " field" : " fields") +
           " where the header names " + std::to_string(layout.fields);
    return false;
  }
  for (int f = 0; f < k_ised_field_count; ++f) {
    const size_t length = trim_blanks(field[f]).size();
    if (length > k_longest_ised_field) {
      *why = std::string("field ") + k_ised_field_names[f] + " is " +
             std::to_string(length) + " bytes long; the list's fields hold " +
             "at most " + std::to_string(k_longest_ised_field);
      return false;
    }
  }

  // The caller reuses one row for the whole file, and the code below appends, so without this a
  // record would inherit the texts of the one before.
  for (std::string& c : row->cells) c.clear();
  auto put = [&](int column, ised_field f) {
    append_cp437_trimmed(field[f], &row->cells[column]);
  };
  // A reference into the row, so the loop below changes the stored call itself: "ve3abc" is kept
  // as "VE3ABC".
  std::string& call = row->cells[c_call];
  put(c_call, f_callsign);
  if (call.empty()) {
    *why = "no call sign";
    return false;
  }
  bool word = call.size() <= k_longest_call;
  for (char& c : call) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) word = false;
  }
  if (!word) {
    *why = "call sign is not one word of letters and digits (at most " +
           std::to_string(k_longest_call) + ")";
    return false;
  }

  for (const auto& q : k_qualifications) {
    // Any text that is not blank counts as held, whatever it says. With only qual_a and qual_d
    // filled, the class becomes "AD".
    if (!trim_blanks(field[q.field]).empty())
      row->cells[c_class].push_back(q.letter);
  }

  std::string club_name;
  append_cp437_trimmed(field[f_club_name], &club_name);
  // The club name alone decides the kind of record. A person's row leaves type and trustee empty,
  // and the count of clubs depends on the empty type.
  if (club_name.empty()) {
    put(c_first_name, f_first_name);
    put(c_last_name, f_surname);
    put(c_street, f_address_line);
    put(c_city, f_city);
    put(c_state, f_prov_cd);
    put(c_zip, f_postal_code);
    return true;
  }
  row->cells[c_type].assign(1, 'C');
  std::string& name = row->cells[c_last_name];
  name = club_name;
  std::string second;
  append_cp437_trimmed(field[f_club_name_2], &second);
  if (!second.empty()) name += ' ' + second;
  put(c_street, f_club_address);
  put(c_city, f_club_city);
  put(c_state, f_club_prov_cd);
  put(c_zip, f_club_postal_code);
  // The person a club's record names is its trustee: a name, where the US
  // data has the trustee's call, in the trustee's own field rather than an
  // unlabelled line of the club's address.
  std::string& trustee = row->cells[c_trustee];
  append_cp437_trimmed(field[f_first_name], &trustee);
  std::string surname;
  append_cp437_trimmed(field[f_surname], &surname);
  // The blank is added only between two names, so a record with just a surname gives a trustee
  // without a leading blank.
  if (!trustee.empty() && !surname.empty()) trustee += ' ';
  trustee += surname;
  return true;
}

namespace {

bool import_ised_list(const ised_import_options& options,
                      progress_meter* progress, ised_import_summary* summary,
                      std::string* err) {
  const auto start = std::chrono::steady_clock::now();
  summary->name = options.input;
  callbook_writer writer;
  if (!writer.create(options.output, err)) return false;
  writer.set_source(k_source_ised);
  writer.set_allow_shrink(options.allow_shrink);
  list_file list;
  if (!list.open(options.input, err)) return false;
  summary->name = list.name();
  // A view into memory owned by `list`, which must stay alive and unmoved until the last line is
  // read.
  const std::string_view data = list.data();

  size_t pos = 0;
  std::string_view line;
  if (!take_line(data, &pos, &line) || trim_blanks(line).empty()) {
    *err = summary->name + ": empty; the list begins with a header line";
    return false;
  }
  ised_layout layout;
  if (!read_ised_header(line, &layout, err)) {
    *err = summary->name + ":1: " + *err;
    return false;
  }

  progress->begin("reading " + summary->name, data.size(), 0.3);
  row_store rows;
  ised_row row;
  std::string why;
  long number = 1;
  while (take_line(data, &pos, &line)) {
    ++number;
    progress->update(pos, rows.size());
    if (trim_blanks(line).empty()) continue;
    ++summary->records;
    if (!read_ised_record(line, layout, &row, &why)) {
      summary->problems.add(number, why);
      continue;
    }
    rows.add(row.cells);
  }
  progress->end();
  // Stops before anything is written, so a list whose records are all malformed does not replace
  // the Canadian rows with none.
  if (rows.size() == 0) {
    *err = summary->name + ": no usable records";
    return false;
  }

  // Of records with the same call sign, the last of the file is kept.
  const auto count_clubs = [&](const row_texts& row) {
    if (!row[c_type].empty()) ++summary->clubs;
  };
  if (!rows.write(&writer, progress, &summary->rows, &summary->duplicates,
                  count_clubs, err)) {
    return false;
  }
  if (!writer.keep_other_sources(&summary->kept, err)) return false;

  summary->data_date = file_date(list.dated_file());
  // The date may be empty when the file's time could not be used; the import goes on regardless.
  if (!write_source_meta(&writer, "Canadian amateur list: " + options.input,
                         summary->data_date, err) ||
      !writer.finish(err)) {
    return false;
  }
  summary->seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  return true;
}

}  // namespace

bool import_ised(const ised_import_options& options, progress_meter* progress,
                 ised_import_summary* summary, std::string* err) {
  try {
    // Only running out of memory is turned into an ordinary failure here; any other exception
    // passes on to the caller.
    return import_ised_list(options, progress, summary, err);
  } catch (const std::bad_alloc&) {
    // The writer has removed its new file on the way out.
    *err = options.input + ": out of memory while importing";
    return false;
  }
}

}  // namespace kelpo::callbook
