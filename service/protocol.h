// The wire protocol between the door and kelpo-service, shared by both ends.
// The service stands in for a resident program that was once reached through
// a software interrupt; a request carries the four registers of such a call.
//
// Transport: a Unix stream socket named "int%02x.sock" (the vector number in
// two lower-case hex digits) in the folder of the door's configuration file.
//
//   on connect     service -> door   7 bytes   "CALLTSR" (the greeting)
//   request        door -> service   8 bytes   AX, BX, CX, DX: little-endian
//                                              unsigned 16-bit words
//   AX 1           select the callbook drive; BX is the drive number (0 = A)
//   AX 2           set the reply size; DX bytes (the door sends 200)
//   AX 3           query; DX bytes follow: the key and its zero end mark
//   AX 4           suggestions; DX bytes follow as for AX 3
//   answer to AX 3 service -> door   2 bytes   N, little-endian, N <= reply size
//   and AX 4                         N bytes   the reply, copied into the
//                                              door's reply record from byte 0
//
// The answer to AX 4 is the call signs of the callbook within one edit of
// the key, at most 8, joined by one blank, with the end mark; only the end
// mark when there are none or the callbook is not available.
//
// Only a query and a request for suggestions are answered. Segments and offsets are meaningless across
// processes and are sent as 0. A request with another AX, a key longer than
// k_max_key_length bytes, or a frame cut short makes the service close the
// connection.
#ifndef KELPO_SERVICE_PROTOCOL_H_
#define KELPO_SERVICE_PROTOCOL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kelpo::wire {

inline constexpr char k_greeting[] = "CALLTSR";
inline constexpr size_t k_greeting_size = 7;
inline constexpr size_t k_request_size = 8;
inline constexpr size_t k_answer_header_size = 2;

inline constexpr uint16_t k_op_select_drive = 1;
inline constexpr uint16_t k_op_set_reply_size = 2;
inline constexpr uint16_t k_op_query = 3;
inline constexpr uint16_t k_op_suggest = 4;

// The reply record the door hands over holds 200 bytes.
inline constexpr size_t k_reply_size = 200;
// The longest key text a query may carry; DX counts it plus its end mark.
inline constexpr size_t k_max_key_length = 255;

// The vector through which the door detects the service.
inline constexpr int k_detect_vector = 0x66;

// The socket file name for a vector: "int66.sock". `dst` needs 16 bytes.
inline void socket_name(char* dst, size_t size, int vector) {
  std::snprintf(dst, size, "int%02x.sock", vector & 0xff);
}

struct request {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};

inline void encode_request(const request& r, unsigned char out[k_request_size]) {
  const uint16_t words[4] = {r.ax, r.bx, r.cx, r.dx};
  for (int i = 0; i < 4; ++i) {
    out[2 * i] = static_cast<unsigned char>(words[i] & 0xff);
    out[2 * i + 1] = static_cast<unsigned char>(words[i] >> 8);
  }
}

inline request decode_request(const unsigned char in[k_request_size]) {
  auto word = [&](int i) {
    return static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
  };
  return request{word(0), word(1), word(2), word(3)};
}

}  // namespace kelpo::wire

#endif  // KELPO_SERVICE_PROTOCOL_H_
