#include "http/options.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "common/arguments.h"

namespace kelpo::http {

const char k_usage[] =
    "Usage: kelpo-http --callbook FILE [--listen 127.0.0.1:8073] [options]\n"
    "\n"
    "The KELPO callbook over HTTP for the programs of the board's machine:\n"
    "GET /CALL/json answers a call sign in JSON, GET / is a lookup page.\n"
    "Runs in the foreground and logs its start, its stop and errors to\n"
    "standard error. The callbook is only ever read.\n"
    "\n"
    "  --callbook FILE        the callbook (an SQLite file made by\n"
    "                         kelpo-callbook). kelpo-http starts without it\n"
    "                         and answers 503 until it appears; a new file\n"
    "                         renamed over it is taken up at the next\n"
    "                         request, without a restart.\n"
    "  --board FOLDER         the board folder (its KELPO.CFG): each answer\n"
    "                         then names the call's country by its prefix,\n"
    "                         its CQ and ITU zones and continent, and from\n"
    "                         the board's locator the beam heading and\n"
    "                         distance, as the door's zone line does.\n"
    "  --listen ADDRESS:PORT  where to listen (default 127.0.0.1:8073, this\n"
    "                         machine only). An IPv4 address, [IPv6]:PORT,\n"
    "                         localhost:PORT, or a port alone for\n"
    "                         127.0.0.1. Name a wider\n"
    "                         address (0.0.0.0:8073, a LAN address) only to\n"
    "                         serve other machines. Port 0 takes any free\n"
    "                         port, named in the log.\n"
    "  --user NAME            when started as root: run as this user, with\n"
    "                         its groups, once the address is bound.\n"
    "  --threads N            threads answering requests, each with its own\n"
    "                         connection to the callbook and up to 16 MB\n"
    "                         of its pages (default: half the processors,\n"
    "                         1 to 4, as the service).\n"
    "  --max-connections N    connections served at once (default 2048);\n"
    "                         more are closed as they arrive.\n"
    "  --idle-timeout SECONDS\n"
    "                         close a connection silent this long (default\n"
    "                         15).\n"
    "  --header-timeout SECONDS\n"
    "                         close a connection whose request line and\n"
    "                         headers have not come whole this long after\n"
    "                         it opened or its last answer (default 15), a\n"
    "                         byte now and then or not.\n"
    "  --max-per-client N     connections one client address may hold\n"
    "                         (default three quarters of --max-connections,\n"
    "                         so that one client cannot lock out the\n"
    "                         others); more from it are closed as they\n"
    "                         arrive.\n"
    "  --help                 show this text.\n"
    "  --version              show the release number.\n"
    "\n"
    "A call sign is 1 to 16 letters, digits and '/' (Q1ABC, Q1ABC/P,\n"
    "VE3/Q1ABC); anything else is answered 400, an unknown path 404, both\n"
    "with a short JSON error. SIGTERM and SIGINT stop the server.\n"
    "\n"
    "Exit status: 0 after a stop by signal, 1 when the server cannot start,\n"
    "2 for a usage error.\n";

namespace {

bool parse_int(std::string_view text, int low, int high, int* out) {
  return common::parse_number(text, 10, low, high, out);
}

}  // namespace

bool parse_listen(std::string_view text, listen_address* out) {
  std::string host;
  std::string_view port_text;
  bool v6 = false;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() ||
        text[close + 1] != ':') {
      return false;
    }
    host.assign(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
    v6 = true;
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      host = "127.0.0.1";
      port_text = text;
    } else {
      host.assign(text.substr(0, colon));
      port_text = text.substr(colon + 1);
    }
  }
  uint64_t port;
  if (!common::parse_number(port_text, 10, uint64_t{0}, uint64_t{65535},
                            &port)) {
    return false;
  }
  // The one name taken: it cannot resolve to more than this machine.
  if (!v6 && host == "localhost") host = "127.0.0.1";
  if (host.find('\0') != std::string::npos) return false;

  listen_address a;
  if (v6) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, host.c_str(), &sa.sin6_addr) != 1) return false;
    a.family = AF_INET6;
    a.loopback = IN6_IS_ADDR_LOOPBACK(&sa.sin6_addr);
    a.length = sizeof sa;
    std::memcpy(&a.addr, &sa, sizeof sa);
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) return false;
    a.family = AF_INET;
    a.loopback = (ntohl(sa.sin_addr.s_addr) >> 24) == 127;
    a.length = sizeof sa;
    std::memcpy(&a.addr, &sa, sizeof sa);
  }
  *out = a;
  return true;
}

bool parse_options(const std::vector<std::string_view>& args,
                   http_options* out, std::string* err) {
  http_options o;
  bool have_callbook = false;
  common::argument_reader in(std::vector<std::string>(args.begin(), args.end()));
  std::string name;
  while (in.next(&name)) {
    if (!in.has_inline_value() && (name == "--help" || name == "-h")) {
      o.help = true;
      continue;
    }
    if (name != "--callbook" && name != "--board" && name != "--listen" &&
        name != "--user" &&
        name != "--threads" && name != "--max-connections" &&
        name != "--idle-timeout" && name != "--header-timeout" &&
        name != "--max-per-client") {
      *err = "unknown option '" + in.given() + "'";
      return false;
    }
    std::string value;
    if (!in.value(&value)) {
      *err = "option " + name + " needs a value";
      return false;
    }
    const std::string bad = "bad value '" + value + "' for " + name;
    if (name == "--callbook") {
      if (value.empty()) {
        *err = bad;
        return false;
      }
      o.callbook.assign(value);
      have_callbook = true;
    } else if (name == "--board") {
      if (value.empty()) {
        *err = bad;
        return false;
      }
      o.board.assign(value);
    } else if (name == "--listen") {
      listen_address a;
      if (!parse_listen(value, &a)) {
        *err = bad + " (IPV4:PORT, [IPV6]:PORT, localhost:PORT or PORT)";
        return false;
      }
      o.listen.assign(value);
    } else if (name == "--user") {
      if (value.empty()) {
        *err = bad;
        return false;
      }
      o.user.assign(value);
    } else if (name == "--threads") {
      if (!parse_int(value, 1, 256, &o.threads)) {
        *err = bad + " (1 to 256)";
        return false;
      }
    } else if (name == "--max-connections") {
      if (!parse_int(value, 1, 1000000, &o.max_connections)) {
        *err = bad + " (1 to 1000000)";
        return false;
      }
    } else if (name == "--idle-timeout" || name == "--header-timeout") {
      if (!parse_int(value, 1, 86400,
                     name == "--idle-timeout" ? &o.idle_timeout
                                              : &o.header_timeout)) {
        *err = bad + " (1 to 86400)";
        return false;
      }
    } else if (name == "--max-per-client") {
      if (!parse_int(value, 1, 1000000, &o.max_per_client)) {
        *err = bad + " (1 to 1000000)";
        return false;
      }
    }
  }
  if (!o.help && !have_callbook) {
    *err = "--callbook FILE is required";
    return false;
  }
  *out = std::move(o);
  return true;
}

}  // namespace kelpo::http
