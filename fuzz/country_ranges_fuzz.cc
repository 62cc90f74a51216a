// Fuzzes the country ranges file: find_country with a key from the input,
// appending to an empty text, to one with little room, and to one with none;
// and checks its answer against a plain reading of the file piece by piece,
// which the search's walk over the held buffer must equal.
//
// Input: the key, a line feed, then the file `countrys`.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "config/run_context.h"
#include "config/text_helpers.h"
#include "fuzz/fuzz_support.h"
#include "host/text_file.h"
#include "lookup/reply_record.h"
#include "lookup/country_ranges.h"

using namespace kelpo;

namespace {

// The search as the file's format reads: pieces of k_country_piece
// characters, each cut at its newline; "-" when no line holds the key.
std::string plain_search(const char* path, const char* key) {
  static text_file file;
  if (!open_text(&file, path)) return "-";
  char line[k_country_piece + 1];
  std::string found = "-";
  while (read_piece(&file, line, k_country_piece)) {
    cut_at_newlines(line);
    size_t len = std::strlen(line);
    if (len < 12 || line[5] != ' ' || line[11] != ' ') break;
    char low[6], high[6];
    std::memcpy(low, line, 5);
    low[5] = '\0';
    trim_blanks(low);
    std::memcpy(high, line + 6, 5);
    high[5] = '\0';
    trim_blanks(high);
    if (compare_prefix(low, key, std::strlen(low)) > 0) continue;
    if (compare_prefix(high, key, std::strlen(high)) < 0) continue;
    found.assign(line + 12, strnlen(line + 12, k_country_name_length));
    break;
  }
  close_text(&file);
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_door();
  std::string key;
  std::string_view file =
      fuzz::take_line({reinterpret_cast<const char*>(data), size}, &key);
  fuzz::write_file(k_country_file_name, file);
  std::strcpy(g_run.config.cdrom_path, (fuzz::private_dir() + "/").c_str());
  // The door's key never holds more than its buffer.
  if (key.size() >= k_lookup_key_capacity)
    key.resize(k_lookup_key_capacity - 1);

  char name[k_reply_capacity] = {};
  bool found = find_country(key.c_str(), name, sizeof name);
  fuzz::check(fuzz::ended_within(name, sizeof name), "name ended");
  fuzz::check(std::strlen(name) <= k_country_name_length,
              "at most 50 characters of the name");
  fuzz::check(found || name[0] == '\0', "nothing appended when not found");
  const std::string plain = plain_search(
      fuzz::private_path(k_country_file_name).c_str(), key.c_str());
  fuzz::check(found ? plain == name : plain == "-",
              "the same answer as a reading piece by piece");

  char small[8] = "abc";
  bool again = find_country(key.c_str(), small, sizeof small);
  fuzz::check(again == found, "the same answer twice");
  fuzz::check(fuzz::ended_within(small, sizeof small), "small text ended");
  fuzz::check(std::strncmp(small, "abc", 3) == 0, "appending keeps the text");

  char full[4] = "abc";
  find_country(key.c_str(), full, sizeof full);
  fuzz::check(std::strcmp(full, "abc") == 0, "a full text stays as it was");

  // The same lines after others that fill most of the search's first read
  // window, so that they lie across its end: the answer is the same as a
  // reading piece by piece of that file.
  // Lines that hold no key of the search's (their ends are above any
  // text but one of bytes FF), the last of them as long as the rest needs.
  const std::string ends = "\xff\xff\xff\xff\xff \xff\xff\xff\xff\xff ";
  const size_t before = k_text_window - (size % 61);
  std::string padded;
  while (before - padded.size() >= 2 * 33) padded += ends + "padding" + std::string(13, 'p') + "\n";
  padded += ends + std::string(before - padded.size() - ends.size() - 1, 'p') + "\n";
  padded.append(file);
  fuzz::write_file(k_country_file_name, padded);
  char across[k_reply_capacity] = {};
  found = find_country(key.c_str(), across, sizeof across);
  const std::string plain_across = plain_search(
      fuzz::private_path(k_country_file_name).c_str(), key.c_str());
  fuzz::check(found ? plain_across == across : plain_across == "-",
              "the same answer across a window's end");
  return 0;
}
