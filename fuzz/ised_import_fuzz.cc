// Fuzzes the import of Canada's amateur list: the header and each record
// read on their own, whose rows must hold only what the callbook may hold,
// then the whole import through the real files into a callbook that is
// kept from one input to the next (so that the check against a shrinking
// list and the keeping of rows run too). A failed import must leave the
// callbook as it was and no unfinished file behind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "callbook/columns.h"
#include "callbook/ised_import.h"
#include "callbook/line_problems.h"
#include "callbook/progress.h"
#include "callbook/text_lines.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/import_checks.h"

using namespace kelpo;
using namespace kelpo::callbook;

namespace {

constexpr char k_input[] = "amateur_delim.txt";

// The properties of every row read from a record.
void check_row(const ised_row& row) {
  const std::string& call = row.cells[column_index("call")];
  fuzz::check(!call.empty(), "a row has a call sign");
  for (char c : call) {
    fuzz::check((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'),
                "a call sign is capitals and digits");
  }
  for (const std::string& cell : row.cells) {
    for (char c : cell) {
      const unsigned char u = static_cast<unsigned char>(c);
      fuzz::check(u >= 0x20 && u != 0x7F, "no control byte in a row");
    }
    fuzz::check(cell.empty() || (cell.front() != ' ' && cell.back() != ' '),
                "texts are trimmed");
  }
  const std::string& letters = row.cells[column_index("class")];
  fuzz::check(letters.size() <= 5, "at most five qualifications");
  for (size_t i = 0; i < letters.size(); ++i) {
    fuzz::check(letters[i] >= 'A' && letters[i] <= 'E' &&
                    (i == 0 || letters[i - 1] < letters[i]),
                "qualifications are letters A to E in order");
  }
  const std::string& type = row.cells[column_index("type")];
  fuzz::check(type.empty() || type == "C", "a row is a person's or a club's");
  // Each text is one field of the list, or two joined by a blank (a club's
  // two names, a trustee's first name and surname), each byte spelled in at
  // most two (a stray byte DE hex read as Þ is "Th").
  for (const std::string& cell : row.cells) {
    fuzz::check(cell.size() <= 2 * (2 * k_longest_ised_field) + 1,
                "no text is longer than the list's fields allow");
  }
}

bool same_row(const ised_row& a, const ised_row& b) {
  for (int i = 0; i < k_column_count; ++i) {
    if (a.cells[i] != b.cells[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  std::string_view line;
  ised_layout layout;
  std::string err;
  if (take_line(text, &pos, &line) && read_ised_header(line, &layout, &err)) {
    ised_row row, again;
    std::string longer;
    while (take_line(text, &pos, &line)) {
      if (!read_ised_record(line, layout, &row, &err)) continue;
      check_row(row);
      // An empty field after the last holds nothing: the same record.
      longer.assign(line).push_back(k_ised_separator);
      fuzz::check(read_ised_record(longer, layout, &again, &err) &&
                      same_row(row, again),
                  "a trailing ';' leaves the record as it was");
    }
  }

  fuzz::write_file(k_input, data, size);
  static const std::string output = fuzz::private_path(fuzz::k_import_output);
  const fuzz::file_state before = fuzz::state_of(output);
  progress_meter quiet(false);
  ised_import_options options;
  options.input = fuzz::private_path(k_input);
  options.output = output;
  options.allow_shrink = size % 2 == 1;
  ised_import_summary summary;
  err.clear();
  const bool ok = import_ised(options, &quiet, &summary, &err);
  fuzz::check_import(ok, err, before, {k_input});
  if (!ok) return 0;
  fuzz::check(summary.rows >= 1 && summary.rows <= summary.records,
              "an import writes a row of each record it keeps");
  fuzz::check(summary.rows + summary.duplicates + summary.problems.count ==
                  summary.records,
              "every record is written, replaced or skipped");
  fuzz::check(summary.problems.first.size() <= k_reported_problems &&
                  summary.problems.count >=
                      static_cast<long>(summary.problems.first.size()),
              "problems are counted");
  return 0;
}
