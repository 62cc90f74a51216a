// The command line of kelpo-service: its options, their defaults and the
// usage text.
#ifndef KELPO_SERVICE_OPTIONS_H_
#define KELPO_SERVICE_OPTIONS_H_

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "service/protocol.h"

namespace kelpo::service {

struct service_options {
  std::string callbook;                // --callbook FILE
  std::string dir;                     // --dir DIR: where the socket is made
  int vector = wire::k_detect_vector;  // --vector N, 0..255
  unsigned socket_mode = 0660;         // --socket-mode OCTAL
  std::string user;                    // --user NAME; empty: stay as started
  int idle_timeout = 30;               // --idle-timeout SECONDS; 0: never
  int max_connections = 1024;          // --max-connections N
  int max_per_user = 0;  // --max-per-user N; 0: default_per_user()
  int threads = 0;    // --threads N; 0: chosen from the number of processors
  bool help = false;  // --help
};

// The connections one user may hold when --max-per-user is not given:
// three quarters of them, so that a quarter stays for the other users.
inline int default_per_user(int max_connections) {
  return max_connections > 1 ? max_connections - std::max(1, max_connections / 4)
                             : 1;
}

// The text --help prints.
extern const char k_usage[];

// Reads the arguments after the program name. Options take their value as
// the next argument or after '='. Fails with a message in *err on an unknown
// option, a missing or bad value, or (unless --help is given) a missing
// --callbook or --dir.
bool parse_options(const std::vector<std::string_view>& args,
                   service_options* out, std::string* err);

// A number for --vector: decimal ("102"), or hex with a 0x prefix or an h
// suffix ("0x66", "66h"). Fails outside 0..255.
bool parse_vector(std::string_view text, int* out);

// DIR/intNN.sock; no separator is added when DIR ends in '/'.
std::string socket_path(const service_options& options);

}  // namespace kelpo::service

#endif  // KELPO_SERVICE_OPTIONS_H_
