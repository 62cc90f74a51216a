// Fuzzes the local directory: the index search (find_directory_record) and
// the record text (append_directory_text) over an index and a data file from
// the input, and the same data file as the packet mailbox's white pages
// (find_white_pages_home, append_white_pages_text). Beyond memory safety
// it checks the search's answer: always a
// number of an entry whose key matches, and, when the index is sorted as it
// should be, found whenever such an entry exists.
//
// Input: the key, a line feed, the index's length in bytes as two
// little-endian bytes, the index WP_SYS.NDX, then the data file WP.SYS.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "config/configuration.h"
#include "config/text_helpers.h"
#include "config/run_context.h"
#include "fuzz/fuzz_support.h"
#include "messages/message_file.h"
#include "host/text_file.h"
#include "lookup/directory.h"

using namespace kelpo;

namespace {

int32_t entry_number(std::string_view index, size_t i) {
  const unsigned char* p =
      reinterpret_cast<const unsigned char*>(index.data()) +
      i * k_index_entry_size + k_index_key_size;
  return static_cast<int32_t>(
      static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
      static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

const char* entry_key(std::string_view index, size_t i) {
  return index.data() + i * k_index_entry_size;
}

void check_search(std::string_view index, const std::string& key,
                  int32_t found) {
  // The key as the search takes it: its first 6 characters, trimmed.
  char search[k_index_key_size + 1] = {};
  append_bytes(search, sizeof search, key.c_str(),
               strnlen(key.c_str(), k_index_key_size));
  trim_blanks(search);

  size_t count = index.size() / k_index_entry_size;
  bool sorted = true, matched = false, found_matches = false;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && std::memcmp(entry_key(index, i - 1), entry_key(index, i),
                             k_index_key_size) > 0) {
      sorted = false;
    }
    if (compare_prefix(search, entry_key(index, i), k_index_key_size) == 0) {
      matched = true;
      if (entry_number(index, i) == found) found_matches = true;
    }
  }
  if (found != -1 || matched) {
    // -1 is also an entry's number; then it cannot be told from "none".
    bool minus_one_entry = false;
    for (size_t i = 0; i < count; ++i) {
      if (compare_prefix(search, entry_key(index, i), k_index_key_size) == 0 &&
          entry_number(index, i) == -1) {
        minus_one_entry = true;
      }
    }
    if (found != -1) {
      fuzz::check(found_matches, "the number found is a matching entry's");
    } else if (sorted && !minus_one_entry) {
      fuzz::fail("a sorted index holds the key but the search missed it");
    }
  }
}

// Whether `text` holds no byte that could drive the caller's terminal:
// none of 01-1F hex or 7F hex but the line feeds the door ends lines with.
bool no_control_byte(const char* text) {
  for (; *text != '\0'; ++text) {
    const unsigned char c = static_cast<unsigned char>(*text);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_dir();
  fuzz::write_directory_labels();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_door();
  std::string key;
  std::string_view index, records;
  fuzz::split_directory_input(data, size, &key, &index, &records);
  fuzz::write_file(k_directory_index_name, index);
  fuzz::write_file(k_directory_data_name, records);
  fuzz::check(
      open_text(&g_message_file, fuzz::private_path("KELPO.MSG").c_str()),
      "message file opens");

  const char* dir = fuzz::private_dir().c_str();
  int32_t n = find_directory_record(dir, key.c_str());
  check_search(index, key, n);

  char reply[k_reply_capacity] = {};
  for (int32_t record : {n, 0, 1, -1, INT32_MAX, INT32_MIN}) {
    append_directory_text(reply, sizeof reply, dir, record);
    fuzz::check(fuzz::ended_within(reply, sizeof reply), "reply ended");
  }
  fuzz::check(no_control_byte(reply), "a directory note holds no control byte");
  char small[24] = {};
  append_directory_text(small, sizeof small, dir, 0);
  fuzz::check(fuzz::ended_within(small, sizeof small), "small reply ended");

  // The same data file read as the packet mailbox's white pages, keyed by
  // the call inside each record.
  int64_t length = 0;
  int fd =
      open_binary(fuzz::private_path(k_directory_data_name).c_str(), &length);
  fuzz::check(fd >= 0, "data file opens");
  char home[k_white_pages_home_size];
  if (find_white_pages_home(fd, length, key.c_str(), home, sizeof home)) {
    fuzz::check(fuzz::ended_within(home, sizeof home) && home[0] != '\0',
                "a home mailbox address is a text");
  }
  char white[k_reply_capacity] = {};
  append_white_pages_text(white, sizeof white, fd, length, key.c_str());
  fuzz::check(fuzz::ended_within(white, sizeof white),
              "white pages reply ended");
  fuzz::check(no_control_byte(white),
              "a home mailbox address holds no control byte");
  close_binary(fd);

  close_text(&g_message_file);
  return 0;
}
