// The listening socket of kelpo-service: claiming the socket path (refusing
// when a live service holds it, replacing one left behind), and removing it
// again at the stop. The listener owns its descriptor.
#ifndef KELPO_SERVICE_LISTENER_H_
#define KELPO_SERVICE_LISTENER_H_

#include <sys/types.h>

#include <string>

namespace kelpo::service {

class listener {
 public:
  listener() = default;
  ~listener();
  listener(const listener&) = delete;
  listener& operator=(const listener&) = delete;

  // Creates a non-blocking listening socket at `path` with permissions
  // `mode`. Refuses a path too long for a socket address, a path that holds
  // something other than a socket, and a socket that a live process
  // answers on ("already resident"); a socket nobody listens on any more is
  // replaced, and *replaced_stale says so.
  bool open(const std::string& path, unsigned mode, bool* replaced_stale,
            std::string* err);

  // Gives the socket file to `uid` and `gid`.
  bool chown_socket(uid_t uid, gid_t gid, std::string* err);

  // Closes the socket and removes its file, unless another file has taken
  // its place meanwhile. False with *err when the removal failed.
  bool close_and_remove(std::string* err);

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace kelpo::service

#endif  // KELPO_SERVICE_LISTENER_H_
