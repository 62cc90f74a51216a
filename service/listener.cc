#include "service/listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/log_line.h"

namespace kelpo::service {

namespace {

std::string why(int e) { return common::system_error(e); }

}  // namespace

listener::~listener() {
  if (fd_ >= 0) ::close(fd_);
}

bool listener::open(const std::string& path, unsigned mode,
                    bool* replaced_stale, std::string* err) {
  *replaced_stale = false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address must hold the path and its end mark.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    *err = "socket path " + path + " is too long for a socket address (" +
           std::to_string(path.size()) + " bytes, at most " +
           std::to_string(sizeof addr.sun_path - 1) + ")";
    return false;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  const auto* sa = reinterpret_cast<const sockaddr*>(&addr);
  const socklen_t sa_len = sizeof addr;

  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *err = path + " exists and is not a socket; leaving it alone";
      return false;
    }
    // Non-blocking, so that a live service with a full backlog answers
    // EAGAIN rather than holding the probe.
    const int probe =
        ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) {
      *err = "cannot make a socket: " + why(errno);
      return false;
    }
    const int rc = ::connect(probe, sa, sa_len);
    const int e = errno;
    ::close(probe);
    if (rc == 0 || e == EAGAIN || e == EINPROGRESS) {
      *err = "a service is already resident on " + path;
      return false;
    }
    if (e != ECONNREFUSED) {
      *err = "cannot check the socket " + path + ": " + why(e);
      return false;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      *err = "cannot remove the stale socket " + path + ": " + why(errno);
      return false;
    }
    *replaced_stale = true;
  } else if (errno != ENOENT) {
    *err = "cannot reach " + path + ": " + why(errno);
    return false;
  }

  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *err = "cannot make a socket: " + why(errno);
    return false;
  }
  // The file is created with the umask applied: no moment with wider
  // permissions than asked for.
  const mode_t old_mask = ::umask(~mode & 0777);
  const int rc = ::bind(fd_, sa, sa_len);
  const int e = errno;
  ::umask(old_mask);
  if (rc != 0) {
    ::close(fd_);
    fd_ = -1;
    *err = e == EADDRINUSE ? "a service is already resident on " + path
                           : "cannot create the socket " + path + ": " + why(e);
    return false;
  }
  path_ = path;
  if (::lstat(path.c_str(), &st) == 0) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
  std::string ignored;
  if (::chmod(path.c_str(), mode) != 0) {
    *err = "cannot set the permissions of " + path + ": " + why(errno);
    close_and_remove(&ignored);
    return false;
  }
  if (::listen(fd_, SOMAXCONN) != 0) {
    *err = "cannot listen on " + path + ": " + why(errno);
    close_and_remove(&ignored);
    return false;
  }
  return true;
}

bool listener::chown_socket(uid_t uid, gid_t gid, std::string* err) {
  if (::chown(path_.c_str(), uid, gid) != 0) {
    *err = "cannot give the socket " + path_ + " to the user: " + why(errno);
    return false;
  }
  return true;
}

bool listener::close_and_remove(std::string* err) {
  if (fd_ < 0) return true;
  ::close(fd_);
  fd_ = -1;
  struct stat st;
  if (::lstat(path_.c_str(), &st) != 0) return true;        // already gone
  if (st.st_dev != dev_ || st.st_ino != ino_) return true;  // not ours now
  if (::unlink(path_.c_str()) != 0) {
    *err = "cannot remove the socket " + path_ + ": " + why(errno);
    return false;
  }
  return true;
}

}  // namespace kelpo::service
