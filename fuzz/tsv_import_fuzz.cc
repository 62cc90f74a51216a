// Fuzzes the import of a tab-separated file into a callbook, through the
// real files: the input as the file read, a callbook written from it. A
// failed import must leave the callbook that was there untouched and no
// unfinished file behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "callbook/line_problems.h"
#include "callbook/progress.h"
#include "callbook/reader.h"
#include "callbook/tsv_import.h"
#include "callbook/writer.h"
#include "fuzz/fuzz_support.h"

using namespace kelpo;
using namespace kelpo::callbook;

namespace {

constexpr char k_input[] = "input.tsv";
constexpr char k_output[] = "callbook.db";

struct file_state {
  bool exists = false;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
};

file_state state_of(const char* path) {
  struct stat st;
  file_state s;
  if (stat(path, &st) != 0) return s;
  s.exists = true;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  return s;
}

bool same(const file_state& a, const file_state& b) {
  return a.exists == b.exists && a.ino == b.ino && a.size == b.size &&
         a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// Files in the folder other than the input and the callbook.
int stray_files() {
  int n = 0;
  DIR* d = opendir(fuzz::private_dir().c_str());
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
        std::strcmp(name, k_input) == 0 || std::strcmp(name, k_output) == 0) {
      continue;
    }
    ++n;
  }
  closedir(d);
  return n;
}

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
  static const std::string output = fuzz::private_path(k_output);
  const file_state before = state_of(output.c_str());
  progress_meter quiet(false);
  tsv_import_summary summary;
  std::string err;
  bool ok = import_tsv(input, output, &quiet, &summary, &err);
  fuzz::check(stray_files() == 0, "an import leaves no other file behind");
  if (!ok) {
    fuzz::check(!err.empty(), "a failed import says why");
    fuzz::check(same(before, state_of(output.c_str())),
                "a failed import leaves the callbook as it was");
    return 0;
  }
  fuzz::check(summary.rows >= 1, "an import writes a row");
  fuzz::check(summary.problems.first.size() <= k_reported_problems &&
                  summary.problems.count >=
                      static_cast<long>(summary.problems.first.size()),
              "problems are counted");
  fuzz::check(is_date(summary.data_date), "the data date is a date, yyyymmdd");

  // The new callbook answers as a callbook.
  reader book(output);
  char out[k_record_capacity];
  size_t n = book.answer("Q1ABC", 0, out);
  fuzz::check(n >= 1 && out[n - 1] == '\0', "the new callbook answers");
  fuzz::check(book.available(), "the new callbook is readable");
  return 0;
}
