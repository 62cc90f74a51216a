#include "tools/service_probe.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/log_line.h"
#include "lookup/reply_record.h"
#include "service/protocol.h"
#include "tools/board_text.h"

namespace kelpo::tools {

namespace {

constexpr int k_greeting_ms = 2000;
constexpr int k_total_ms = 5000;

long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads exactly n bytes before `deadline`; the reason in `why` otherwise.
bool receive(int fd, char* dst, size_t n, long long deadline,
             std::string* why) {
  while (n > 0) {
    long long left = deadline - now_ms();
    if (left <= 0) {
      *why = "no answer in time";
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      *why = "no answer in time";
      return false;
    }
    ssize_t got = recv(fd, dst, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *why = got == 0 ? "the service closed the connection"
                      : std::string("receive failed: ") + common::system_error(errno);
      return false;
    }
    dst += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool send_all(int fd, const void* bytes, size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool send_request(int fd, uint16_t ax, uint16_t bx, uint16_t dx) {
  unsigned char frame[wire::k_request_size];
  wire::encode_request(wire::request{ax, bx, 0, dx}, frame);
  return send_all(fd, frame, sizeof frame);
}

// Why this user may not use the socket, and the mend.
std::string who_may_connect(const std::string& socket_path) {
  struct stat st;
  const passwd* user = getpwuid(geteuid());
  std::string name = user ? user->pw_name : std::to_string(geteuid());
  if (stat(socket_path.c_str(), &st) != 0) {
    return "the user " + name + " may not enter the folder of the socket";
  }
  const group* g = getgrgid(st.st_gid);
  std::string group_name = g ? g->gr_name : std::to_string(st.st_gid);
  return "the user " + name + " is not in the socket's group " + group_name +
         " (usermod -aG " + group_name + " " + name +
         ", then start the board's process again: a process keeps the groups "
         "it started with)";
}

}  // namespace

probe_result probe_service(const std::string& socket_path, int drive,
                           const std::string& key) {
  probe_result out;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() + 1 > sizeof addr.sun_path) {
    out.failure = "the socket path is too long for a socket address";
    return out;
  }
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    out.failure = std::string("cannot make a socket: ") + common::system_error(errno);
    return out;
  }
  long long start = now_ms();
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    out.failure = e == ENOENT         ? "no socket: is kelpo-service running?"
                  : e == ECONNREFUSED ? "nothing listens on the socket"
                  : e == EACCES || e == EPERM
                      ? "permission denied: " + who_may_connect(socket_path)
                      : std::string("cannot connect: ") + common::system_error(e);
    close(fd);
    return out;
  }
  char greeting[wire::k_greeting_size];
  std::string why;
  if (!receive(fd, greeting, sizeof greeting, start + k_greeting_ms, &why)) {
    out.failure = "no greeting: " + why;
    close(fd);
    return out;
  }
  if (std::memcmp(greeting, wire::k_greeting, sizeof greeting) != 0) {
    out.failure = "the greeting is '" +
                  printable(std::string(greeting, sizeof greeting)) +
                  "', not " + wire::k_greeting;
    close(fd);
    return out;
  }
  out.greeted = true;
  if (key.empty()) {
    close(fd);
    return out;
  }
  std::string k = key.substr(0, wire::k_max_key_length);
  bool sent = send_request(fd, wire::k_op_select_drive,
                           static_cast<uint16_t>(drive), 0) &&
              send_request(fd, wire::k_op_set_reply_size, 0,
                           static_cast<uint16_t>(wire::k_reply_size)) &&
              send_request(fd, wire::k_op_query, 0,
                           static_cast<uint16_t>(k.size() + 1)) &&
              send_all(fd, k.c_str(), k.size() + 1);
  if (!sent) {
    out.failure = "the service closed the connection during the query";
    close(fd);
    return out;
  }
  unsigned char header[wire::k_answer_header_size];
  long long deadline = start + k_total_ms;
  if (!receive(fd, reinterpret_cast<char*>(header), sizeof header, deadline,
               &why)) {
    out.failure = "no answer to the query: " + why;
    close(fd);
    return out;
  }
  size_t n = wire::decode_answer_length(header);
  if (n > wire::k_reply_size) {
    out.failure = "the answer announces " + std::to_string(n) +
                  " bytes, more than the reply size " +
                  std::to_string(wire::k_reply_size);
    close(fd);
    return out;
  }
  std::string body(n, '\0');
  if (!receive(fd, body.data(), n, deadline, &why)) {
    out.failure = "the answer was cut short: " + why;
    close(fd);
    return out;
  }
  close(fd);
  out.answered = true;
  out.reply = body.substr(0, body.find('\0'));
  return out;
}

std::string reply_field(const std::string& reply, int marker) {
  // Read as the door reads its reply record.
  char text[wire::k_reply_size];
  const size_t n = find_field_in(
      reinterpret_cast<const unsigned char*>(reply.data()), reply.size(),
      static_cast<unsigned char>(marker), text, sizeof text);
  return std::string(text, n);
}

std::string describe_reply(const std::string& reply) {
  if (reply.empty()) return "an empty reply";
  if (static_cast<unsigned char>(reply[0]) < wire::k_first_marker) {
    return "the text '" + printable(reply) + "'";
  }
  std::string out = "a record";
  std::string call = reply_field(reply, wire::k_field_call);
  if (!call.empty()) out += " for " + printable(call);
  int fields = 0;
  for (int m = wire::k_first_marker; m <= wire::k_last_marker; ++m) {
    if (!reply_field(reply, m).empty()) ++fields;
  }
  out += " with " + std::to_string(fields) + " fields";
  std::string type = reply_field(reply, wire::k_field_type);
  if (!type.empty()) out += ", type " + printable(type);
  return out;
}

}  // namespace kelpo::tools
