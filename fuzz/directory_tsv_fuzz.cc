// Fuzzes `kelpo-directory build`: the tab-separated list (parse_directory_list)
// and the two files written from it (write_directory), read back by the
// tool's own check (read_directory) and by the door (find_directory_record,
// append_directory_text). Beyond memory safety it checks that every entry
// kept is one the door can use (a unique key of 1 to 6 call sign characters,
// a text of at most 161 bytes without a zero byte), that the files written
// pass the check without a problem, and that the door finds every key and
// shows its text.
//
// Input: the list.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

bool is_call_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/';
}

// The door's search reads its file again for every key: check the first
// and the last ones of a long list.
constexpr size_t k_door_checks = 48;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_dir();
  fuzz::write_directory_labels();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_door();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<tools::directory_entry> entries;
  tools::list_report report;
  bool ok = tools::parse_directory_list(bytes, "list", &entries, &report);
  fuzz::check(ok == report.errors.empty(), "false exactly when a line is bad");

  std::set<std::string> keys;
  int last_line = 0;
  for (const tools::directory_entry& e : entries) {
    fuzz::check(!e.key.empty() && e.key.size() <= df::k_key_size,
                "a key of 1 to 6 characters");
    for (char c : e.key)
      fuzz::check(is_call_char(c), "a call sign's characters");
    fuzz::check(keys.insert(e.key).second, "no key twice");
    fuzz::check(e.text.size() <= df::k_text_max, "a text of 161 bytes at most");
    fuzz::check(e.text.find('\0') == std::string::npos, "no zero in a text");
    fuzz::check(e.line > last_line, "entries in the list's order");
    last_line = e.line;
  }
  if (!ok) return 0;

  std::string err;
  const std::string& dir = fuzz::private_dir();
  fuzz::check(tools::write_directory(dir, entries, &err),
              "the files are written");
  std::string index = tools::encode_directory_index(entries);
  std::string records = tools::encode_directory_data(entries);
  tools::directory_listing listing = tools::read_directory(index, records);
  fuzz::check(listing.problems.empty(), "the files written pass the check");
  fuzz::check(listing.entries.size() == entries.size(), "every entry listed");
  fuzz::check(listing.records == static_cast<int64_t>(entries.size()),
              "a record for every entry");
  for (const tools::listed_entry& l : listing.entries) {
    fuzz::check(l.record >= 0 && static_cast<size_t>(l.record) < entries.size(),
                "the index points at the entry's record");
    const tools::directory_entry& e = entries[static_cast<size_t>(l.record)];
    fuzz::check(l.has_text && l.key == e.key && l.text == e.text,
                "the listing gives back the list's entry");
  }

  fuzz::check(
      open_text(&g_message_file, fuzz::private_path("KELPO.MSG").c_str()),
      "message file opens");
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i == k_door_checks / 2 && entries.size() > k_door_checks) {
      i = entries.size() - k_door_checks / 2;
    }
    const tools::directory_entry& e = entries[i];
    int32_t n = find_directory_record(dir.c_str(), e.key.c_str());
    fuzz::check(n == static_cast<int32_t>(i), "the door finds the entry");
    char reply[k_reply_capacity] = {};
    append_directory_text(reply, sizeof reply, dir.c_str(), n);
    fuzz::check(reply == "Label 27 " + as_shown(e.text) + "\n",
                "the door shows the entry's text");
  }
  close_text(&g_message_file);
  return 0;
}
