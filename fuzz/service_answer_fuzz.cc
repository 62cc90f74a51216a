// Fuzzes the door's side of a connection: the bytes a service sends after
// its greeting, taken apart by service_receive_answer as the door takes its
// answers, into records of the capacity the first byte gives (0 to 255; the
// door's is 200). Beyond memory safety it checks the answers against a plain
// reading of the same bytes: each one's length and text, in order, and the
// first one out of step ends the reading, as it ends the door's connection.
//
// Input: one byte of capacity, then the stream.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "host/service_link.h"
#include "service/protocol.h"

using namespace kelpo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cap = data[0];
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  int fds[2];
  fuzz::check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) == 0,
              "socketpair");
  // The whole stream, then the end: no receive waits.
  size_t sent = 0;
  while (sent < stream.size()) {
    ssize_t w = send(fds[1], stream.data() + sent, stream.size() - sent, 0);
    fuzz::check(w > 0, "the stream fits the socket");
    sent += static_cast<size_t>(w);
  }
  shutdown(fds[1], SHUT_WR);

  size_t at = 0;
  for (;;) {
    char answer[wire::k_reply_size + 1];
    std::memset(answer, 0x5a, sizeof answer);
    int n = service_receive_answer(fds[0], answer, cap);
    // The plain reading: a length word, then that many bytes, at most the
    // capacity and the wire's reply size.
    const size_t limit = cap < wire::k_reply_size ? cap : wire::k_reply_size;
    size_t left = stream.size() - at;
    constexpr size_t k_header = wire::k_answer_header_size;
    size_t length =
        left >= k_header ? wire::decode_answer_length(stream.data() + at) : 0;
    bool whole =
        left >= k_header && length <= limit && left - k_header >= length;
    if (!whole) {
      fuzz::check(n == -1, "an answer out of step is refused");
      break;
    }
    fuzz::check(n == static_cast<int>(length), "each answer's length");
    fuzz::check(std::memcmp(answer, stream.data() + at + 2, length) == 0,
                "each answer's text");
    fuzz::check(
        static_cast<uint8_t>(answer[length]) == 0x5a || length == sizeof answer,
        "nothing written past the answer");
    at += 2 + length;
  }
  service_disconnect(fds[0]);
  close(fds[1]);
  return 0;
}
