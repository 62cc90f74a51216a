#include "common/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/log_line.h"

namespace kelpo::common {

namespace {

// The folder that holds `path`.
std::string folder_of_file(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename or link in the folder of `path` durable. A folder that
// cannot be synced (some file systems refuse) keeps what the system keeps.
void sync_folder_of(const std::string& path) {
  const int fd = ::open(folder_of_file(path).c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes `bytes` to a new temporary file beside `path`; its name in `temp`.
bool write_beside(const std::string& path, std::string_view bytes,
                  std::string* temp_name, std::string* err) {
  size_t slash = path.rfind('/');
  std::string dir =
      slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = (slash == std::string::npos ? std::string() : dir) + "." +
                     base + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    *err = "cannot write in the folder " +
           (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
           " (" + system_error(errno) + ")";
    return false;
  }
  // mkstemp makes the file private; the board's own user must read it.
  mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (ok && fsync(fd) != 0) ok = false;
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    *err = "cannot write " + temp + ": " + system_error(saved);
    unlink(temp.c_str());
    return false;
  }
  *temp_name = temp;
  return true;
}

}  // namespace

bool write_file_replacing(const std::string& path, std::string_view bytes,
                          std::string* err) {
  std::string temp;
  if (!write_beside(path, bytes, &temp, err)) return false;
  if (rename(temp.c_str(), path.c_str()) != 0) {
    *err =
        "cannot rename " + temp + " to " + path + ": " + system_error(errno);
    unlink(temp.c_str());
    return false;
  }
  sync_folder_of(path);
  return true;
}

bool write_file_new(const std::string& path, std::string_view bytes,
                    std::string* err) {
  std::string temp;
  if (!write_beside(path, bytes, &temp, err)) return false;
  // link() fails when the name exists, where rename() would replace it.
  if (link(temp.c_str(), path.c_str()) != 0) {
    int e = errno;
    *err = e == EEXIST ? path + " exists already; it is left as it is"
                       : "cannot create " + path + ": " + system_error(e);
    unlink(temp.c_str());
    return false;
  }
  unlink(temp.c_str());
  sync_folder_of(path);
  return true;
}

}  // namespace kelpo::common
