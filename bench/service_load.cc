// service_load: puts kelpo-service under load from N concurrent clients over
// its Unix socket, speaking the protocol of service/protocol.h, and reports
// queries per second and the latency of a query (send to whole answer).
// Each client is a thread with one query outstanding at a time, as a door
// is; keys are taken in turn from a file, each client starting at its own
// place.
//
// usage: service_load --socket PATH --keys FILE [--clients N] [--seconds S]
//                     [--warmup S] [--connect-each] [--suggest | --pattern]
//        service_load --http PORT --keys FILE [...]
//   --connect-each  a new connection per query (greeting, drive, reply size,
//                   query), as one door turn makes; otherwise each client
//                   keeps its connection and sends only queries.
//   --suggest       asks for the similar call signs of each key (AX 4)
//                   instead of querying it; a key with some is counted as
//                   found, one without as no match.
//   --pattern       takes each key as a pattern (AX 5); a pattern that
//                   matches some call signs is counted as found, one that
//                   matches none as no match, and one cut by the service's
//                   time bound (its count ends in '+') or not searched at
//                   all as other.
//   --http PORT     asks kelpo-http on 127.0.0.1:PORT instead: each client
//                   keeps one HTTP/1.1 connection and sends GET /KEY/json,
//                   one request outstanding at a time. A key is found when
//                   the answer names a current call, no match when it is
//                   the bare INVALID answer.
// Prints one line:
//   clients=N seconds=S queries=Q qps=.. p50_us=.. p90_us=.. p99_us=..
//   p999_us=.. max_us=.. found=.. no_match=.. other=.. errors=..
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/protocol.h"

namespace {

namespace wire = kelpo::wire;

struct options {
  std::string socket;
  int http_port = 0;  // kelpo-http instead of the service's socket
  std::string keys;
  int clients = 1;
  double seconds = 3;
  double warmup = 0.5;
  bool connect_each = false;
  bool suggest = false;  // AX 4 instead of AX 3
  bool pattern = false;  // AX 5 instead of AX 3
};

struct client_result {
  std::vector<uint32_t> latency_ns;
  uint64_t found = 0, no_match = 0, other = 0, errors = 0;
};

uint64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ULL +
         static_cast<uint64_t>(t.tv_nsec);
}

bool send_all(int fd, const unsigned char* p, size_t n) {
  while (n) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool receive_all(int fd, unsigned char* p, size_t n) {
  while (n) {
    ssize_t k = recv(fd, p, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Connects, reads the greeting and makes the door's two settings: drive D
// and a reply of 200 bytes. Returns the descriptor or -1.
int open_session(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  unsigned char greeting[wire::k_greeting_size];
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      !receive_all(fd, greeting, sizeof greeting) ||
      std::memcmp(greeting, wire::k_greeting, wire::k_greeting_size) != 0) {
    close(fd);
    return -1;
  }
  unsigned char setup[2 * wire::k_request_size];
  wire::encode_request({wire::k_op_select_drive, 3, 0, 0}, setup);
  wire::encode_request({wire::k_op_set_reply_size, 0, 0, wire::k_reply_size},
                       setup + wire::k_request_size);
  if (!send_all(fd, setup, sizeof setup)) {
    close(fd);
    return -1;
  }
  return fd;
}

enum class answer_kind { found, no_match, other, failed };

// A TCP connection to kelpo-http on the loopback address, or -1.
int open_http(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends GET /KEY/json and reads the answer: the head up to its blank line,
// then as many bytes as its Content-Length names (kelpo-http always sends
// one). `buf` keeps what came beyond, which is nothing with one request
// outstanding.
answer_kind http_query(int fd, std::string_view key, std::string* buf) {
  std::string request = "GET /";
  request.append(key);
  request.append("/json HTTP/1.1\r\nHost: localhost\r\n\r\n");
  if (!send_all(fd, reinterpret_cast<const unsigned char*>(request.data()),
                request.size())) {
    return answer_kind::failed;
  }
  buf->clear();
  size_t head_end;
  char chunk[4096];
  while ((head_end = buf->find("\r\n\r\n")) == std::string::npos) {
    ssize_t k = recv(fd, chunk, sizeof chunk, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0 || buf->size() > 65536) return answer_kind::failed;
    buf->append(chunk, static_cast<size_t>(k));
  }
  const size_t at = buf->find("Content-Length: ");
  if (at == std::string::npos || at > head_end) return answer_kind::failed;
  const size_t length = std::strtoul(buf->c_str() + at + 16, nullptr, 10);
  const size_t total = head_end + 4 + length;
  while (buf->size() < total) {
    ssize_t k = recv(fd, chunk, sizeof chunk, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return answer_kind::failed;
    buf->append(chunk, static_cast<size_t>(k));
  }
  if (buf->compare(0, 13, "HTTP/1.1 200 ") != 0) return answer_kind::other;
  const std::string_view body = std::string_view(*buf).substr(head_end + 4);
  if (body.find("\"current\"") != std::string_view::npos) {
    return answer_kind::found;
  }
  if (body.find("\"INVALID\"") != std::string_view::npos) {
    return answer_kind::no_match;
  }
  return answer_kind::other;
}

// Sends one query (or request for suggestions) and reads its answer.
answer_kind query(int fd, std::string_view key, uint16_t op) {
  unsigned char frame[wire::k_request_size + wire::k_max_key_length + 1];
  size_t n = std::min(key.size(), wire::k_max_key_length);
  wire::encode_request({op, 0, 0, static_cast<uint16_t>(n + 1)}, frame);
  std::memcpy(frame + wire::k_request_size, key.data(), n);
  frame[wire::k_request_size + n] = 0;
  if (!send_all(fd, frame, wire::k_request_size + n + 1))
    return answer_kind::failed;
  unsigned char header[wire::k_answer_header_size];
  if (!receive_all(fd, header, sizeof header)) return answer_kind::failed;
  size_t length = wire::decode_answer_length(header);
  if (length > wire::k_reply_size) return answer_kind::failed;
  unsigned char answer[wire::k_reply_size];
  if (!receive_all(fd, answer, length)) return answer_kind::failed;
  // Every answer ends with its end mark.
  if (length == 0 || answer[length - 1] != 0) return answer_kind::failed;
  if (op == wire::k_op_suggest) {
    return length > 1 ? answer_kind::found : answer_kind::no_match;
  }
  if (op == wire::k_op_pattern) {
    size_t digits = 0;
    while (digits + 1 < length && answer[digits] >= '0' && answer[digits] <= '9') {
      ++digits;
    }
    if (digits == 0 || answer[digits] == wire::k_pattern_count_cut) {
      return answer_kind::other;
    }
    return digits == 1 && answer[0] == '0' ? answer_kind::no_match
                                           : answer_kind::found;
  }
  if (length == 9 && std::memcmp(answer, "NO MATCH", 8) == 0)
    return answer_kind::no_match;
  if (answer[0] >= 181 && answer[0] <= 205) return answer_kind::found;
  return answer_kind::other;
}

std::atomic<int> g_phase{0};  // 0 warm-up, 1 measuring, 2 stop

void client(const options& o, const std::vector<std::string>& keys,
            size_t start, client_result* r) {
  r->latency_ns.reserve(1 << 20);
  size_t k = start;
  int fd = -1;
  std::string http_buf;
  while (g_phase.load(std::memory_order_relaxed) < 2) {
    const std::string& key = keys[k];
    k = k + 1 == keys.size() ? 0 : k + 1;
    uint64_t t0 = now_ns();
    if (fd < 0) fd = o.http_port ? open_http(o.http_port) : open_session(o.socket);
    answer_kind a = fd < 0 ? answer_kind::failed
                    : o.http_port ? http_query(fd, key, &http_buf)
                                  : query(fd, key,
                                          o.suggest   ? wire::k_op_suggest
                                          : o.pattern ? wire::k_op_pattern
                                                      : wire::k_op_query);
    uint64_t t1 = now_ns();
    if (a == answer_kind::failed) {
      ++r->errors;
      if (fd >= 0) close(fd);
      fd = -1;
      if (r->errors > 1000) break;
      continue;
    }
    if (o.connect_each) {
      close(fd);
      fd = -1;
    }
    if (g_phase.load(std::memory_order_relaxed) == 1) {
      ++(a == answer_kind::found      ? r->found
         : a == answer_kind::no_match ? r->no_match
                                      : r->other);
      uint64_t d = t1 - t0;
      r->latency_ns.push_back(d > UINT32_MAX ? UINT32_MAX
                                             : static_cast<uint32_t>(d));
    }
  }
  if (fd >= 0) close(fd);
}

int usage() {
  std::fprintf(stderr,
               "usage: service_load --socket PATH --keys FILE [--clients N] "
               "[--seconds S] [--warmup S] [--connect-each] [--suggest | --pattern]\n"
               "       service_load --http PORT --keys FILE [...]\n");
  return 2;
}

double percentile_us(std::vector<uint32_t>& v, double q) {
  if (v.empty()) return 0;
  size_t k = static_cast<size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k] / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--connect-each") {
      o.connect_each = true;
      continue;
    }
    if (a == "--suggest") {
      o.suggest = true;
      continue;
    }
    if (a == "--pattern") {
      o.pattern = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const char* v = argv[++i];
    if (a == "--socket") {
      o.socket = v;
    } else if (a == "--http") {
      o.http_port = std::atoi(v);
    } else if (a == "--keys") {
      o.keys = v;
    } else if (a == "--clients") {
      o.clients = std::atoi(v);
    } else if (a == "--seconds") {
      o.seconds = std::atof(v);
    } else if (a == "--warmup") {
      o.warmup = std::atof(v);
    } else {
      return usage();
    }
  }
  if ((o.socket.empty() == (o.http_port == 0)) || o.http_port < 0 ||
      o.http_port > 65535 || o.keys.empty() || o.clients < 1 || o.clients > 4096 ||
      !(o.seconds > 0) || o.warmup < 0) {
    return usage();
  }

  std::vector<std::string> keys;
  {
    FILE* f = std::fopen(o.keys.c_str(), "rb");
    if (!f) {
      std::fprintf(stderr, "service_load: %s: %s\n", o.keys.c_str(),
                   std::strerror(errno));
      return 1;
    }
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
      std::string s = line;
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
      if (!s.empty()) keys.push_back(std::move(s));
    }
    std::fclose(f);
  }
  if (keys.empty()) {
    std::fprintf(stderr, "service_load: %s holds no keys\n", o.keys.c_str());
    return 1;
  }
  int probe = o.http_port ? open_http(o.http_port) : open_session(o.socket);
  if (probe < 0) {
    std::fprintf(stderr, "service_load: no service answers at %s\n",
                 o.http_port ? ("port " + std::to_string(o.http_port)).c_str()
                             : o.socket.c_str());
    return 1;
  }
  close(probe);

  std::vector<client_result> results(static_cast<size_t>(o.clients));
  std::vector<std::thread> threads;
  for (int c = 0; c < o.clients; ++c) {
    size_t start =
        keys.size() * static_cast<size_t>(c) / static_cast<size_t>(o.clients);
    threads.emplace_back(client, std::cref(o), std::cref(keys), start,
                         &results[static_cast<size_t>(c)]);
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(o.warmup));
  uint64_t t0 = now_ns();
  g_phase.store(1);
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  g_phase.store(2);
  uint64_t t1 = now_ns();
  for (std::thread& t : threads) t.join();

  client_result all;
  for (client_result& r : results) {
    all.latency_ns.insert(all.latency_ns.end(), r.latency_ns.begin(),
                          r.latency_ns.end());
    all.found += r.found;
    all.no_match += r.no_match;
    all.other += r.other;
    all.errors += r.errors;
  }
  double elapsed = static_cast<double>(t1 - t0) / 1e9;
  size_t q = all.latency_ns.size();
  double p50 = percentile_us(all.latency_ns, 0.5);
  double p90 = percentile_us(all.latency_ns, 0.9);
  double p99 = percentile_us(all.latency_ns, 0.99);
  double p999 = percentile_us(all.latency_ns, 0.999);
  double max =
      q ? *std::max_element(all.latency_ns.begin(), all.latency_ns.end()) /
              1000.0
        : 0;
  std::printf(
      "clients=%d seconds=%.2f queries=%zu qps=%.0f p50_us=%.1f p90_us=%.1f "
      "p99_us=%.1f p999_us=%.1f max_us=%.1f found=%llu no_match=%llu "
      "other=%llu "
      "errors=%llu\n",
      o.clients, elapsed, q, static_cast<double>(q) / elapsed, p50, p90, p99,
      p999, max, static_cast<unsigned long long>(all.found),
      static_cast<unsigned long long>(all.no_match),
      static_cast<unsigned long long>(all.other),
      static_cast<unsigned long long>(all.errors));
  return all.errors ? 1 : 0;
}
