// What the import fuzz targets check after each import into the callbook in
// the private folder: nothing left behind but the inputs, the callbook and
// its lock file; a failed import says why and leaves the callbook as it was;
// a finished one answers as a callbook.
#ifndef KELPO_FUZZ_IMPORT_CHECKS_H_
#define KELPO_FUZZ_IMPORT_CHECKS_H_

#include <dirent.h>
#include <sys/stat.h>

#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

#include "callbook/reader.h"
#include "callbook/writer.h"
#include "fuzz/fuzz_support.h"

namespace kelpo::fuzz {

// The callbook every import target writes, in the private folder.
inline constexpr char k_import_output[] = "callbook.db";

// A file's identity and last change: a file put back in place of the
// callbook, or the callbook written again, differs.
struct file_state {
  bool exists = false;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
};

inline file_state state_of(const std::string& path) {
  struct stat st;
  file_state s;
  if (stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  return s;
}

inline bool same(const file_state& a, const file_state& b) {
  return a.exists == b.exists && a.ino == b.ino && a.size == b.size &&
         a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// Whether the private folder holds anything but `inputs`, the callbook and
// the lock file that imports of it keep beside it.
inline bool stray_files(std::initializer_list<const char*> inputs) {
  static const std::string lock =
      std::string(k_import_output) + callbook::k_lock_file_suffix;
  bool stray = false;
  DIR* d = opendir(private_dir().c_str());
  if (!d) return true;
  while (dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || name == k_import_output ||
        name == lock) {
      continue;
    }
    bool known = false;
    for (const char* f : inputs) known = known || name == f;
    stray = stray || !known;
  }
  closedir(d);
  return stray;
}

// The checks after an import of `inputs` into the callbook, whose state
// before it was `before`.
inline void check_import(bool ok, const std::string& err,
                         const file_state& before,
                         std::initializer_list<const char*> inputs) {
  static const std::string output = private_path(k_import_output);
  check(!stray_files(inputs), "an import leaves no other file behind");
  if (!ok) {
    check(!err.empty(), "a failed import says why");
    check(same(before, state_of(output)),
          "a failed import leaves the callbook as it was");
    return;
  }
  callbook::reader book(output);
  char out[callbook::k_record_capacity];
  size_t n = book.answer("Q1ABC", 0, out);
  check(n >= 1 && out[n - 1] == '\0', "the new callbook answers");
  check(book.available(), "the new callbook is readable");
}

}  // namespace kelpo::fuzz

#endif  // KELPO_FUZZ_IMPORT_CHECKS_H_
