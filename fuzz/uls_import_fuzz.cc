// Fuzzes the whole import of the US license files: joining HD, EN and AM on
// the identifier, choosing each call sign's license, replaced calls, and
// writing the callbook; on odd-sized inputs also a daily update applied to
// the callbook just built. A failed import must leave the callbook as it was
// and no unfinished file behind; a finished one must answer as a callbook.
//
// Input: the three files as one, line by line: a line goes to the file its
// record type names ("HD|", "EN|", "AM|"), a line without one to the file of
// the line before it (a record broken across lines), and the lines before
// the first typed one form the `counts` file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "callbook/line_problems.h"
#include "callbook/progress.h"
#include "callbook/uls_import.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/import_checks.h"

using namespace kelpo;
using namespace kelpo::callbook;

namespace {

constexpr const char* k_files[] = {"counts", "HD.dat", "EN.dat", "AM.dat"};
void split_files(std::string_view data, std::string* files) {
  int current = 0;  // counts
  while (!data.empty()) {
    size_t nl = data.find('\n');
    std::string_view line =
        data.substr(0, nl == std::string_view::npos ? data.size() : nl + 1);
    data.remove_prefix(line.size());
    for (int i = 1; i <= 3; ++i) {
      if (line.size() >= 3 && line.compare(0, 2, k_files[i], 2) == 0 &&
          line[2] == '|') {
        current = i;
      }
    }
    files[current].append(line);
  }
}

void check_import(bool ok, const std::string& err,
                  const fuzz::file_state& before) {
  fuzz::check_import(ok, err, before,
                     {k_files[0], k_files[1], k_files[2], k_files[3]});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string output = fuzz::private_path(fuzz::k_import_output);
  std::string files[4];
  split_files({reinterpret_cast<const char*>(data), size}, files);
  for (int i = 0; i < 4; ++i) {
    // Without counts the date comes from elsewhere; an empty one is a file
    // of its own.
    if (i == 0 && files[0].empty()) {
      unlink(fuzz::private_path(k_files[0]).c_str());
      continue;
    }
    fuzz::write_file(k_files[i], files[i]);
  }
  // Each input starts from no callbook, as a first import does.
  unlink(output.c_str());

  progress_meter quiet(false);
  uls_import_options options;
  options.source = fuzz::private_dir();
  options.output = output;
  uls_import_summary summary;
  std::string err;
  bool ok = import_uls(options, &quiet, &summary, &err);
  check_import(ok, err, fuzz::file_state{});
  if (ok) {
    for (const uls_file_summary& f : summary.files) {
      fuzz::check(
          f.problems.first.size() <= k_reported_problems &&
              f.problems.count >= static_cast<long>(f.problems.first.size()),
          "problems are counted");
    }
  }
  if (!ok || size % 2 == 0) return 0;

  const fuzz::file_state before = fuzz::state_of(output);
  options.update = true;
  uls_import_summary update;
  err.clear();
  ok = import_uls(options, &quiet, &update, &err);
  check_import(ok, err, before);
  return 0;
}
