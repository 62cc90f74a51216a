// Fuzzes the import of a tab-separated file into a callbook, through the
// real files: the input as the file read, a callbook written from it. A
// failed import must leave the callbook that was there untouched and no
// unfinished file behind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "callbook/line_problems.h"
#include "callbook/progress.h"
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

  return 0;
}
