// The deadline by which a request's line and headers must have come whole:
// kelpo-http's connections waiting for a request, each with its socket and
// deadline. A client that sends a byte now and then is never silent long
// enough for the idle timeout, so the watch shuts down a connection past
// its deadline, and the HTTP library closes it. The watch owns its thread;
// the sockets stay the library's.
#ifndef KELPO_HTTP_HEADER_WATCH_H_
#define KELPO_HTTP_HEADER_WATCH_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace kelpo::http {

class header_watch {
 public:
  // `seconds` from a connection's opening, or from its last answer, for the
  // next request's headers. `log` is told, at most once a minute, how many
  // connections were closed and the last one's client.
  header_watch(int seconds, std::function<void(const std::string&)> log);
  ~header_watch();  // stops the thread
  header_watch(const header_watch&) = delete;
  header_watch& operator=(const header_watch&) = delete;

  // Sweeps once a second until destroyed.
  void start();

  // A connection (any key that stays unique while it is open) on socket
  // `fd` from `client` (an address as text): its deadline starts now.
  void opened(const void* key, int fd, std::string client);
  // Its request has come whole: no deadline while it is answered.
  void headers_done(const void* key);
  // Its answer has gone: the next request's deadline starts now.
  void answered(const void* key);
  // The library is closing it; the socket is still open (so it is not yet
  // another connection's).
  void closed(const void* key);

  // Shuts down, once each, the sockets past their deadline at `now_ms`
  // (the clock of common::monotonic_ms); returns how many.
  int sweep(int64_t now_ms);

  size_t watched() const;

 private:
  struct entry {
    int fd = -1;
    int64_t deadline_ms = 0;  // 0: none
    bool shut = false;
    std::string client;
  };
  void run();

  const int64_t limit_ms_;
  const std::function<void(const std::string&)> log_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::unordered_map<const void*, entry> open_;
  int unlogged_ = 0;  // closed since the last log line
  std::string last_client_;
  int64_t logged_ms_ = 0;  // when the last line was logged
  bool logged_ = false;     // whether one has been
  std::thread thread_;
};

}  // namespace kelpo::http

#endif  // KELPO_HTTP_HEADER_WATCH_H_
