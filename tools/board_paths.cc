#include "tools/board_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <climits>
#include <cstdlib>
#include <vector>

#include "common/log_line.h"
#include "host/paths.h"

namespace kelpo::tools {

std::string without_dot_folders(std::string path) {
  for (size_t at; (at = path.find("/./")) != std::string::npos;)
    path.erase(at, 2);
  return path;
}

namespace {

std::string with_separators(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// The first folder on the way to `path` that stops it: missing, not a
// folder, or not enterable. Empty when every folder can be passed.
std::string blocking_folder(const std::string& path) {
  std::string abs = path;
  if (abs.empty() || abs[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return "";
    abs = std::string(cwd) + "/" + abs;
  }
  size_t pos = 1;
  for (;;) {
    size_t slash = abs.find('/', pos);
    if (slash == std::string::npos) return "";
    std::string dir = abs.substr(0, slash);
    pos = slash + 1;
    if (dir.empty()) continue;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
      if (errno == ENOENT) return "the folder " + dir + " does not exist";
      return "the folder " + dir + " cannot be reached (" + common::system_error(errno) + ")";
    }
    if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
    if (access(dir.c_str(), X_OK) != 0)
      return "the folder " + dir + " cannot be entered (" + common::system_error(errno) + ")";
  }
}

}  // namespace

std::string why_unreadable(const std::string& path) {
  std::string p = resolved(path);
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    close(fd);
    if (!known || S_ISREG(st.st_mode)) return "";
    // The door reads only regular files: a FIFO or a device could block it
    // or never end.
    if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
    if (S_ISFIFO(st.st_mode)) return "is a FIFO, not a regular file";
    if (S_ISSOCK(st.st_mode)) return "is a socket, not a regular file";
    return "is a device, not a regular file";
  }
  int e = errno;
  std::string blocked = blocking_folder(p);
  if (!blocked.empty()) {
    if (e == ENOENT && blocked.find("does not exist") != std::string::npos)
      return "does not exist: " + blocked;
    return "cannot be read: " + blocked;
  }
  if (e == ENOENT) return "does not exist";
  return "cannot be read: " + common::system_error(e);
}

std::string why_not_enterable(const std::string& dir) {
  // Every folder on the way, the last one included.
  return blocking_folder(resolved(dir) + "/.");
}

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
