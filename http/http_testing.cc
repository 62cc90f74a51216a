#include "http/http_testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "testing/run_program.h"

namespace kelpo::http {

namespace {

std::vector<std::string> server_args(const std::string& callbook,
                                     const std::vector<std::string>& more) {
  std::vector<std::string> args = {"--callbook", callbook, "--listen",
                                   "127.0.0.1:0"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

}  // namespace

http_server::http_server(const std::string& callbook, const std::string& log,
                         const std::vector<std::string>& more_args)
    : process_(testing::bin_path("kelpo-http"), server_args(callbook, more_args),
               log) {}

bool http_server::ready() {
  static constexpr char k_mark[] = "listening on http://127.0.0.1:";
  for (;;) {
    const std::string text = process_.log();
    const size_t at = text.find(k_mark);
    if (at != std::string::npos) {
      port_ = std::atoi(text.c_str() + at + sizeof k_mark - 1);
      return port_ > 0;
    }
    if (!process_.running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string http_server::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

http_reply curl(const std::string& url,
                const std::vector<std::string>& more_args) {
  // The status and the type follow the body, each on a line of its own.
  std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "--path-as-is",
                                   "-w", "\n%{http_code}\n%{content_type}"};
  argv.insert(argv.end(), more_args.begin(), more_args.end());
  argv.push_back(url);
  const testing::run_result r = testing::run_program(argv);
  http_reply reply;
  const size_t type_at = r.out.rfind('\n');
  if (r.status != 0 || type_at == std::string::npos || type_at == 0) {
    reply.body = r.err;
    return reply;
  }
  const size_t status_at = r.out.rfind('\n', type_at - 1);
  if (status_at == std::string::npos) return reply;
  reply.content_type = r.out.substr(type_at + 1);
  reply.status = std::atoi(r.out.c_str() + status_at + 1);
  reply.body = r.out.substr(0, status_at);
  return reply;
}

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int raw_request_status(int port, const std::string& bytes) {
  const int fd = connect_loopback(port);
  if (fd < 0) return 0;
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent,
                             MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string in;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (in.compare(0, 9, "HTTP/1.1 ") != 0 && in.compare(0, 9, "HTTP/1.0 ") != 0) {
    return 0;
  }
  return std::atoi(in.c_str() + 9);
}

}  // namespace kelpo::http
