#include "service/session.h"

#include <algorithm>
#include <cstring>

namespace kelpo::service {

frame_status read_frame(std::span<const unsigned char> in, frame* out) {
  if (in.size() < wire::k_request_size) return frame_status::incomplete;
  const wire::request r = wire::decode_request(in.data());
  switch (r.ax) {
    case wire::k_op_select_drive:
    case wire::k_op_set_reply_size:
      *out = frame{r, {}, wire::k_request_size};
      return frame_status::complete;
    case wire::k_op_query:
    case wire::k_op_suggest:
    case wire::k_op_pattern:
      break;
    default:
      return frame_status::malformed;
  }
  // DX counts the key and its end mark; judged before the payload arrives,
  // so that a huge DX is refused without waiting for it.
  if (r.dx > wire::k_max_key_length + 1) return frame_status::malformed;
  const size_t size = wire::k_request_size + r.dx;
  if (in.size() < size) return frame_status::incomplete;
  const char* payload =
      reinterpret_cast<const char*>(in.data()) + wire::k_request_size;
  const void* zero = std::memchr(payload, 0, r.dx);
  const size_t key_size =
      zero ? static_cast<size_t>(static_cast<const char*>(zero) - payload)
           : r.dx;
  // DX 256 without a zero byte: 256 bytes of key.
  if (key_size > wire::k_max_key_length) return frame_status::malformed;
  *out = frame{r, std::string_view(payload, key_size), size};
  return frame_status::complete;
}

void apply_setting(const wire::request& r, session* s) {
  if (r.ax == wire::k_op_select_drive) {
    s->drive = r.bx;
  } else if (r.ax == wire::k_op_set_reply_size) {
    s->reply_size = std::min<size_t>(r.dx, wire::k_reply_size);
  }
}

size_t frame_answer(std::string_view text, const session& s,
                    std::span<unsigned char, k_longest_answer> out) {
  const size_t n = std::min({text.size(), s.reply_size, wire::k_reply_size});
  wire::encode_answer_length(n, out.data());
  if (n == 0) return wire::k_answer_header_size;
  std::memcpy(out.data() + wire::k_answer_header_size, text.data(), n);
  if (n < text.size()) out[wire::k_answer_header_size + n - 1] = 0;
  return wire::k_answer_header_size + n;
}

}  // namespace kelpo::service
