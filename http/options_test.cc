#include "http/options.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelpo::http {
namespace {

// The address as text and its port, for comparing.
std::string shown(const listen_address& a) {
  char host[64] = "";
  if (a.family == AF_INET6) {
    const auto* sa = reinterpret_cast<const sockaddr_in6*>(&a.addr);
    inet_ntop(AF_INET6, &sa->sin6_addr, host, sizeof host);
    return std::string("[") + host +
           "]:" + std::to_string(ntohs(sa->sin6_port));
  }
  const auto* sa = reinterpret_cast<const sockaddr_in*>(&a.addr);
  inet_ntop(AF_INET, &sa->sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(sa->sin_port));
}

TEST(parse_listen, addresses_and_whether_they_stay_on_this_machine) {
  const struct {
    const char* text;
    const char* address;  // nullptr: refused
    bool loopback;
  } cases[] = {
      {"127.0.0.1:8073", "127.0.0.1:8073", true},
      {"8073", "127.0.0.1:8073", true},
      {"localhost:8073", "127.0.0.1:8073", true},
      {"127.1.2.3:1", "127.1.2.3:1", true},
      {"0.0.0.0:8073", "0.0.0.0:8073", false},
      {"192.168.1.10:80", "192.168.1.10:80", false},
      {"[::1]:8073", "[::1]:8073", true},
      {"[::]:8073", "[::]:8073", false},
      {"127.0.0.1:0", "127.0.0.1:0", true},
      {"127.0.0.1:65535", "127.0.0.1:65535", true},
      {"127.0.0.1:65536", nullptr, false},
      {"127.0.0.1:", nullptr, false},
      {"127.0.0.1:-1", nullptr, false},
      {"127.0.0.1:80x", nullptr, false},
      {"", nullptr, false},
      {":8073", nullptr, false},
      {"example.org:8073", nullptr, false},
      {"localhost6:8073", nullptr, false},
      {"[localhost]:8073", nullptr, false},
      {"::1:8073", nullptr, false},
      {"[::1]8073", nullptr, false},
      {"[::1:8073", nullptr, false},
      {"256.0.0.1:80", nullptr, false},
      {"99999999999999999999", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    listen_address a;
    const bool ok = parse_listen(c.text, &a);
    ASSERT_EQ(ok, c.address != nullptr);
    if (!ok) continue;
    EXPECT_EQ(shown(a), c.address);
    EXPECT_EQ(a.loopback, c.loopback);
  }
}

TEST(parse_options, values_defaults_and_mistakes) {
  http_options o;
  std::string err;
  ASSERT_TRUE(parse_options({"--callbook", "cb.db"}, &o, &err)) << err;
  EXPECT_EQ(o.callbook, "cb.db");
  EXPECT_EQ(o.listen, "127.0.0.1:8073");
  EXPECT_EQ(o.user, "");
  ASSERT_TRUE(parse_options({"--callbook=cb.db", "--listen", "0.0.0.0:80",
                             "--user=kelpo", "--threads", "3",
                             "--max-connections", "10", "--idle-timeout=5",
                             "--header-timeout", "7", "--max-per-client=4"},
                            &o, &err))
      << err;
  EXPECT_EQ(o.listen, "0.0.0.0:80");
  EXPECT_EQ(o.user, "kelpo");
  EXPECT_EQ(o.threads, 3);
  EXPECT_EQ(o.max_connections, 10);
  EXPECT_EQ(o.idle_timeout, 5);
  EXPECT_EQ(o.header_timeout, 7);
  EXPECT_EQ(o.max_per_client, 4);
  ASSERT_TRUE(parse_options({"--help"}, &o, &err));
  EXPECT_TRUE(o.help);

  const struct {
    std::vector<std::string_view> args;
    const char* error_has;
  } bad[] = {
      {{}, "--callbook FILE is required"},
      {{"--callbook"}, "needs a value"},
      {{"--callbook", ""}, "bad value"},
      {{"--callbook", "cb.db", "--listen", "example.org:80"}, "--listen"},
      {{"--callbook", "cb.db", "--threads", "0"}, "1 to 256"},
      {{"--callbook", "cb.db", "--threads", "257"}, "1 to 256"},
      {{"--callbook", "cb.db", "--max-connections", "-1"}, "bad value"},
      {{"--callbook", "cb.db", "--idle-timeout", "x"}, "bad value"},
      {{"--callbook", "cb.db", "--header-timeout", "0"}, "1 to 86400"},
      {{"--callbook", "cb.db", "--max-per-client", "0"}, "1 to 1000000"},
      {{"--callbook", "cb.db", "--port", "80"}, "unknown option '--port'"},
      {{"--callbook", "cb.db", "extra"}, "unknown option 'extra'"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.error_has);
    err.clear();
    EXPECT_FALSE(parse_options(c.args, &o, &err));
    EXPECT_NE(err.find(c.error_has), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace kelpo::http
