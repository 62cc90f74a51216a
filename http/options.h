// The command line of kelpo-http: its options, their defaults, the usage
// text, and the listening address it names.
#ifndef KELPO_HTTP_OPTIONS_H_
#define KELPO_HTTP_OPTIONS_H_

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <string_view>
#include <vector>

namespace kelpo::http {

inline constexpr char k_default_listen[] = "127.0.0.1:8073";

struct http_options {
  std::string callbook;                 // --callbook FILE
  std::string board;  // --board FOLDER: countrys, zones and locator; empty: none
  std::string listen = k_default_listen;  // --listen ADDRESS:PORT
  std::string user;                     // --user NAME; empty: stay as started
  int threads = 0;  // --threads N; 0: chosen from the number of processors
  int max_connections = 2048;  // --max-connections N
  int idle_timeout = 15;       // --idle-timeout SECONDS
  int header_timeout = 15;     // --header-timeout SECONDS
  int max_per_client = 0;  // --max-per-client N; 0: service::default_per_user
  bool help = false;           // --help
};

// The text --help prints.
extern const char k_usage[];

// Reads the arguments after the program name. Options take their value as
// the next argument or after '='. Fails with a message in *err on an
// unknown option, a missing or bad value (the listening address included),
// or a missing --callbook unless --help is given.
bool parse_options(const std::vector<std::string_view>& args,
                   http_options* out, std::string* err);

// An address to listen on, as --listen gives it: IPV4:PORT, [IPV6]:PORT,
// or a bare PORT, which means the loopback address 127.0.0.1, as does
// localhost:PORT. Numeric addresses otherwise: a host name could resolve to
// more than the sysop meant to expose. Port 0 to 65535; 0 lets the system
// choose.
struct listen_address {
  sockaddr_storage addr{};
  socklen_t length = 0;
  int family = AF_INET;
  bool loopback = true;  // 127.0.0.0/8 or ::1
};
bool parse_listen(std::string_view text, listen_address* out);

}  // namespace kelpo::http

#endif  // KELPO_HTTP_OPTIONS_H_
