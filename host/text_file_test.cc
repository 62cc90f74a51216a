#include "host/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace kelpo {
namespace {

std::vector<std::string> pieces(const std::string& path, size_t max) {
  text_file f;
  EXPECT_TRUE(open_text(&f, path.c_str()));
  std::vector<std::string> out;
  char buf[300];
  while (read_piece(&f, buf, max)) out.push_back(buf);
  close_text(&f);
  return out;
}

TEST(text_file, read_piece_in_text_mode) {
  testing::temp_dir dir;
  using v = std::vector<std::string>;
  const struct {
    std::string bytes;
    size_t max;
    v expected;
  } cases[] = {
      {"a\nb\n", 80, {"a\n", "b\n"}},
      {"a\r\nb\r\n", 80, {"a\n", "b\n"}},
      {"a\rb\r\r\n", 80, {"a\rb\r\n"}},    // a lone CR stays
      {"last", 80, {"last"}},              // no newline at the end
      {"abcdef\n", 3, {"abc", "def", "\n"}},
      {"abc\n", 3, {"abc", "\n"}},
      {"ab\x1a" "cd\n", 80, {"ab"}},       // Ctrl-Z ends the file
      {"\x1a", 80, {}},
      {"", 80, {}},
      {"x\r", 80, {"x\r"}},
      {std::string("a\0b\n", 4), 80, {"a"}},  // a zero byte ends the text
  };
  for (const auto& c : cases) {
    std::string path = dir.write("f", c.bytes);
    EXPECT_EQ(pieces(path, c.max), c.expected) << "'" << c.bytes << "'";
  }
}

TEST(text_file, rewind_and_large_files) {
  testing::temp_dir dir;
  // Larger than the buffer, with a CR LF across its edge.
  std::string big(8191, 'x');
  big += "\r\n";
  big += std::string(9000, 'y') + "\n";
  std::string path = dir.write("big", big);
  text_file f;
  ASSERT_TRUE(open_text(&f, path.c_str()));
  for (int round = 0; round < 2; ++round) {
    std::string all;
    char buf[256];
    while (read_piece(&f, buf, 255)) all += buf;
    EXPECT_EQ(all, std::string(8191, 'x') + "\n" + std::string(9000, 'y') + "\n");
    rewind_text(&f);
  }
  close_text(&f);
  // A destination is left alone when nothing is left.
  path = dir.write("small", "one\n");
  ASSERT_TRUE(open_text(&f, path.c_str()));
  char buf[16];
  ASSERT_TRUE(read_piece(&f, buf, 10));
  strcpy(buf, "kept");
  EXPECT_FALSE(read_piece(&f, buf, 10));
  EXPECT_STREQ(buf, "kept");
  rewind_text(&f);
  EXPECT_TRUE(read_piece(&f, buf, 10));
  EXPECT_STREQ(buf, "one\n");
  close_text(&f);
}

TEST(text_file, binary_records) {
  testing::temp_dir dir;
  std::string path = dir.write("bin", "0123456789");
  int64_t size = -1;
  int fd = open_binary(path.c_str(), &size);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(size, 10);
  char rec[4];
  EXPECT_TRUE(read_record(fd, 6, rec, 4));
  EXPECT_EQ(std::string(rec, 4), "6789");
  EXPECT_FALSE(read_record(fd, 7, rec, 4));
  EXPECT_FALSE(read_record(fd, -4, rec, 4));
  EXPECT_FALSE(read_record(fd, INT64_MAX - 2, rec, 4));
  close_binary(fd);
  EXPECT_LT(open_binary(dir.path().c_str()), 0);  // a folder is no file
  EXPECT_LT(open_binary((dir.path() + "/none").c_str()), 0);
}

// Only a regular file opens, and opening never waits: a pipe with no writer
// would block an ordinary open for good, and a device would be read for
// ever.
TEST(text_file, only_regular_files_open) {
  testing::temp_dir dir;
  std::string file = dir.write("file", "text\n");
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(symlink(file.c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink(fifo.c_str(), dir.file("fifo-link").c_str()), 0);
  const struct {
    std::string path;
    bool opens;
  } cases[] = {
      {file, true},
      {dir.file("link"), true},
      {dir.file("FILE"), true},
      {fifo, false},
      {dir.file("fifo-link"), false},
      {"/dev/zero", false},
      {"/dev/null", false},
      {"/dev/tty", false},
      {dir.path(), false},
      {dir.file("none"), false},
  };
  for (const auto& c : cases) {
    text_file f;
    EXPECT_EQ(open_text(&f, c.path.c_str()), c.opens) << c.path;
    close_text(&f);
    int fd = open_binary(c.path.c_str());
    EXPECT_EQ(fd >= 0, c.opens) << c.path;
    close_binary(fd);
  }
}

}  // namespace
}  // namespace kelpo
