// Fuzzes the sysop tools' reading of the board's system file
// (read_system_file and the texts it gives) and of the caller file INF.SYS
// (decode_caller_record), against the door's (read_system_file,
// read_caller_record); and the one-caller board's copy of the system file
// (with_caller_dir), read back by both. Beyond memory safety it checks that
// the tools see the texts the door sees, record by record for the caller
// file (its control bytes shown as '?'), that only the mailbox's
// configuration is read by key, and that the copy changes the caller file's
// folder and nothing else the door reads.
//
// Input: the system file. It is read in text mode, which ends at its first
// 1A hex byte; the bytes after that byte are also the caller file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "config/site_files.h"
#include "config/text_helpers.h"
#include "config/run_context.h"
#include "fuzz/fuzz_support.h"
#include "tools/board_check_fbb.h"
#include "tools/board_text.h"
#include "tools/caller_file.h"
#include "tools/system_file.h"

using namespace kelpo;

namespace {

// The door reads the caller file again for every record.
constexpr size_t k_records_checked = 8;

// The door's texts from the system file at `name` in the private folder.
void door_reads(const char* name) {
  fuzz::reset_door();
  std::strcpy(g_run.config.system_file_path, fuzz::private_path(name).c_str());
  fuzz::load_system_file();
}

// Whether the door's texts are the tools' ones, cut to the door's fields.
bool door_has(const tools::system_file& sys) {
  const size_t cut = k_site_text_capacity - 1;
  return tools::system_text_O(sys).substr(0, cut) == g_run.system.text_O &&
         tools::system_text_c(sys).substr(0, cut) == g_run.system.text_c &&
         tools::system_text_V(sys).substr(0, cut) == g_run.system.text_V &&
         tools::system_caller_dir(sys) == g_run.system.caller_file_dir;
}

// What the door shows of a caller's text: its control bytes as '?'.
std::string as_shown(std::string s) {
  mask_control_bytes(s.data());
  return s;
}

// Whether the door should read the file by key, by the tools' pieces: its
// first line that is neither blank nor a '#' comment of the form "key =
// value", and the mailbox's keys on enough of its first such lines. A
// positional file never is.
bool mailbox_configuration(const tools::system_file& sys) {
  int settings = 0, own = 0;
  for (const tools::text_piece& p : sys.pieces) {
    const char* t = p.text.c_str();
    while (is_white(static_cast<unsigned char>(*t))) ++t;
    if (*t == '\0' || *t == '#') continue;
    char key[16];
    const char* value;
    const bool form = split_keyed_line(p.text.c_str(), key, sizeof key, &value);
    if (settings == 0 && !form) return false;
    if (form && is_mailbox_key(key)) ++own;
    if (++settings == k_keyed_lines_looked_at || own >= k_mailbox_keys_needed) {
      break;
    }
  }
  return own >= k_mailbox_keys_needed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view system(reinterpret_cast<const char*>(data), size);
  size_t end = system.find('\x1a');
  std::string_view callers = end == std::string_view::npos
                                 ? std::string_view()
                                 : system.substr(end + 1);
  fuzz::write_file("SYSTEM.TXT", system);
  fuzz::write_file(k_caller_file_name, callers);

  tools::system_file sys;
  fuzz::check(tools::read_system_file(fuzz::private_path("SYSTEM.TXT"), &sys),
              "the system file opens");
  for (size_t n = 0; n < sys.counted.size(); ++n) {
    fuzz::check(sys.counted[n] < sys.pieces.size() &&
                    (n == 0 || sys.counted[n] > sys.counted[n - 1]),
                "counted lines are pieces in the file's order");
    const tools::text_piece* p =
        tools::counted_line(sys, static_cast<int>(n + 1));
    fuzz::check(p && (p->text.empty() || p->text[0] != '#'),
                "a counted line does not start with '#'");
  }
  fuzz::check(
      !tools::counted_line(sys, 0) &&
          !tools::counted_line(sys, static_cast<int>(sys.counted.size() + 1)),
      "no counted line outside the file");
  door_reads("SYSTEM.TXT");
  fuzz::check(g_run.system.keyed == mailbox_configuration(sys),
              "read by key exactly when the file is the mailbox's");
  if (g_run.system.keyed) {
    // The packet mailbox's "key = value" file: the tools' check reads it
    // through the door's own reader; the positional views below do not
    // apply to it.
    tools::keyed_system keyed;
    fuzz::check(
        tools::read_keyed_system_file(fuzz::private_path("SYSTEM.TXT"), &keyed),
        "the tools tell a keyed file as the door does");
    fuzz::check(keyed.text_O == g_run.system.text_O && keyed.text_c == g_run.system.text_c &&
                    keyed.text_V == g_run.system.text_V &&
                    keyed.caller_dir == g_run.system.caller_file_dir,
                "the tools read a keyed file as the door does");
    return 0;
  }
  fuzz::check(door_has(sys), "the tools read the system file as the door does");

  // The caller file, record by record.
  std::strcpy(g_run.system.caller_file_dir, (fuzz::private_dir() + "/").c_str());
  const size_t records = callers.size() / k_caller_record_size;
  for (size_t r = 0; r < records && r < k_records_checked; ++r) {
    tools::caller_record c = tools::decode_caller_record(
        callers.substr(r * k_caller_record_size, k_caller_record_size));
    fuzz::check(fuzz::load_caller_record(std::to_string(r).c_str()),
                "the door reads a whole record");
    fuzz::check(as_shown(c.name) == g_run.caller.text_U &&
                    as_shown(c.text_I) == g_run.caller.text_I &&
                    c.message_set == g_run.caller.message_set,
                "the tools read a caller record as the door does");
    fuzz::check(
        c.name_ended == (c.name.size() < tools::k_caller_name_read_max ||
                         callers[r * k_caller_record_size +
                                 tools::k_caller_name_read_max] == '\0'),
        "the name is told ended when the door keeps all of it");
  }
  fuzz::check(!fuzz::load_caller_record(std::to_string(records).c_str()),
              "no record beyond the file's end");

  // The one-caller board's copy: its caller file is beside it.
  std::string copy = tools::with_caller_dir(sys, "./");
  fuzz::write_file("COPY.TXT", copy);
  tools::system_file copied;
  fuzz::check(tools::read_system_file(fuzz::private_path("COPY.TXT"), &copied),
              "the copy opens");
  fuzz::check(tools::system_caller_dir(copied) == "./",
              "the copy names its own folder for the caller file");
  fuzz::check(
      tools::system_text_O(copied) == tools::system_text_O(sys) &&
          tools::system_text_c(copied) == tools::system_text_c(sys) &&
          tools::system_text_V(copied) == tools::system_text_V(sys),
      "the copy keeps the board's texts");
  door_reads("COPY.TXT");
  fuzz::check(door_has(copied), "the door reads the copy as the tools do");
  return 0;
}
