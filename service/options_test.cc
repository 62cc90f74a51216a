#include "service/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelpo::service {
namespace {

std::vector<std::string_view> words(const std::vector<std::string>& v) {
  return std::vector<std::string_view>(v.begin(), v.end());
}

TEST(parse_options, accepted) {
  service_options o;
  std::string err;
  ASSERT_TRUE(parse_options(
      words({"--callbook", "/var/lib/kelpo/cb.db", "--dir", "/bbs/"}), &o,
      &err))
      << err;
  EXPECT_EQ(o.callbook, "/var/lib/kelpo/cb.db");
  EXPECT_EQ(o.vector, 0x66);
  EXPECT_EQ(o.socket_mode, 0660u);
  EXPECT_EQ(o.idle_timeout, 30);
  EXPECT_EQ(o.max_connections, 1024);
  EXPECT_EQ(o.max_per_user, 0);  // default_per_user()
  EXPECT_EQ(socket_path(o), "/bbs/int66.sock");

  ASSERT_TRUE(parse_options(
      words({"--callbook=cb.db", "--dir=board", "--vector=0x67",
             "--socket-mode", "600", "--user", "kelpo", "--idle-timeout=0",
             "--max-connections", "64", "--threads", "2",
             "--max-per-user=10"}),
      &o, &err))
      << err;
  EXPECT_EQ(socket_path(o), "board/int67.sock");
  EXPECT_EQ(o.socket_mode, 0600u);
  EXPECT_EQ(o.user, "kelpo");
  EXPECT_EQ(o.idle_timeout, 0);
  EXPECT_EQ(o.max_connections, 64);
  EXPECT_EQ(o.threads, 2);
  EXPECT_EQ(o.max_per_user, 10);

  ASSERT_TRUE(parse_options(words({"--help"}), &o, &err));
  EXPECT_TRUE(o.help);
}

TEST(parse_options, refused) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--callbook", "cb.db"},
      {"--dir", "board"},
      {"--callbook", "cb.db", "--dir"},
      {"--callbook", "", "--dir", "board"},
      {"--callbook", "cb.db", "--dir", "board", "--vector", "256"},
      {"--callbook", "cb.db", "--dir", "board", "--vector", "0x"},
      {"--callbook", "cb.db", "--dir", "board", "--vector", "-1"},
      {"--callbook", "cb.db", "--dir", "board", "--socket-mode", "0888"},
      {"--callbook", "cb.db", "--dir", "board", "--socket-mode", "1777"},
      {"--callbook", "cb.db", "--dir", "board", "--idle-timeout", "ten"},
      {"--callbook", "cb.db", "--dir", "board", "--max-connections", "0"},
      {"--callbook", "cb.db", "--dir", "board", "--max-connections",
       "99999999999999999999999"},
      {"--callbook", "cb.db", "--dir", "board", "--max-per-user", "0"},
      {"--callbook", "cb.db", "--dir", "board", "--threads", "0"},
      {"--callbook", "cb.db", "--dir", "board", "--threads", "65"},
      {"--callbook", "cb.db", "--dir", "board", "--verbose"},
      {"--callbook", "cb.db", "--dir", "board", "extra"},
      {"--help=yes"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& w : c) shown += "'" + w + "' ";
    SCOPED_TRACE(shown);
    service_options o;
    std::string err;
    EXPECT_FALSE(parse_options(words(c), &o, &err));
    EXPECT_FALSE(err.empty());
  }
}

TEST(default_per_user, keeps_a_quarter_for_the_others) {
  const std::vector<std::pair<int, int>> cases = {
      {1024, 768}, {8, 6}, {4, 3}, {3, 2}, {2, 1}, {1, 1}};
  for (const auto& [max, share] : cases) {
    EXPECT_EQ(default_per_user(max), share) << max;
  }
}

TEST(parse_vector, decimal_or_hex) {
  const std::vector<std::pair<std::string, int>> good = {
      {"102", 0x66}, {"0x66", 0x66}, {"0X66", 0x66}, {"66h", 0x66},
      {"66H", 0x66}, {"0", 0},       {"255", 255},   {"0xff", 255},
      {"FFh", 255},  {"66", 66},
  };
  for (const auto& [text, want] : good) {
    int v = -1;
    EXPECT_TRUE(parse_vector(text, &v)) << text;
    EXPECT_EQ(v, want) << text;
  }
  for (const char* bad : {"", "h", "0x", "256", "0x100", "1FFh", "6 6", "+1",
                          "0x-1", "66x", "1e2"}) {
    int v = -1;
    EXPECT_FALSE(parse_vector(bad, &v)) << bad;
  }
}

}  // namespace
}  // namespace kelpo::service
