#include "host/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kelpo {

namespace {

constexpr size_t k_name_capacity = 256;  // a directory entry's name

bool exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

// The file system's case folding: a-z only, as the older platform folded.
char fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equal_ignoring_case(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return b[n] == '\0';
}

// Replaces the component of `dst` that starts at `start`, `n` bytes long and
// ends the text, with the entry of its directory that equals it ignoring
// case. Among names that differ only in case the upper-case one is the
// lowest in byte order, so when it exists it is the match and no folder
// needs reading.
bool match_component(char* dst, size_t start, size_t n) {
  if (n >= k_name_capacity) return false;
  char* name = dst + start;
  char written[k_name_capacity];
  memcpy(written, name, n + 1);
  bool changed = false;
  for (size_t i = 0; i < n; ++i) {
    name[i] = fold(name[i]);
    changed = changed || name[i] != written[i];
  }
  if (changed && exists(dst)) return true;
  memcpy(name, written, n + 1);

  char dir[k_host_path_capacity];
  if (start == 0) {
    strcpy(dir, ".");
  } else {
    memcpy(dir, dst, start);
    dir[start] = '\0';
  }
  DIR* d = opendir(dir);
  if (!d) return false;
  char best[k_name_capacity] = {};
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (!equal_ignoring_case(name, e->d_name, n)) continue;
    if (!found || strcmp(e->d_name, best) < 0) {
      memcpy(best, e->d_name, n + 1);  // same length as the component
      found = true;
    }
  }
  closedir(d);
  if (found) memcpy(name, best, n);
  return found;
}

}  // namespace

bool host_path(const char* path, char* dst, size_t cap) {
  size_t len = strlen(path);
  if (len + 1 > cap) return false;
  for (size_t i = 0; i <= len; ++i) dst[i] = path[i] == '\\' ? '/' : path[i];
  return true;
}

bool match_names(char* dst) {
  size_t len = strlen(dst);
  if (len == 0 || len >= k_host_path_capacity) return false;
  // Mostly only the file name differs in case: when the folder exists as
  // written, only the last component is matched.
  char* last = strrchr(dst, '/');
  if (!last || (last != dst && last[1] != '\0')) {
    size_t start = last ? static_cast<size_t>(last - dst) + 1 : 0;
    bool folder = true;
    if (last) {
      *last = '\0';
      folder = exists(dst);
      *last = '/';
    }
    if (folder) return match_component(dst, start, len - start);
  }
  // Walk the components; the whole path is known not to exist.
  bool changed = false;
  size_t start = 0;
  while (start < len) {
    while (start < len && dst[start] == '/') ++start;
    size_t end = start;
    while (end < len && dst[end] != '/') ++end;
    if (end == start) break;
    char saved = dst[end];
    dst[end] = '\0';
    bool ok = end < len && exists(dst);
    if (!ok && match_component(dst, start, end - start)) ok = changed = true;
    dst[end] = saved;
    if (!ok) break;
    start = end;
  }
  return changed;
}

bool resolve_path(const char* path, char* dst, size_t cap) {
  if (!host_path(path, dst, cap)) return false;
  if (dst[0] != '\0' && !exists(dst)) match_names(dst);
  return true;
}

bool current_directory(char* dst, size_t cap) {
  return getcwd(dst, cap) != nullptr;
}

const char* environment_value(const char* name) { return getenv(name); }

}  // namespace kelpo
