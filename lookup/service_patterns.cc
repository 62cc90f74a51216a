#include "lookup/service_patterns.h"

#include <cstring>

#include "callbook/call_pattern.h"
#include "config/run_context.h"
#include "config/text_helpers.h"
#include "lookup/reply_record.h"
#include "lookup/service.h"
#include "messages/message_file.h"
#include "service/protocol.h"

namespace kelpo {

namespace {

// Whether label n has some text: a label that is only blanks counts as
// none, as for the near calls.
bool label_has_text(int n) {
  char label[k_reply_capacity];
  label[0] = '\0';
  append_label(label, sizeof label, n);
  for (const char* p = label; *p != '\0'; ++p) {
    if (!is_white(static_cast<unsigned char>(*p))) return true;
  }
  return false;
}

// A label on a line of its own, without the blank a label ends with.
void append_label_line(char* reply, size_t cap, int n) {
  const size_t start = strlen(reply);
  append_label(reply, cap, n);
  size_t len = strlen(reply);
  while (len > start && reply[len - 1] == ' ') reply[--len] = '\0';
  append_text(reply, cap, "\n");
}

// The service's count: digits, then '+' when the search was cut short. A
// count too large to hold reads as the largest.
struct pattern_count {
  size_t length = 0;  // of the count's text, '+' included
  uint64_t value = 0;
  bool cut = false;
};

bool read_count(const char* text, pattern_count* out) {
  size_t i = 0;
  while (text[i] >= '0' && text[i] <= '9') {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    out->value = out->value > (UINT64_MAX - digit) / 10 ? UINT64_MAX
                                                        : out->value * 10 + digit;
    ++i;
  }
  if (i == 0) return false;
  if (text[i] == wire::k_pattern_count_cut) {
    out->cut = true;
    ++i;
  }
  out->length = i;
  return text[i] == '\0' || text[i] == ' ';
}

}  // namespace

bool patterns_enabled() {
  return label_in_first_block(k_pattern_count_label) &&
         label_has_text(k_pattern_count_label);
}

bool is_pattern_command(const char* command) {
  if (command[0] == '\0' || strcmp(command, "?") == 0) return false;
  if (strchr(command, ' ') != nullptr) return false;
  return callbook::is_call_pattern(command);
}

void search_pattern(char* command, char* reply, size_t cap) {
  upper_case(command);
  copy_text(g_lookup_key, k_lookup_key_capacity, command);
  reply[0] = '\0';
  if (callbook::pattern_too_broad(command)) {
    append_text(reply, cap, "\n");
    append_label_line(reply, cap, k_pattern_broad_label);
    return;
  }
  char answer[k_reply_record_size];
  upper_case(g_run.config.cdrom_path);
  if (!service_present()) {
    append_block(reply, cap, 10);
    return;
  }
  service_select_drive(g_run.config.cdrom_path[0]);
  service_set_reply_buffer();
  if (service_search(answer, sizeof answer) == 0) {
    append_block(reply, cap, 10);
    return;
  }
  // The service is no more trusted than a file: nothing it sends drives
  // the caller's terminal.
  mask_control_bytes(answer);
  pattern_count count;
  if (!read_count(answer, &count)) {
    append_block(reply, cap, 13);
    return;
  }
  append_text(reply, cap, "\n");
  if (count.value == 0 && !count.cut) {
    append_label_line(reply, cap, k_pattern_none_label);
    return;
  }
  append_label(reply, cap, k_pattern_count_label);
  append_bytes(reply, cap, answer, count.length);
  append_text(reply, cap, "\n");

  // The call signs, in columns as wide as the longest and two blanks apart.
  const char* calls = answer + count.length;
  size_t listed = 0, longest = 0;
  for (const char* p = calls; *p != '\0';) {
    while (*p == ' ') ++p;
    const size_t n = strcspn(p, " ");
    if (n == 0) break;
    ++listed;
    if (n > longest) longest = n;
    p += n;
  }
  const size_t column = longest + 2;
  size_t per_row = (k_pattern_row_width + 2) / (column > 0 ? column : 1);
  if (per_row == 0) per_row = 1;
  size_t in_row = 0;
  size_t last_length = 0;
  for (const char* p = calls; *p != '\0';) {
    while (*p == ' ') ++p;
    const size_t n = strcspn(p, " ");
    if (n == 0) break;
    if (in_row == per_row) {
      append_text(reply, cap, "\n");
      in_row = 0;
    } else if (in_row > 0) {
      for (size_t k = last_length; k < column; ++k) {
        append_text(reply, cap, " ");
      }
    }
    append_bytes(reply, cap, p, n);
    last_length = n;
    ++in_row;
    p += n;
  }
  if (in_row > 0) append_text(reply, cap, "\n");
  if (count.cut || count.value > listed) {
    append_label_line(reply, cap, k_pattern_narrow_label);
  }
}

}  // namespace kelpo
