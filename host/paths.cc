#include "host/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "config/text_helpers.h"

namespace kelpo {

namespace {

bool exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

bool equal_ignoring_case(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (upper_char(a[i]) != upper_char(b[i])) return false;
  }
  return b[n] == '\0';
}

// Replaces the last component of `dst` (which starts at `start`, `n` bytes
// long) with the entry of its directory that equals it ignoring case.
bool match_component(char* dst, size_t start, size_t n) {
  char dir[k_host_path_capacity];
  if (start == 0) {
    strcpy(dir, ".");
  } else {
    memcpy(dir, dst, start);
    dir[start] = '\0';
  }
  DIR* d = opendir(dir);
  if (!d) return false;
  char best[256] = {};
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (!equal_ignoring_case(dst + start, e->d_name, n)) continue;
    if (!found || strcmp(e->d_name, best) < 0) {
      strcpy(best, e->d_name);  // same length as the component, below 256
      found = true;
    }
  }
  closedir(d);
  if (found) memcpy(dst + start, best, n);
  return found;
}

}  // namespace

bool host_path(const char* path, char* dst, size_t cap) {
  size_t len = strlen(path);
  if (len + 1 > cap) return false;
  for (size_t i = 0; i <= len; ++i) dst[i] = path[i] == '\\' ? '/' : path[i];
  return true;
}

bool resolve_path(const char* path, char* dst, size_t cap) {
  if (!host_path(path, dst, cap)) return false;
  size_t len = strlen(dst);
  if (len == 0 || exists(dst)) return true;
  // Mostly only the file name differs in case: when the folder exists as
  // written, only the last component is matched.
  char* last = strrchr(dst, '/');
  if (last && last != dst && last[1] != '\0') {
    *last = '\0';
    bool folder = exists(dst);
    *last = '/';
    size_t start = static_cast<size_t>(last - dst) + 1;
    if (folder) {
      if (len - start < 256) match_component(dst, start, len - start);
      return true;
    }
  }
  // Walk the components; once one cannot be matched, the rest stays as it
  // is written and the open that follows fails as it should.
  size_t start = 0;
  while (start < len) {
    while (start < len && dst[start] == '/') ++start;
    size_t end = start;
    while (end < len && dst[end] != '/') ++end;
    if (end == start) break;
    char saved = dst[end];
    dst[end] = '\0';
    bool ok = exists(dst) || (end - start < 256 && match_component(dst, start, end - start));
    dst[end] = saved;
    if (!ok) break;
    start = end;
  }
  return true;
}

bool find_regular_file(const char* path, char* host, size_t cap) {
  if (!host_path(path, host, cap)) return false;
  struct stat st;
  if (stat(host, &st) == 0) return S_ISREG(st.st_mode);
  return resolve_path(path, host, cap) && stat(host, &st) == 0 &&
         S_ISREG(st.st_mode);
}

bool current_directory(char* dst, size_t cap) {
  return getcwd(dst, cap) != nullptr;
}

const char* environment_value(const char* name) { return getenv(name); }

}  // namespace kelpo
