// Fuzzes the board's own files: the system file (read_system_file) and a
// record of the caller file INF.SYS (read_caller_record), then expands every
// escape with the texts they gave.
//
// Input: the caller's record number as text (optionally followed by a blank
// and the board's argument 1, a call sign that picks the caller file's
// layout), a line feed, then the system file. The system file is read in text
// mode, which ends at its first 1A hex byte; the bytes after that byte are also
// the caller file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "config/site_files.h"
#include "config/run_context.h"
#include "fuzz/fuzz_support.h"
#include "messages/message_file.h"

using namespace kelpo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_door();
  std::string number;
  std::string_view system =
      fuzz::take_line({reinterpret_cast<const char*>(data), size}, &number);
  size_t end = system.find('\x1a');
  std::string_view callers = end == std::string_view::npos
                                 ? std::string_view()
                                 : system.substr(end + 1);
  fuzz::write_file("SYSTEM.TXT", system);
  fuzz::write_file(k_caller_file_name, callers);

  std::strcpy(g_run.config.system_file_path, fuzz::private_path("SYSTEM.TXT").c_str());
  fuzz::load_system_file();
  fuzz::check(fuzz::ended_within(g_run.system.text_O, k_site_text_capacity),
              "$O ended");
  fuzz::check(fuzz::ended_within(g_run.system.text_c, k_site_text_capacity),
              "$c ended");
  fuzz::check(fuzz::ended_within(g_run.system.text_V, k_site_text_capacity),
              "$V ended");
  fuzz::check(fuzz::ended_within(g_run.system.caller_file_dir, k_path_capacity),
              "caller file folder ended");

  // The folder the system file named need not exist here; the caller file
  // is the one beside it.
  std::strcpy(g_run.system.caller_file_dir, (fuzz::private_dir() + "/").c_str());
  size_t blank = number.find(' ');
  std::string call = blank == std::string::npos ? "" : number.substr(blank + 1);
  bool whole = fuzz::load_caller_record(number.c_str(), call.c_str());
  fuzz::check(fuzz::ended_within(g_run.caller.text_I, k_text_I_capacity), "$I ended");
  fuzz::check(fuzz::ended_within(g_run.caller.text_U, k_text_U_capacity), "$U ended");
  for (const char* t : {g_run.caller.text_I, g_run.caller.text_U}) {
    for (; *t != '\0'; ++t) {
      const unsigned char c = static_cast<unsigned char>(*t);
      fuzz::check(c >= 0x20 && c != 0x7f, "$I and $U hold no control byte");
    }
  }
  if (!whole) {
    fuzz::check(g_run.caller.text_I[0] == '\0' && g_run.caller.text_U[0] == '\0',
                "a missing record empties $I and $U");
    fuzz::check(g_run.caller.message_set == 0,
                "a missing record gives message set 0");
  }

  char text[k_reply_capacity] = {};
  expand_into(text, sizeof text, "$O|$c|$V|$I|$U|$W|$$|$x|$");
  expand_into(text, sizeof text, "$U$U$U");
  fuzz::check(fuzz::ended_within(text, sizeof text), "expansion ended");
  return 0;
}
