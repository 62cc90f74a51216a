#include "host/service_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/paths.h"
#include "service/protocol.h"

namespace kelpo {

namespace {

// The end of the run's waiting budget, set when the door first waits for
// the service: a connection made early, while the board's files are read,
// charges the service nothing for that reading.
int64_t g_deadline_ms = -1;

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t budget_deadline() {
  if (g_deadline_ms < 0) g_deadline_ms = now_ms() + k_service_wait_ms;
  return g_deadline_ms;
}

// Waits for `events` on `fd` until `deadline`; false on timeout or error.
bool wait_for(int fd, short events, int64_t deadline) {
  for (;;) {
    int64_t left = deadline - now_ms();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Bytes a receive took beyond what it wanted, kept for the next receive on
// the same connection: the stream reads as the service sent it.
struct read_ahead {
  int fd = -1;
  unsigned char bytes[wire::k_answer_header_size + wire::k_reply_size];
  size_t length = 0;
};
read_ahead g_ahead;

// Receives at least `least` and at most `most` bytes into `bytes` until
// `deadline`: how many, or 0 when the connection broke or timed out.
size_t receive_between(int fd, void* bytes, size_t least, size_t most,
                       int64_t deadline) {
  char* p = static_cast<char*>(bytes);
  size_t got = 0;
  if (g_ahead.fd == fd && g_ahead.length > 0) {
    got = g_ahead.length < most ? g_ahead.length : most;
    memcpy(p, g_ahead.bytes, got);
    g_ahead.length -= got;
    memmove(g_ahead.bytes, g_ahead.bytes + got, g_ahead.length);
  }
  while (got < least) {
    // Answers usually wait already; poll only when nothing is there.
    ssize_t r = ::recv(fd, p + got, most - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) {
      if (!wait_for(fd, POLLIN, deadline)) return 0;
      continue;
    }
    if (r <= 0) return 0;
    got += static_cast<size_t>(r);
  }
  return got;
}

bool receive_until(int fd, void* bytes, size_t n, int64_t deadline) {
  return n == 0 || receive_between(fd, bytes, n, n, deadline) == n;
}

// Room for more bytes received ahead on `fd`.
size_t ahead_room(int fd) {
  return sizeof g_ahead.bytes - (g_ahead.fd == fd ? g_ahead.length : 0);
}

// Keeps `n` bytes received beyond what was wanted on `fd`, before any bytes
// still kept from earlier; the caller has made sure they fit (ahead_room).
void keep_ahead(int fd, const unsigned char* bytes, size_t n) {
  if (n == 0) return;
  if (g_ahead.fd != fd) g_ahead.length = 0;
  memmove(g_ahead.bytes + n, g_ahead.bytes, g_ahead.length);
  memcpy(g_ahead.bytes, bytes, n);
  g_ahead.length += n;
  g_ahead.fd = fd;
}

}  // namespace

int service_open(const char* config_path, int vector) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The socket lives beside the configuration file.
  const char* slash = strrchr(config_path, '/');
  size_t dir_len = slash ? static_cast<size_t>(slash - config_path) + 1 : 0;
  char name[16];
  wire::socket_name(name, sizeof name, vector);
  size_t name_len = strlen(name);
  if (dir_len + name_len + 1 > sizeof addr.sun_path) return -1;
  memcpy(addr.sun_path, config_path, dir_len);
  memcpy(addr.sun_path + dir_len, name, name_len + 1);

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

bool service_greeted(int fd) {
  int64_t deadline = budget_deadline();
  // The greeting's own window opens when the door starts waiting for it.
  int64_t greeting_deadline = now_ms() + k_greeting_wait_ms;
  if (greeting_deadline > deadline) greeting_deadline = deadline;
  // An answer that follows the greeting already (to a query sent with the
  // connection) is taken in the same receive and kept for its reader.
  unsigned char got[wire::k_greeting_size + sizeof g_ahead.bytes];
  const size_t most = wire::k_greeting_size + ahead_room(fd);
  size_t n = receive_between(fd, got, wire::k_greeting_size, most,
                             greeting_deadline);
  if (n < wire::k_greeting_size ||
      memcmp(got, wire::k_greeting, wire::k_greeting_size) != 0) {
    return false;
  }
  keep_ahead(fd, got + wire::k_greeting_size, n - wire::k_greeting_size);
  return true;
}

int service_connect(const char* config_path, int vector) {
  int fd = service_open(config_path, vector);
  if (fd >= 0 && !service_greeted(fd)) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

bool service_send(int fd, const void* bytes, size_t n) {
  int64_t deadline = budget_deadline();
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && (errno == EINTR)) continue;
    if (w < 0 && errno == EAGAIN) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
      continue;
    }
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

size_t service_send_now(int fd, const void* bytes, size_t n) {
  ssize_t w;
  do {
    w = ::send(fd, bytes, n, MSG_NOSIGNAL);
  } while (w < 0 && errno == EINTR);
  return w > 0 ? static_cast<size_t>(w) : 0;
}

int service_receive_answer(int fd, void* dst, size_t cap) {
  if (cap > wire::k_reply_size) cap = wire::k_reply_size;
  constexpr size_t k_header = wire::k_answer_header_size;
  unsigned char frame[k_header + wire::k_reply_size];
  // Header and text usually arrive together: one receive takes both.
  int64_t deadline = budget_deadline();
  size_t got = receive_between(fd, frame, k_header, k_header + cap, deadline);
  if (got == 0) return -1;
  size_t n = wire::decode_answer_length(frame);
  // An answer longer than the record is a service out of step with the
  // door.
  if (n > cap) return -1;
  if (got < k_header + n &&
      !receive_until(fd, frame + got, k_header + n - got, deadline)) {
    return -1;
  }
  // The start of what the service sends next.
  if (got > k_header + n) keep_ahead(fd, frame + k_header + n, got - (k_header + n));
  memcpy(dst, frame + k_header, n);
  return static_cast<int>(n);
}

void service_disconnect(int fd) {
  if (fd < 0) return;
  if (g_ahead.fd == fd) g_ahead = read_ahead{};
  ::close(fd);
}

}  // namespace kelpo
