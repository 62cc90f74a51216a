#include "http/server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "callbook/reader.h"
#include "http/answer.h"
#include "http/header_watch.h"
#include "http/request.h"
#include "common/log_line.h"
#include "service/near_calls.h"
#include "service/options.h"
#include "service/process_rights.h"

namespace kelpo::http {

namespace {

constexpr char k_security_headers[][2][32] = {
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-cache"},
};

// The page's script and style are inline and fetch only from this server.
constexpr char k_page_policy[] =
    "default-src 'none'; script-src 'unsafe-inline'; "
    "style-src 'unsafe-inline'; connect-src 'self'; form-action 'none'; "
    "base-uri 'none'; frame-ancestors 'none'";

using common::log_line;

std::string why(int e) { return common::system_error(e); }

struct server_state {
  explicit server_state(const http_options& o)
      : options(o),
        near(o.callbook, [](const std::string& line) { log_line(line); }),
        headers(o.header_timeout,
                [](const std::string& line) { log_line(line); }) {}
  const http_options& options;
  board_place board;  // read once at start; none without --board
  service::near_call_index near;
  header_watch headers;
  // What the log said last about the callbook: 1 available, 0 not, -1
  // nothing yet.
  std::atomic<int> logged_available{-1};
};

// The connection's entry in the watch of headers, or null.
header_watch::entry* watched(MHD_Connection* c) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? static_cast<header_watch::entry*>(info->socket_context)
                         : nullptr;
}

// The path is wanted as it arrived: the router decodes escapes itself,
// once, and refuses what it cannot use.
size_t keep_escapes(void*, MHD_Connection*, char* s) { return std::strlen(s); }

MHD_Result send(MHD_Connection* c, unsigned status, const std::string& body,
                const char* type, bool cross_origin,
                const char* allow = nullptr) {
  MHD_Response* r = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (r == nullptr) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  for (const auto& h : k_security_headers) {
    MHD_add_response_header(r, h[0], h[1]);
  }
  // Public license data for the programs of the board's LAN, web pages
  // among them.
  if (cross_origin) {
    MHD_add_response_header(r, "Access-Control-Allow-Origin", "*");
  }
  if (allow != nullptr) MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, allow);
  const MHD_Result ret = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return ret;
}

MHD_Result send_page(MHD_Connection* c) {
  static const size_t length = std::strlen(k_page);
  MHD_Response* r = MHD_create_response_from_buffer(
      length, const_cast<char*>(k_page), MHD_RESPMEM_PERSISTENT);
  if (r == nullptr) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE,
                          "text/html; charset=utf-8");
  MHD_add_response_header(r, "Content-Security-Policy", k_page_policy);
  for (const auto& h : k_security_headers) {
    MHD_add_response_header(r, h[0], h[1]);
  }
  const MHD_Result ret = MHD_queue_response(c, MHD_HTTP_OK, r);
  MHD_destroy_response(r);
  return ret;
}

void note_availability(server_state* s, const callbook::reader& r) {
  const int now = r.available() ? 1 : 0;
  if (s->logged_available.exchange(now) == now) return;
  if (now == 1) {
    log_line("callbook " + s->options.callbook + " is available");
  } else {
    log_line("error: callbook not available: " + r.error());
  }
}

// A reader per worker thread, kept for the thread's life: no reader is
// used by two threads, and each keeps its prepared statements and page
// cache from request to request.
const std::unique_ptr<callbook::reader>& thread_reader(server_state* s) {
  thread_local std::unique_ptr<callbook::reader> r;
  if (r == nullptr) {
    r = std::make_unique<callbook::reader>(s->options.callbook);
  }
  return r;
}

MHD_Result handle(void* cls, MHD_Connection* c, const char* url,
                  const char* method, const char*, const char*,
                  size_t*, void** request_state) {
  server_state* s = static_cast<server_state*>(cls);
  // The first call comes with the headers alone; answering then makes the
  // library close the connection after the answer, so a request without a
  // body is answered on the second call and its connection kept. A request
  // with a body is answered at once, on the first call, and its connection
  // closed: no request here has a use for a body.
  static int headers_seen;  // its address marks a request past its first call
  const bool has_body =
      MHD_lookup_connection_value(c, MHD_HEADER_KIND,
                                  MHD_HTTP_HEADER_CONTENT_LENGTH) != nullptr ||
      MHD_lookup_connection_value(c, MHD_HEADER_KIND,
                                  MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
  if (*request_state == nullptr) {
    if (header_watch::entry* e = watched(c)) s->headers.headers_done(e);
  }
  if (*request_state == nullptr && !has_body) {
    *request_state = &headers_seen;
    return MHD_YES;
  }
  const bool has_query =
      MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, nullptr, nullptr) >
      0;
  const route rt = route_request(method, url, has_query);
  constexpr char k_json[] = "application/json; charset=utf-8";
  switch (rt.kind) {
    case route_kind::page:
      return send_page(c);
    case route_kind::call_json: {
      const std::unique_ptr<callbook::reader>& r = thread_reader(s);
      call_answer a = look_up_call(*r, rt.key);
      note_availability(s, *r);
      if (a.kind == answer_kind::found || a.kind == answer_kind::not_found) {
        // The door's zone line: by the call that answers.
        a.prefix = prefix_answer_for(
            s->board, a.replaced_by.empty() ? rt.key : a.replaced_by);
      }
      // Only a miss looks at the index, so that answers found cost no lock.
      if (wants_suggestions(a)) {
        // Only from the index of the file that answered: after a new
        // callbook, none until its index is built.
        const auto near = s->near.current();
        if (near != nullptr && near->is_of(*r)) {
          add_suggestions(*near, rt.key, &a);
        }
      }
      const unsigned status = a.kind == answer_kind::unavailable
                                  ? MHD_HTTP_SERVICE_UNAVAILABLE
                                  : MHD_HTTP_OK;
      return send(c, status, answer_json(a) + "\n", k_json, true);
    }
    case route_kind::pattern_json: {
      const std::unique_ptr<callbook::reader>& r = thread_reader(s);
      const std::string p = callbook::normalize_pattern(rt.key);
      callbook::pattern_found found;
      // By the index of the file that answers; without one, a fixed start
      // by the callbook's primary key, and any other pattern waits for it.
      const auto index = s->near.patterns();
      bool searched = false;
      if (r->refresh() && r->available() && index != nullptr &&
          index->is_of(*r)) {
        index->search(p, callbook::k_pattern_time_limit_ms, &found);
        searched = true;
      } else {
        std::string err;
        searched = callbook::search_fixed_start(
            *r, p, callbook::k_pattern_time_limit_ms, &found, &err);
      }
      note_availability(s, *r);
      if (!r->available()) {
        return send(c, MHD_HTTP_SERVICE_UNAVAILABLE,
                    error_json("the callbook is not available") + "\n",
                    k_json, true);
      }
      if (!searched) {
        return send(c, MHD_HTTP_SERVICE_UNAVAILABLE,
                    error_json("the index of call signs is being built; a "
                               "pattern without a fixed start needs it") +
                        "\n",
                    k_json, true);
      }
      return send(c, MHD_HTTP_OK, pattern_json(rt.key, found) + "\n", k_json,
                  true);
    }
    case route_kind::error:
    default:
      return send(c, static_cast<unsigned>(rt.status),
                  error_json(rt.error) + "\n", k_json, true,
                  rt.status == 405 ? "GET, HEAD" : nullptr);
  }
}

// The client's address as text, for the log.
std::string client_text(MHD_Connection* c) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  char text[INET6_ADDRSTRLEN] = "?";
  if (info != nullptr && info->client_addr != nullptr) {
    const sockaddr* sa = info->client_addr;
    if (sa->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr,
                  text, sizeof text);
    } else if (sa->sa_family == AF_INET6) {
      ::inet_ntop(AF_INET6,
                  &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text,
                  sizeof text);
    }
  }
  return text;
}

// A connection's entry in the watch of headers is kept in its socket
// context, so that a request reaches it without a lock.
void on_connection(void* cls, MHD_Connection* c, void** socket_context,
                   MHD_ConnectionNotificationCode code) {
  header_watch& w = static_cast<server_state*>(cls)->headers;
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    *socket_context = info != nullptr
                          ? w.opened(info->connect_fd, client_text(c))
                          : nullptr;
  } else if (*socket_context != nullptr) {
    w.closed(static_cast<header_watch::entry*>(*socket_context));
    *socket_context = nullptr;
  }
}

void on_completed(void* cls, MHD_Connection* c, void**,
                  MHD_RequestTerminationCode) {
  if (header_watch::entry* e = watched(c)) {
    static_cast<server_state*>(cls)->headers.answered(e);
  }
}

int open_listener(const listen_address& a, std::string* err) {
  const int fd = ::socket(a.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = "socket: " + why(errno);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (a.family == AF_INET6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.length) != 0 ||
      ::listen(fd, 1024) != 0) {
    *err = why(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// The address as bound (the port chosen when 0 was asked for), as a URL.
std::string bound_url(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  char host[64] = "";
  unsigned port = 0;
  if (ss.ss_family == AF_INET6) {
    const auto* sa = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &sa->sin6_addr, host, sizeof host);
    port = ntohs(sa->sin6_port);
    return "http://[" + std::string(host) + "]:" + std::to_string(port) + "/";
  }
  const auto* sa = reinterpret_cast<const sockaddr_in*>(&ss);
  ::inet_ntop(AF_INET, &sa->sin_addr, host, sizeof host);
  port = ntohs(sa->sin_port);
  return "http://" + std::string(host) + ":" + std::to_string(port) + "/";
}

// Becomes `user` when started as root; nothing when already that user.
bool drop_privileges(const std::string& user, std::string* err) {
  service::user_ids ids;
  bool change = false;
  if (!service::find_user(user, "kelpo-http", &ids, &change, err)) return false;
  // Before any thread exists, so that every thread runs as the user.
  return !change || service::become_user(user, ids, err);
}

}  // namespace

int run_server(const http_options& given) {
  http_options o = given;
  if (o.threads == 0) {
    // As the service: each thread's connection may cache 16 MB of the
    // callbook, and a board's machine has more to do than this.
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    o.threads = static_cast<int>(std::clamp(n / 2, 1L, 4L));
  }
  listen_address address;
  if (!parse_listen(o.listen, &address)) {
    log_line("cannot start: bad address " + o.listen);
    return 1;
  }

  // Stop signals are taken by sigwait below; the server's threads,
  // started later, inherit the mask and never see them.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  if (::pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0) {
    log_line("cannot start: cannot take signals");
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  {
    // Room for every connection the server may hold, and a few descriptors
    // more for the callbook, the log and the library's own.
    std::string warning;
    o.max_connections = service::fit_descriptor_limit(
        o.max_connections, 16 + 2 * static_cast<long>(o.threads), &warning);
    if (!warning.empty()) log_line("warning: " + warning);
  }

  std::string err;
  const int fd = open_listener(address, &err);
  if (fd < 0) {
    log_line("cannot start: cannot listen on " + o.listen + ": " + err);
    return 1;
  }
  if (!o.user.empty()) {
    if (!drop_privileges(o.user, &err)) {
      log_line("cannot start: " + err);
      ::close(fd);
      return 1;
    }
  } else if (::geteuid() == 0) {
    log_line("warning: running as root; use --user to run as a plain user");
  }

  server_state state(o);
  if (!o.board.empty()) {
    std::string err;
    if (!load_board_place(o.board, &state.board, &err)) {
      log_line("cannot start: --board " + err);
      ::close(fd);
      return 1;
    }
    log_line("board " + o.board + ": countrys and zones in " +
             state.board.callbook_folder +
             (state.board.locator.empty() ? ", no locator"
                                          : ", locator " + state.board.locator));
  }
  {
    // Opened after the drop, so that the callbook is read with the rights
    // it will be reopened with after an import.
    callbook::reader r(o.callbook);
    r.refresh();
    state.logged_available = r.available() ? 1 : 0;
    std::string line = "listening on " + bound_url(fd) + " (pid " +
                       std::to_string(::getpid()) + ", " +
                       std::to_string(o.threads) +
                       (o.threads == 1 ? " thread" : " threads") +
                       "), callbook " + o.callbook;
    if (!r.available()) {
      line += " not available (" + r.error() + "); answering 503 until it is";
    }
    if (!address.loopback) {
      line += "; open to other machines";
    }
    log_line(line);
  }
  // The first index is built while the first requests come in.
  state.near.start();
  state.headers.start();
  const int per_client = o.max_per_client > 0
                             ? o.max_per_client
                             : service::default_per_user(o.max_connections);

  MHD_Daemon* d = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL |
          (address.family == AF_INET6 ? MHD_USE_IPv6 : 0),
      0, nullptr, nullptr, &handle, &state,  //
      MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(fd),
      MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(o.threads),
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(o.max_connections),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(o.idle_timeout),
      // One client address may hold this share; the rest stay for others.
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(per_client),
      MHD_OPTION_NOTIFY_CONNECTION, &on_connection, &state,
      MHD_OPTION_NOTIFY_COMPLETED, &on_completed, &state,
      MHD_OPTION_UNESCAPE_CALLBACK, &keep_escapes, nullptr,
      MHD_OPTION_END);
  if (d == nullptr) {
    log_line("cannot start: the HTTP server did not start");
    ::close(fd);
    return 1;
  }
  int sig = 0;
  while (::sigwait(&stops, &sig) != 0) {
  }
  MHD_stop_daemon(d);
  ::close(fd);
  log_line(std::string("stopped by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
  return 0;
}

}  // namespace kelpo::http
