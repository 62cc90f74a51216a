#include "host/output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

namespace kelpo {
namespace {

// Runs `body` with standard output going to a pipe and returns what it
// wrote.
template <typename F>
std::string captured(F body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  int saved = dup(1);
  dup2(fds[1], 1);
  close(fds[1]);
  body();
  output_flush();
  dup2(saved, 1);
  close(saved);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}

TEST(output, newlines_go_out_as_cr_lf) {
  EXPECT_EQ(captured([] {
              output_text("a\nb\r\n");
              output_bytes("c\0d\n", 4);
            }),
            std::string("a\r\nb\r\r\nc\0d\r\n", 12));
  // More than the buffer holds arrives whole and in order.
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + "\n";
  std::string expected;
  for (char c : big) {
    if (c == '\n') expected += '\r';
    expected += c;
  }
  EXPECT_EQ(captured([&] { output_text(big.c_str()); }), expected);
}

// A board that hung up: the door's writes fail, and the turn still ends
// with the status it would have had instead of dying of SIGPIPE.
TEST(output, a_closed_board_costs_the_output_not_the_status) {
  for (int status : {0, 1, 2}) {
    EXPECT_EXIT(
        {
          int fds[2];
          if (pipe(fds) != 0) _exit(99);
          close(fds[0]);
          dup2(fds[1], 1);
          std::string big(40000, 'x');
          output_text(big.c_str());  // fails while the turn goes on
          output_text("the end\n");
          exit_process(status);
        },
        ::testing::ExitedWithCode(status), "");
  }
}

TEST(output, fail_file_prints_and_ends_with_status_0) {
  testing::temp_dir dir;
  std::string path = dir.file("out");
  EXPECT_EXIT(
      {
        FILE* f = freopen(path.c_str(), "w", stdout);
        if (!f) _exit(99);
        output_text("before ");
        fail_file("Cannot open ", "A$B", "\n", 2);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(testing::read_file(path),
            "before Cannot open A$B\r\nCannot open A$B\r\n");
}

}  // namespace
}  // namespace kelpo
