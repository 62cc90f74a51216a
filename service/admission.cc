#include "service/admission.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/log_line.h"
#include "service/protocol.h"

namespace kelpo::service {

using common::log_line;
using common::monotonic_ms;

namespace {

// How many connections more than the least busy worker a worker may hold
// and still keep the caller it woke for.
constexpr int k_spread = 1;

}  // namespace

admission::admission(int listen_fd, int max_connections, int per_user,
                     std::atomic<int>* connections)
    : listen_fd_(listen_fd),
      max_connections_(max_connections),
      per_user_(per_user),
      connections_(connections),
      spare_fd_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

admission::~admission() {
  if (spare_fd_ >= 0) ::close(spare_fd_);
}

bool admission::make_room_for(uid_t uid) {
  std::vector<std::shared_ptr<peer_slot>>& mine = by_user_[uid];
  if (static_cast<int>(mine.size()) < per_user_) return false;
  std::erase_if(mine, [](const std::shared_ptr<peer_slot>& p) {
    return p->closed.load(std::memory_order_relaxed);
  });
  int open = 0;
  peer_slot* oldest = nullptr;
  for (const auto& p : mine) {
    if (p->evict.load(std::memory_order_relaxed)) continue;
    ++open;
    if (oldest == nullptr || p->last_active.load(std::memory_order_relaxed) <
                                 oldest->last_active.load(
                                     std::memory_order_relaxed)) {
      oldest = p.get();
    }
  }
  if (open < per_user_) {
    std::erase(users_logged_, uid);
    return false;
  }
  oldest->evict.store(true);
  oldest->owner->evict_marked();
  if (std::find(users_logged_.begin(), users_logged_.end(), uid) ==
      users_logged_.end()) {
    users_logged_.push_back(uid);
    log_line("user " + std::to_string(uid) + " holds " +
             std::to_string(per_user_) +
             " connections, its share; closing its longest silent one for "
             "each new one");
  }
  return true;
}

void admission::turn_one_away() {
  if (spare_fd_ < 0) return;
  ::close(spare_fd_);
  const int turned_away = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (turned_away >= 0) ::close(turned_away);
  spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

handed_connection admission::admit(worker* taker, worker** owner) {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      if (e == EINTR || e == ECONNABORTED) continue;
      if (e == EAGAIN) return {};
      std::lock_guard<std::mutex> lock(mutex_);
      if (e == EMFILE || e == ENFILE) turn_one_away();
      if (!descriptors_logged_) {
        log_line("error: cannot accept a connection: " + common::system_error(e));
        descriptors_logged_ = true;
      }
      return {};
    }
    // The user at the other end: a user at its share loses its longest
    // silent connection to the new one, so that one user can neither lock
    // out the others nor itself.
    ucred cred{};
    socklen_t cred_len = sizeof cred;
    const uid_t uid = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred,
                                   &cred_len) == 0
                          ? cred.uid
                          : static_cast<uid_t>(-1);
    auto peer = std::make_shared<peer_slot>();
    peer->uid = uid;
    peer->last_active.store(monotonic_ms(), std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      descriptors_logged_ = false;
      const bool replacing = make_room_for(uid);
      if (!replacing && connections_->load(std::memory_order_relaxed) >=
                            max_connections_) {
        ::close(fd);
        if (!limit_logged_) {
          log_line("error: " + std::to_string(max_connections_) +
                   " connections open; turning callers away");
          limit_logged_ = true;
        }
        continue;
      }
      limit_logged_ = false;
      connections_->fetch_add(1, std::memory_order_relaxed);
      // The worker that woke keeps its caller, so that a door's query is
      // answered in the same wake-up, unless it is busier than another by
      // more than k_spread: many callers arriving at once spread out as
      // evenly as a hand-out to the least busy would spread them.
      worker* least = taker;
      for (worker* w : workers_) {
        if (w->load() < least->load()) least = w;
      }
      *owner = taker->load() > least->load() + k_spread ? least : taker;
      (*owner)->count_connection();
      peer->owner = *owner;
      by_user_[uid].push_back(peer);
    }
    // Outside the lock, which the other workers' callers wait for. Seven
    // bytes always fit a new connection's buffer; a caller already gone
    // is let go again.
    if (::send(fd, wire::k_greeting, wire::k_greeting_size, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(wire::k_greeting_size)) {
      ::close(fd);
      peer->closed.store(true);
      (*owner)->uncount_connection();
      connections_->fetch_sub(1, std::memory_order_relaxed);
      continue;
    }
    return handed_connection{fd, std::move(peer)};
  }
}

}  // namespace kelpo::service
