// Fuzzes the import of a tab-separated file into a callbook, through the
// real files: the input as the file read, a callbook written from it. A
// failed import must leave the callbook that was there untouched and no
// unfinished file behind.
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "callbook/line_problems.h"
#include "callbook/progress.h"
#include "callbook/schema.h"
#include "callbook/tsv_import.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/import_checks.h"

using namespace kelpo;
using namespace kelpo::callbook;

namespace {

constexpr char k_input[] = "input.tsv";

// Whether `text` is a date written yyyymmdd (any day 1 to 31 of a month).
bool is_date(const std::string& text) {
  if (text.size() != 8) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  int month = std::stoi(text.substr(4, 2)), day = std::stoi(text.substr(6, 2));
  return text.compare(0, 4, "1900") >= 0 && month >= 1 && month <= 12 &&
         day >= 1 && day <= 31;
}

// The longest text of any row of the callbook at `path`, in bytes; -1 when
// it cannot be read.
long longest_text(const std::string& path) {
  std::string sql = "SELECT max(";
  for (int i = 0; i < kelpo::callbook::k_column_count; ++i) {
    sql += i == 0 ? "" : ", ";
    sql += std::string("coalesce(length(CAST(\"") +
           kelpo::callbook::k_columns[i].name + "\" AS BLOB)), 0)";
  }
  sql += ") FROM callsign";
  sqlite3* db = nullptr;
  long longest = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      longest = 0;
      while (sqlite3_step(st) == SQLITE_ROW) {
        longest = std::max(longest, static_cast<long>(sqlite3_column_int64(st, 0)));
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return longest;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::write_file(k_input, data, size);
  static const std::string input = fuzz::private_path(k_input);
  static const std::string output = fuzz::private_path(fuzz::k_import_output);
  const fuzz::file_state before = fuzz::state_of(output);
  progress_meter quiet(false);
  tsv_import_summary summary;
  std::string err;
  bool ok = import_tsv(input, output, &quiet, &summary, &err);
  fuzz::check_import(ok, err, before, {k_input});
  if (!ok) return 0;
  fuzz::check(summary.rows >= 1, "an import writes a row");
  fuzz::check(summary.problems.first.size() <= k_reported_problems &&
                  summary.problems.count >=
                      static_cast<long>(summary.problems.first.size()),
              "problems are counted");
  fuzz::check(is_date(summary.data_date), "the data date is a date, yyyymmdd");
  const long longest = longest_text(output);
  fuzz::check(longest >= 0 &&
                  longest <= static_cast<long>(k_longest_tsv_field),
              "no stored text is longer than a field may be");

  return 0;
}
