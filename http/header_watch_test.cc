#include "http/header_watch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/log_line.h"

namespace kelpo::http {
namespace {

// Whether the server end of the pair has been shut down, as the client
// sees it: the end of the stream, without waiting.
bool shut(int client) {
  char c;
  return ::recv(client, &c, 1, MSG_DONTWAIT) == 0;
}

TEST(header_watch, shuts_a_connection_past_its_deadline_once) {
  std::vector<std::string> log;
  header_watch w(15, [&log](const std::string& line) { log.push_back(line); });
  int a[2], b[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
  const int64_t t0 = common::monotonic_ms();
  header_watch::entry* ea = w.opened(a[0], "192.0.2.1");
  header_watch::entry* eb = w.opened(b[0], "192.0.2.2");
  // Its headers came whole: no deadline while it is answered.
  w.headers_done(eb);
  EXPECT_EQ(w.sweep(t0 + 14'000), 0);
  EXPECT_FALSE(shut(a[1]));
  EXPECT_EQ(w.sweep(t0 + 16'000), 1);
  EXPECT_TRUE(shut(a[1]));
  EXPECT_FALSE(shut(b[1]));
  EXPECT_EQ(w.sweep(t0 + 17'000), 0);  // once
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0],
            "closed 1 connection whose request did not come whole within 15 "
            "s (the last from 192.0.2.1)");
  // After its answer the next request has its own deadline.
  w.answered(eb);
  const int64_t t1 = common::monotonic_ms();
  EXPECT_EQ(w.sweep(t1 + 14'000), 0);
  EXPECT_EQ(w.sweep(t1 + 16'000), 1);
  EXPECT_TRUE(shut(b[1]));
  // Within the minute, counted but not logged; logged after it.
  EXPECT_EQ(log.size(), 1u);
  w.sweep(t0 + 16'000 + 60'000);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1],
            "closed 1 connection whose request did not come whole within 15 "
            "s (the last from 192.0.2.2)");
  // Closed by the library: no longer watched, its socket never touched.
  w.closed(ea);
  w.closed(eb);
  EXPECT_EQ(w.watched(), 0u);
  for (int fd : {a[0], a[1], b[0], b[1]}) ::close(fd);
}

}  // namespace
}  // namespace kelpo::http
