// Accepting: the callers let in from the service's socket. Every worker
// thread waits on the socket itself and accepts, greets and answers a new
// caller in one wake-up; this is what they share for it, under one lock:
// each user's share of the connections, the limit on all of them, and the
// spare descriptor for running out of descriptors. The server owns it; the
// workers only call admit().
#ifndef KELPO_SERVICE_ADMISSION_H_
#define KELPO_SERVICE_ADMISSION_H_

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "service/worker.h"

namespace kelpo::service {

class admission {
 public:
  // `listen_fd` is the listening socket (not owned); `connections` counts
  // the open connections of all workers.
  admission(int listen_fd, int max_connections, int per_user,
            std::atomic<int>* connections);
  ~admission();
  admission(const admission&) = delete;
  admission& operator=(const admission&) = delete;

  // The workers that serve what is let in; set before any of them starts.
  void set_workers(std::vector<worker*> workers) { workers_ = std::move(workers); }
  int listen_fd() const { return listen_fd_; }

  // Accepts the next waiting caller for `taker`, the worker that woke for
  // it, and greets it. A user at its share has its longest silent
  // connection closed for the new one; past the limit on all connections the
  // caller is turned away, and the next one tried. The connection, with
  // `owner` the worker to serve it: `taker` unless it holds more than one
  // connection more than the least busy worker, which then gets it. fd -1
  // when no caller waits (or accepting failed, which is logged once).
  handed_connection admit(worker* taker, worker** owner);

 private:
  // When `uid` holds its share of the connections, has its longest silent
  // one closed and returns true: the new connection takes its place.
  bool make_room_for(uid_t uid);
  // Out of descriptors: takes a caller off the backlog with the spare
  // descriptor, or the socket would stay ready and the workers would spin.
  void turn_one_away();

  const int listen_fd_;
  const int max_connections_;
  const int per_user_;
  std::atomic<int>* connections_;
  std::vector<worker*> workers_;

  std::mutex mutex_;  // guards what follows
  // The connections let in, by the user at the other end; closed ones are
  // dropped when a user's list reaches its share.
  std::unordered_map<uid_t, std::vector<std::shared_ptr<peer_slot>>> by_user_;
  std::vector<uid_t> users_logged_;  // at their share, said once
  int spare_fd_ = -1;
  bool limit_logged_ = false;
  bool descriptors_logged_ = false;
};

}  // namespace kelpo::service

#endif  // KELPO_SERVICE_ADMISSION_H_
