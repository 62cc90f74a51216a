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
//   AX 5           pattern search; DX bytes follow as for AX 3
//   answer to AX 3 service -> door   2 bytes   N, little-endian, N <= reply size
//   AX 4 and AX 5                    N bytes   the reply, copied into the
//                                              door's reply record from byte 0
//
// The answer to AX 4 is the call signs of the callbook within one edit of
// the key, at most 8, joined by one blank, with the end mark; only the end
// mark when there are none or the callbook is not available.
//
// The answer to AX 5 (a key holding '*' for any run of characters or '?'
// for one) is the count of the call signs that match, as decimal digits,
// with '+' after it when the search ran past its time bound, then the best
// of them, active licenses first, then in call sign order, at most 24, each
// after one blank, as many whole ones as fit: "37 Q1ABA Q1ABB ...". Only
// the end mark when nothing could be searched: the callbook is not
// available, the pattern fixes fewer than two letters or digits, or it has
// no fixed start while the service's index of call signs is not built.
//
// Only a query and requests for suggestions and patterns are answered. Segments and
// offsets are meaningless across processes and are sent as 0. A request with
// another AX, a key longer than k_max_key_length bytes, or a frame cut short
// makes the service close the connection.
//
// An answer's text is one of:
//   k_no_match_text      not found, or an empty key
//   k_no_callbook_text   and the drive letter and ':': no callbook to read
//   a field record       bytes of k_first_marker or more open a field; its
//                        text (bytes 1 to 180) runs up to the next marker.
//                        Fields in ascending marker order, then
//                        k_record_close so that the last one is readable.
// always followed by its zero end mark; k_reply_size bytes at most in all.
#ifndef KELPO_SERVICE_PROTOCOL_H_
#define KELPO_SERVICE_PROTOCOL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kelpo::wire {

inline constexpr char k_greeting[] = "CALLTSR";
inline constexpr size_t k_greeting_size = 7;
inline constexpr size_t k_request_size = 8;
// The answer's length word: N, little-endian, then N bytes.
inline constexpr size_t k_answer_header_size = 2;

inline constexpr uint16_t k_op_select_drive = 1;
inline constexpr uint16_t k_op_set_reply_size = 2;
inline constexpr uint16_t k_op_query = 3;
inline constexpr uint16_t k_op_suggest = 4;
inline constexpr uint16_t k_op_pattern = 5;
// What follows the count of an answer to AX 5 that was cut short.
inline constexpr char k_pattern_count_cut = '+';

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

// The text answers (each sent with its end mark).
inline constexpr char k_no_match_text[] = "NO MATCH";
// Followed by the drive letter and ':'.
inline constexpr char k_no_callbook_text[] =
    "Could not find the callbook CD-ROM in drive ";
// How much of k_no_callbook_text the door compares to know it: the text up
// to "in", so that any drive (or none) is told apart from a field record.
inline constexpr size_t k_no_callbook_known_length = 37;
static_assert(sizeof k_no_callbook_text - 1 > k_no_callbook_known_length);

// The field markers of a field record; 197 is not used.
inline constexpr unsigned char k_first_marker = 181;
inline constexpr unsigned char k_field_call = 181;
inline constexpr unsigned char k_field_class = 182;
inline constexpr unsigned char k_field_type = 183;  // C M R X D L, or none
inline constexpr unsigned char k_field_first_name = 184;
inline constexpr unsigned char k_field_middle = 185;
// A name; for type X "NOW " and the new call.
inline constexpr unsigned char k_field_last_name = 186;
inline constexpr unsigned char k_field_suffix = 187;
inline constexpr unsigned char k_field_street = 188;
inline constexpr unsigned char k_field_attention = 189;
inline constexpr unsigned char k_field_po_box = 190;
inline constexpr unsigned char k_field_city = 191;
inline constexpr unsigned char k_field_state = 192;
inline constexpr unsigned char k_field_zip = 193;
inline constexpr unsigned char k_field_granted = 194;  // YYYYMMDD
inline constexpr unsigned char k_field_effective = 195;
inline constexpr unsigned char k_field_expires = 196;
inline constexpr unsigned char k_field_previous_call = 198;
inline constexpr unsigned char k_field_previous_class = 199;
inline constexpr unsigned char k_field_trustee = 200;
inline constexpr unsigned char k_field_frn = 201;
inline constexpr unsigned char k_field_status = 202;
inline constexpr unsigned char k_field_service_code = 203;
inline constexpr unsigned char k_field_email = 204;
inline constexpr unsigned char k_field_grid = 205;
inline constexpr unsigned char k_last_marker = 205;
// Markers from here on form the extended part of a record: the first to go
// when a record would not fit the reply.
inline constexpr unsigned char k_first_extended_marker = 194;
// Written after the last field: a field's text ends only at a byte of
// k_first_marker or more, so without it the last field would run into the
// end mark and read as absent.
inline constexpr unsigned char k_record_close = 0xCE;

// The record types of field 183.
inline constexpr char k_type_replaced = 'X';
inline constexpr char k_type_deceased = 'D';
inline constexpr char k_type_withheld = 'L';

// Whether an answer whose first byte is `b` is a field record.
inline constexpr bool is_field_record(unsigned char b) {
  return b >= k_first_marker;
}

// The answer's length word.
inline void encode_answer_length(size_t n,
                                 unsigned char out[k_answer_header_size]) {
  out[0] = static_cast<unsigned char>(n & 0xff);
  out[1] = static_cast<unsigned char>((n >> 8) & 0xff);
}
inline size_t decode_answer_length(const void* header) {
  const unsigned char* h = static_cast<const unsigned char*>(header);
  return static_cast<size_t>(h[0]) | static_cast<size_t>(h[1]) << 8;
}

// `text` as an answer is sent: its length word, then its bytes.
inline std::string framed_answer(std::string_view text) {
  unsigned char h[k_answer_header_size];
  encode_answer_length(text.size(), h);
  std::string out(reinterpret_cast<const char*>(h), sizeof h);
  out += text;
  return out;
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
