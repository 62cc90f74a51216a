// Fuzzes the message file: blocks and labels found by number, printed and
// appended with their escapes expanded, into texts that have room and texts
// that are nearly full; and the expansion of a line straight from the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "config/configuration.h"
#include "config/text_helpers.h"
#include "config/run_context.h"
#include "fuzz/fuzz_support.h"
#include "host/text_file.h"
#include "messages/message_file.h"

using namespace kelpo;

namespace {

// Texts of the run at their longest, holding escapes of their own, which
// must be inserted as they stand.
void fill_run_texts() {
  std::memset(g_run.system.text_c, 'c', k_site_text_capacity - 1);
  std::memcpy(g_run.system.text_c, "$U$W", 4);
  std::memset(g_run.system.text_V, 'V', k_site_text_capacity - 1);
  std::memset(g_run.system.text_O, 'O', k_site_text_capacity - 1);
  std::memset(g_run.caller.text_I, 'I', k_text_I_capacity - 1);
  std::memset(g_run.caller.text_U, 'U', k_text_U_capacity - 1);
  g_run.caller.text_U[k_text_U_capacity - 2] = '$';
}

void check_text(const char* text, size_t cap, const char* what) {
  fuzz::check(fuzz::ended_within(text, cap), what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_door();
  fill_run_texts();
  const bool padded = size % 4 == 3;
  std::string file = padded ? fuzz::comment_padding(size) : std::string();
  file.append(reinterpret_cast<const char*>(data), size);
  fuzz::write_file("KELPO.MSG", file);
  fuzz::check(
      open_text(&g_message_file, fuzz::private_path("KELPO.MSG").c_str()),
      "message file opens");

  // Behind the padding every search reads 8 KB more, so fewer of them.
  print_block(padded ? 2 : 1);
  if (!padded) print_block(40);
  char reply[k_reply_capacity] = {};
  for (int n : {1, 2, 7, 0}) {
    if (!padded || n == 1) append_block(reply, sizeof reply, n);
  }
  check_text(reply, sizeof reply, "reply after blocks");
  reply[0] = '\0';
  for (int n : {1, 2, 27, 0}) {
    if (!padded || n == 2) append_label(reply, sizeof reply, n);
  }
  check_text(reply, sizeof reply, "reply after labels");
  if (padded) {
    close_text(&g_message_file);
    return 0;
  }

  // A text with one byte of room left, and one with none.
  char nearly_full[16];
  std::memset(nearly_full, 'r', sizeof nearly_full - 2);
  nearly_full[sizeof nearly_full - 2] = '\0';
  append_block(nearly_full, sizeof nearly_full, 1);
  append_label(nearly_full, sizeof nearly_full, 2);
  check_text(nearly_full, sizeof nearly_full, "nearly full text");
  char one[1] = {};
  append_block(one, sizeof one, 1);
  append_label(one, sizeof one, 1);
  fuzz::check(one[0] == '\0', "a text of capacity 1 stays empty");

  // The input's first 255 bytes as a line of its own.
  char line[256] = {};
  std::memcpy(line, data, size < sizeof line - 1 ? size : sizeof line - 1);
  reply[0] = '\0';
  expand_into(reply, sizeof reply, line);
  check_text(reply, sizeof reply, "expanded line");
  expand_to_output(line);

  close_text(&g_message_file);
  return 0;
}
