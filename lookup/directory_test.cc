#include "lookup/directory.h"
#include "messages/message_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "host/text_file.h"
#include "testing/board_fixture.h"

namespace kelpo {
namespace {

// Writes an index of `calls`, record numbers 10, 11, ...
void write_index(const testing::board& b, const std::vector<std::string>& calls) {
  std::vector<std::pair<std::string, int>> index;
  for (size_t i = 0; i < calls.size(); ++i) index.push_back({calls[i], 10 + static_cast<int>(i)});
  b.directory(index, {});
}

TEST(directory, binary_search_finds_every_key_and_no_other) {
  std::vector<std::vector<std::string>> indexes = {
      {"Q1ABC"},
      {"Q1ABC", "Q2XYZ"},
      {"Q1ABC", "Q1ABD", "Q2XYZ", "Q8ZZ", "QK4MRX"},
      {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M"},
  };
  // Too large to be read whole (a small index is): searched entry by entry.
  std::vector<std::string> large;
  for (int i = 0; i < 500; ++i)
    large.push_back(std::string("Q").append(std::to_string(1000 + i)));
  indexes.push_back(large);
  for (const auto& calls : indexes) {
    testing::board b;
    write_index(b, calls);
    std::string dir = b.dir.path();
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(find_directory_record(dir.c_str(), calls[i].c_str()), 10 + static_cast<int>(i))
          << calls[i] << " in an index of " << calls.size();
      // Absent keys just below, just above, and between neighbours.
      for (const std::string& absent :
           {calls[i] + "0", calls[i].substr(0, calls[i].size() - 1), std::string("0"),
            std::string("ZZZZZZ"), calls[i] + "\x7f"}) {
        bool present = false;
        for (const std::string& c : calls) present |= c == absent.substr(0, 6);
        if (present) continue;
        EXPECT_EQ(find_directory_record(dir.c_str(), absent.c_str()), -1)
            << absent << " in an index of " << calls.size();
      }
    }
  }
}

// The search as written for the index's format, over the entries in memory:
// the record number it finds for `key`, or -1.
int reference_search(const std::vector<std::string>& calls, const std::string& key) {
  int64_t lo = 0, hi = static_cast<int64_t>(calls.size()), probe = hi / 2;
  bool tried_low = false, last_probe = false;
  for (;;) {
    if (probe >= static_cast<int64_t>(calls.size())) return -1;
    const std::string& entry = calls[static_cast<size_t>(probe)];
    const int cmp = key.compare(0, 6, entry, 0, 6);
    if (cmp == 0) return 10 + static_cast<int>(probe);
    if (last_probe) return -1;
    (cmp < 0 ? hi : lo) = probe;
    const int64_t span = hi - lo;
    if (span < 1) return -1;
    if (span > 1) {
      probe = lo + span / 2;
    } else if (!tried_low) {
      probe = lo;
      tried_low = true;
    } else {
      probe = hi;
      last_probe = true;
    }
  }
}

// An index far larger than the window its last probes are read into, with
// keys given several times: the entry found is the one a search probe by
// probe finds, for every key and for keys between them.
TEST(directory, large_index_finds_what_each_probe_would) {
  std::vector<std::string> calls;
  for (int i = 0; calls.size() < 6000; ++i) {
    const std::string call = "Q" + std::to_string(10000 + 7 * i);
    for (int k = 0; k <= i % 3; ++k) calls.push_back(call);
  }
  testing::board b;
  write_index(b, calls);
  const std::string dir = b.dir.path();
  for (size_t i = 0; i < calls.size(); i += 7) {
    const std::string between = "Q" + std::to_string(std::stoi(calls[i].substr(1)) + 3);
    for (const std::string& key : {calls[i], between}) {
      EXPECT_EQ(find_directory_record(dir.c_str(), key.c_str()), reference_search(calls, key))
          << key;
    }
  }
  EXPECT_EQ(find_directory_record(dir.c_str(), calls.front().c_str()), 10);
  EXPECT_EQ(find_directory_record(dir.c_str(), calls.back().c_str()),
            reference_search(calls, calls.back()));
}

TEST(directory, search_key_is_six_characters_trimmed) {
  testing::board b;
  write_index(b, {"Q1AWXY", "Q2"});
  std::string dir = b.dir.path();
  EXPECT_EQ(find_directory_record(dir.c_str(), "Q1AWXYZ"), 10);
  EXPECT_EQ(find_directory_record(dir.c_str(), " Q2   "), 11);
  EXPECT_EQ(find_directory_record(dir.c_str(), ""), -1);
}

TEST(directory, empty_and_odd_sized_indexes) {
  testing::board b;
  b.write("WP_SYS.NDX", "");
  EXPECT_EQ(find_directory_record(b.dir.path().c_str(), "Q1ABC"), -1);
  // A trailing part entry is not counted.
  b.write("WP_SYS.NDX", std::string("Q1ABC\0\x05\0\0\0Q2", 12));
  EXPECT_EQ(find_directory_record(b.dir.path().c_str(), "Q1ABC"), 5);
  EXPECT_EQ(find_directory_record(b.dir.path().c_str(), "Q2"), -1);
}

TEST(directory, text_of_a_record) {
  testing::board b;
  b.directory({}, {"zero", std::string(170, 't')});
  ASSERT_TRUE(open_text(&g_message_file, b.dir.file("MSG.TXT").c_str()));
  char reply[512] = "";
  std::string dir = b.dir.path();
  append_directory_text(reply, sizeof reply, dir.c_str(), 0);
  append_directory_text(reply, sizeof reply, dir.c_str(), 2);   // beyond the end
  append_directory_text(reply, sizeof reply, dir.c_str(), -5);  // before the start
  append_directory_text(reply, sizeof reply, dir.c_str(), 1);   // no end mark
  EXPECT_EQ(std::string(reply), "Dir zero\nDir " + std::string(162, 't') + "\n");
  close_text(&g_message_file);
}

// The home mailbox of `key` in a white pages file of these bytes, or
// "<none>".
std::string home_of(const testing::board& b, const std::string& bytes, const char* key) {
  b.write("wp.sys", bytes);
  int64_t length = 0;
  int fd = open_binary(b.dir.file("wp.sys").c_str(), &length);
  EXPECT_GE(fd, 0);
  char home[k_white_pages_home_size];
  bool found = find_white_pages_home(fd, length, key, home, sizeof home);
  close_binary(fd);
  return found ? std::string(home) : "<none>";
}

TEST(directory, white_pages_find_the_call_inside_each_record) {
  testing::board b;
  for (size_t size : {k_white_pages_record_64, k_white_pages_record_32}) {
    std::string wp = testing::white_pages_record("Q1AB", "Al", "Q8BBS", size) +
                     testing::white_pages_record("Q1ABC", "Ann", "Q0BBS.#BRF.QQ.NA", size) +
                     testing::white_pages_record("Q1ABCD", "Di", "Q9BBS", size) +
                     testing::white_pages_record("Q2NO", "No", "", size);
    const struct {
      const char* key;
      const char* home;
    } cases[] = {
        {"Q1ABC", "Q0BBS.#BRF.QQ.NA"}, {"q1abc", "Q0BBS.#BRF.QQ.NA"},
        {" Q1ABC ", "Q0BBS.#BRF.QQ.NA"}, {"Q1AB", "Q8BBS"}, {"Q1ABCD", "Q9BBS"},
        {"Q1A", "<none>"},             {"Q1ABCDE", "<none>"}, {"", "<none>"},
        {"Q2NO", "<none>"},  // no home mailbox
        {"Q0BBS", "<none>"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(home_of(b, wp, c.key), c.home) << c.key << ", records of " << size;
    }
    // The record holding the key counts only when it is whole. (A part
    // file whose size is whole records of the other size only is read with
    // that size: the mailbox writes whole records.)
    const size_t other = size == k_white_pages_record_64 ? k_white_pages_record_32
                                                         : k_white_pages_record_64;
    for (size_t cut = 0; cut <= 2 * size; ++cut) {
      if ((size + cut) % other == 0) continue;
      std::string part = wp.substr(0, size + cut);
      bool whole = cut >= size;
      EXPECT_EQ(home_of(b, part, "Q1ABC"), whole ? "Q0BBS.#BRF.QQ.NA" : "<none>")
          << "cut at " << size + cut << ", records of " << size;
    }
  }
  // The home mailbox's field as it stands: the call, then the route after
  // its zero byte, within 40 bytes.
  const struct {
    std::string field;
    std::string home;
  } fields[] = {
      {std::string("Q0BBS\0#BRF.QQ.NA\0", 17), "Q0BBS.#BRF.QQ.NA"},
      {std::string("Q0BBS\0\0#OLD", 11), "Q0BBS"},
      {std::string("Q0BBS", 5), "Q0BBS"},
      {std::string("\0#BRF", 5), "<none>"},
      {std::string(41, 'H'), std::string(40, 'H')},
      {std::string(39, 'H') + '\0' + "R", std::string(39, 'H')},
      {std::string(20, 'H') + '\0' + std::string(20, 'R'),
       std::string(20, 'H') + "." + std::string(19, 'R')},
  };
  for (const auto& f : fields) {
    std::string record = testing::white_pages_record("Q1ABC", "Ann", "", 202);
    record.replace(40, f.field.size(), f.field);
    EXPECT_EQ(home_of(b, record, "Q1ABC"), f.home) << f.home;
  }
}

// A note of the directory, or a home mailbox of the white pages, holding
// control bytes reaches the caller with them as '?', as callbook texts do.
TEST(directory, notes_carry_no_control_byte) {
  testing::board b;
  b.directory({}, {"Red \x1b[31mnote\x07 caf\x82"});
  ASSERT_TRUE(open_text(&g_message_file, b.dir.file("MSG.TXT").c_str()));
  char reply[512] = "";
  std::string dir = b.dir.path();
  append_directory_text(reply, sizeof reply, dir.c_str(), 0);
  EXPECT_EQ(std::string(reply), "Dir Red ?[31mnote? caf\x82\n");
  close_text(&g_message_file);
  EXPECT_EQ(home_of(b,
                    testing::white_pages_record("Q1ABC", "Ann",
                                                "Q0\x1b]0;pwn\x07.#BRF", 202),
                    "Q1ABC"),
            "Q0?]0;pwn?.#BRF");
}

// A white pages file past the bound (sparse here, as a damaged one may be)
// is read only that far: a key beyond it gets no address.
TEST(directory, white_pages_are_read_as_far_as_the_bound) {
  testing::board b;
  const size_t size = k_white_pages_record_64;
  const int64_t last_inside = k_white_pages_scan_limit / size - 1;
  const std::string path = b.dir.file("wp.sys");
  b.write("wp.sys", testing::white_pages_record("Q1AB", "Al", "Q8BBS", size));
  {
    FILE* f = std::fopen(path.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    const std::string inside =
        testing::white_pages_record("Q1IN", "In", "Q0BBS", size);
    const std::string beyond =
        testing::white_pages_record("Q1OUT", "Out", "Q9BBS", size);
    ASSERT_EQ(fseeko(f, last_inside * static_cast<off_t>(size), SEEK_SET), 0);
    std::fwrite(inside.data(), 1, inside.size(), f);
    std::fwrite(beyond.data(), 1, beyond.size(), f);
    std::fclose(f);
  }
  // Eight gigabytes of zeros after them, read not at all.
  ASSERT_EQ(truncate(path.c_str(), off_t{8} << 30), 0);
  int64_t length = 0;
  const int fd = open_binary(path.c_str(), &length);
  ASSERT_GE(fd, 0);
  char home[k_white_pages_home_size];
  EXPECT_TRUE(find_white_pages_home(fd, length, "Q1IN", home, sizeof home));
  EXPECT_STREQ(home, "Q0BBS");
  EXPECT_FALSE(find_white_pages_home(fd, length, "Q1OUT", home, sizeof home));
  EXPECT_FALSE(find_white_pages_home(fd, length, "Q1NONE", home, sizeof home));
  close_binary(fd);
}

TEST(directory, white_pages_record_size_by_size_and_records) {
  // 101 records of 194 bytes are 97 of 202: the records tell them apart,
  // and so they do for a file being written, whose size fits neither.
  for (size_t size : {k_white_pages_record_64, k_white_pages_record_32}) {
    std::string wp;
    while (wp.size() < k_white_pages_head_size) {
      wp += testing::white_pages_record(
          std::string("Q").append(std::to_string(wp.size() % 97)) + "AB", "X",
          "Q0BBS", size);
    }
    wp.resize(k_white_pages_head_size);
    const auto* head = reinterpret_cast<const unsigned char*>(wp.data());
    EXPECT_EQ(white_pages_record_size(head, wp.size(), static_cast<int64_t>(wp.size())), size);
    EXPECT_EQ(white_pages_record_size(head, wp.size() - 5, static_cast<int64_t>(wp.size()) - 5),
              size);
    // The size alone decides when it fits one record size only.
    EXPECT_EQ(white_pages_record_size(head, 0, static_cast<int64_t>(size) * 3), size);
  }
  // Nothing tells: the 64-bit build's size.
  EXPECT_EQ(white_pages_record_size(nullptr, 0, 0), k_white_pages_record_64);
}

}  // namespace
}  // namespace kelpo
