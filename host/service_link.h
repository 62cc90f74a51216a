// The door's connection to the resident lookup service: a Unix stream socket
// in the folder of the configuration file (the protocol is described in
// service/protocol.h). All waiting in a run shares one budget of
// k_service_wait_ms, counted from the first wait, so a stalled service
// cannot hold a turn up for long and a slow start is not charged to it.
#ifndef KELPO_HOST_SERVICE_LINK_H_
#define KELPO_HOST_SERVICE_LINK_H_

#include <cstddef>

namespace kelpo {

inline constexpr int k_service_wait_ms = 5000;
inline constexpr int k_greeting_wait_ms = 2000;

// Connects to the socket for `vector` beside the configuration file at the
// host path `config_path` and reads the greeting: a connected descriptor when the
// greeting is the service's, otherwise -1.
int service_connect(const char* config_path, int vector);
// The two halves of service_connect: connect without waiting (a descriptor,
// or -1), then read and check the greeting, waiting at most
// k_greeting_wait_ms from the start of that wait.
int service_open(const char* config_path, int vector);
bool service_greeted(int fd);
// Sends all `n` bytes; false when the connection broke or timed out.
bool service_send(int fd, const void* bytes, size_t n);
// Sends what the socket takes of `n` bytes at once, without waiting: how
// many, 0 when none (also on a connection not yet made or broken).
size_t service_send_now(int fd, const void* bytes, size_t n);
// Receives one answer: a 16-bit little-endian length N and N bytes, copied
// into `dst` (capacity `cap`, at most the wire's reply size). N, or -1 when
// the connection broke or timed out or N is more than `cap`.
int service_receive_answer(int fd, void* dst, size_t cap);
void service_disconnect(int fd);

}  // namespace kelpo

#endif  // KELPO_HOST_SERVICE_LINK_H_
