#include "tools/board_paths.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "host/paths.h"

namespace kelpo::tools {

namespace {

std::string with_separators(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace

std::string in_folder(const std::string& dir, const std::string& path) {
  std::string p = with_separators(path);
  if (dir.empty() || (!p.empty() && p[0] == '/')) return p;
  if (dir.back() == '/') return dir + p;
  return dir + "/" + p;
}

std::string resolved(const std::string& path) {
  std::vector<char> dst(path.size() + 1 > k_host_path_capacity
                            ? path.size() + 1
                            : k_host_path_capacity);
  if (!resolve_path(path.c_str(), dst.data(), dst.size())) {
    return with_separators(path);
  }
  return dst.data();
}

bool is_regular(const std::string& path) {
  struct stat st;
  return stat(resolved(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(resolved(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string folder_of(const std::string& path) {
  std::string p = with_separators(path);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string absolute_folder(const std::string& dir) {
  char buf[PATH_MAX];
  if (realpath(resolved(dir).c_str(), buf) == nullptr) return "";
  return buf;
}

bool find_configuration(const std::string& cwd, const std::string& name,
                        const std::string& path_env, std::string* found) {
  std::string here = absolute_folder(cwd);
  if (here.empty()) here = cwd;
  std::string candidate = here == "/" ? "/" + name : here + "/" + name;
  if (is_regular(candidate)) {
    *found = resolved(candidate);
    return true;
  }
  size_t start = 0;
  while (start <= path_env.size()) {
    size_t end = path_env.find(':', start);
    if (end == std::string::npos) end = path_env.size();
    std::string entry = path_env.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    std::string full = entry.back() == '/' ? entry + name : entry + "/" + name;
    // The door runs in the board folder, so a relative entry counts from it.
    if (is_regular(in_folder(here, full))) {
      *found = resolved(in_folder(here, full));
      return true;
    }
  }
  return false;
}

}  // namespace kelpo::tools
