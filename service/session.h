// The protocol state of one connection to kelpo-service, apart from its
// socket: splitting received bytes into requests and framing answers. The
// wire format itself is described in service/protocol.h.
#ifndef KELPO_SERVICE_SESSION_H_
#define KELPO_SERVICE_SESSION_H_

#include <cstddef>
#include <span>
#include <string_view>

#include "service/protocol.h"

namespace kelpo::service {

// What a connection has set so far.
struct session {
  int drive = -1;  // AX 1's BX; none yet names no drive letter ('?')
  size_t reply_size = wire::k_reply_size;  // AX 2's DX, at most 200
};

// The longest request: the 8 registers and a query's key with its end mark.
inline constexpr size_t k_longest_request =
    wire::k_request_size + wire::k_max_key_length + 1;
// The longest answer: the length word and a whole reply record.
inline constexpr size_t k_longest_answer =
    wire::k_answer_header_size + wire::k_reply_size;

enum class frame_status { incomplete, complete, malformed };

struct frame {
  wire::request registers;
  std::string_view key;  // AX 3, 4, 5: the bytes before the first zero, in `in`
  size_t size = 0;       // bytes of `in` that the request took
};

// Reads the request at the start of `in`. incomplete: more bytes are
// needed (at most k_longest_request in all); malformed: an unknown AX, or a
// query (or request for suggestions or a pattern) whose DX would carry a
// key longer than k_max_key_length.
frame_status read_frame(std::span<const unsigned char> in, frame* out);

// Applies AX 1 or AX 2 to the session.
void apply_setting(const wire::request& r, session* s);

// Frames `text` (an answer with its end mark) for the reply size in force:
// the length word N and N bytes, where N is the text's length or, if the
// reply size is smaller, the reply size with the text cut so that its last
// byte is still an end mark. Returns the bytes written to `out`.
size_t frame_answer(std::string_view text, const session& s,
                    std::span<unsigned char, k_longest_answer> out);

}  // namespace kelpo::service

#endif  // KELPO_SERVICE_SESSION_H_
