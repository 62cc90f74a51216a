// Fuzzes `kelpo-directory list` and the board check's look at the local
// directory: read_directory over an index and a data file from the input,
// compared with what the door makes of the same files. Beyond memory safety
// it checks that every entry of the index is listed with the record the door
// shows for it, and that when the check names no problem the door finds
// every key listed (and, for the input's key, the entry the listing gives).
//
// Input: the key, a line feed, the index's length in bytes as two
// little-endian bytes, the index WP_SYS.NDX, then the data file WP.SYS (the
// layout of the `directory` target's input).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "config/configuration.h"
#include "config/run_context.h"
#include "config/text_helpers.h"
#include "fuzz/fuzz_support.h"
#include "messages/message_file.h"
#include "host/text_file.h"
#include "lookup/directory.h"
#include "tools/directory_file.h"
#include "tools/directory_format.h"

using namespace kelpo;

namespace {

// A directory text as the door shows it: its control bytes as '?'.
std::string as_shown(std::string text) {
  mask_control_bytes(text.data());
  return text;
}

namespace df = directory_format;

// The door reads its files again for every entry: check the first and the
// last ones of a long index.
constexpr size_t k_door_checks = 48;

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

  tools::directory_listing listing = tools::read_directory(index, records);
  fuzz::check(listing.entries.size() == index.size() / df::k_entry_size,
              "every whole entry listed");
  fuzz::check(listing.records ==
                  static_cast<int64_t>(records.size() / df::k_record_size),
              "whole records counted");
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const tools::listed_entry& e = listing.entries[i];
    fuzz::check(
        e.key.size() <= df::k_key_size && e.key.find('\0') == std::string::npos,
        "a key of 6 bytes at most, without its padding");
    fuzz::check(e.has_text == (e.record >= 0 && e.record < listing.records),
                "a text exactly for a record in the file");
    fuzz::check(e.text.size() <= df::k_text_capacity &&
                    e.text.find('\0') == std::string::npos,
                "a text of its record's 162 bytes at most");
    fuzz::check(e.has_text || e.text.empty(), "no text without a record");
    if (listing.problems.empty() && i > 0) {
      fuzz::check(listing.entries[i - 1].key < e.key,
                  "a sound index is in ascending order");
    }
  }

  fuzz::write_file(k_directory_index_name, index);
  fuzz::write_file(k_directory_data_name, records);
  fuzz::check(
      open_text(&g_message_file, fuzz::private_path("KELPO.MSG").c_str()),
      "message file opens");
  const char* dir = fuzz::private_dir().c_str();
  const size_t count = listing.entries.size();
  for (size_t i = 0; i < count; ++i) {
    if (i == k_door_checks / 2 && count > k_door_checks) {
      i = count - k_door_checks / 2;
    }
    const tools::listed_entry& e = listing.entries[i];
    char reply[k_reply_capacity] = {};
    append_directory_text(reply, sizeof reply, dir, e.record);
    if (e.has_text) {
      fuzz::check(reply == "Label 27 " + as_shown(e.text) + "\n",
                  "the listed text is the one the door shows");
    } else {
      fuzz::check(reply[0] == '\0', "the door shows nothing either");
    }
    if (listing.problems.empty()) {
      fuzz::check(find_directory_record(dir, e.key.c_str()) == e.record,
                  "the door finds every key of a sound index");
    }
  }
  if (listing.problems.empty()) {
    // The door's search key: its first 6 characters, trimmed. A sound index
    // holds no blank at either end of a key, so one that does matches none.
    key = key.substr(0, std::min(key.find('\0'), df::k_key_size));
    int32_t found = find_directory_record(dir, key.c_str());
    int32_t listed = -1;
    for (const tools::listed_entry& e : listing.entries) {
      if (e.key == key) listed = e.record;
    }
    if (listed != -1) {
      fuzz::check(found == listed, "the door finds the key the listing holds");
    }
  }
  close_text(&g_message_file);
  return 0;
}
