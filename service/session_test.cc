#include "service/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelpo::service {
namespace {

std::string request(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx,
                    const std::string& payload = "") {
  unsigned char b[wire::k_request_size];
  wire::encode_request(wire::request{ax, bx, cx, dx}, b);
  return std::string(reinterpret_cast<char*>(b), sizeof b) + payload;
}

std::string query(const std::string& key) {
  return request(3, 0, 0, static_cast<uint16_t>(key.size() + 1), key + '\0');
}

frame_status read(const std::string& bytes, frame* f) {
  return read_frame(
      std::span<const unsigned char>(
          reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
      f);
}

TEST(read_frame, table) {
  struct frame_case {
    const char* name;
    std::string bytes;
    frame_status want;
    size_t size;
    std::string key;
  };
  const std::string key255(255, 'K');
  const std::vector<frame_case> cases = {
      {"nothing", "", frame_status::incomplete, 0, ""},
      {"seven bytes", request(1, 3, 0, 0).substr(0, 7),
       frame_status::incomplete, 0, ""},
      {"select drive", request(1, 3, 0, 0), frame_status::complete, 8, ""},
      {"reply size, then more", request(2, 0, 0, 200) + "xyz",
       frame_status::complete, 8, ""},
      {"query", query("W1AW"), frame_status::complete, 13, "W1AW"},
      {"query and the next request", query("W1AW") + request(1, 0, 0, 0),
       frame_status::complete, 13, "W1AW"},
      {"query, payload cut", query("W1AW").substr(0, 12),
       frame_status::incomplete, 0, ""},
      {"query, payload not sent yet", request(3, 0, 0, 5),
       frame_status::incomplete, 0, ""},
      {"key stops at the first zero",
       request(3, 0, 0, 6, std::string("AB\0CD\0", 6)), frame_status::complete,
       14, "AB"},
      {"no zero in DX bytes", request(3, 0, 0, 4, "W1AW"),
       frame_status::complete, 12, "W1AW"},
      {"DX 0", request(3, 0, 0, 0), frame_status::complete, 8, ""},
      {"longest key", query(key255), frame_status::complete, 8 + 256, key255},
      {"DX 256 without a zero", request(3, 0, 0, 256, std::string(256, 'K')),
       frame_status::malformed, 0, ""},
      {"DX 257, refused before its payload", request(3, 0, 0, 257),
       frame_status::malformed, 0, ""},
      {"DX FFFF", request(3, 0, 0, 0xffff), frame_status::malformed, 0, ""},
      {"AX 0", request(0, 0, 0, 0), frame_status::malformed, 0, ""},
      {"suggestions", request(4, 0, 0, 5, std::string("Q1AB\0", 5)),
       frame_status::complete, 13, "Q1AB"},
      {"suggestions, DX 257", request(4, 0, 0, 257), frame_status::malformed,
       0, ""},
      {"a pattern", request(5, 0, 0, 6, std::string("Q1AB*\0", 6)),
       frame_status::complete, 14, "Q1AB*"},
      {"AX 6", request(6, 0, 0, 0), frame_status::malformed, 0, ""},
      {"AX 0103 (high byte set)", request(0x0103, 0, 0, 0),
       frame_status::malformed, 0, ""},
      {"AX FFFF", request(0xffff, 0, 0, 0), frame_status::malformed, 0, ""},
  };
  for (const frame_case& c : cases) {
    SCOPED_TRACE(c.name);
    frame f;
    ASSERT_EQ(read(c.bytes, &f), c.want);
    if (c.want != frame_status::complete) continue;
    EXPECT_EQ(f.size, c.size);
    EXPECT_EQ(f.key, c.key);
  }
}

TEST(apply_setting, drive_and_reply_size) {
  session s;
  EXPECT_EQ(s.drive, -1);
  EXPECT_EQ(s.reply_size, 200u);
  apply_setting({1, 3, 0, 0}, &s);
  EXPECT_EQ(s.drive, 3);
  apply_setting({1, 0xffbf, 0, 0}, &s);
  EXPECT_EQ(s.drive, 0xffbf);
  apply_setting({2, 0, 0, 50}, &s);
  EXPECT_EQ(s.reply_size, 50u);
  apply_setting({2, 0, 0, 60000}, &s);
  EXPECT_EQ(s.reply_size, 200u);
  apply_setting({2, 0, 0, 0}, &s);
  EXPECT_EQ(s.reply_size, 0u);
  EXPECT_EQ(s.drive, 0xffbf);
}

TEST(frame_answer, fits_the_reply_size) {
  const std::string no_match("NO MATCH\0", 9);
  const std::string full(199, 'x');
  struct answer_case {
    size_t reply_size;
    std::string text;
    std::string want;  // after the length word
  };
  const std::vector<answer_case> cases = {
      {200, no_match, no_match},
      {9, no_match, no_match},
      {8, no_match, std::string("NO MATC\0", 8)},
      {5, no_match, std::string("NO M\0", 5)},
      {1, no_match, std::string("\0", 1)},
      {0, no_match, ""},
      {200, full + '\0', full + '\0'},
      {199, full + '\0', full.substr(0, 198) + '\0'},
  };
  for (const answer_case& c : cases) {
    SCOPED_TRACE(c.reply_size);
    session s;
    s.reply_size = c.reply_size;
    std::array<unsigned char, k_longest_answer> out;
    const size_t n = frame_answer(c.text, s, out);
    ASSERT_EQ(n, wire::k_answer_header_size + c.want.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), n),
              wire::framed_answer(c.want));
  }
}

}  // namespace
}  // namespace kelpo::service
