#include "lookup/service_suggestions.h"

#include "config/text_helpers.h"
#include "config/run_context.h"
#include "lookup/reply_record.h"
#include "lookup/service.h"
#include "messages/message_file.h"

namespace kelpo {

void append_suggestions(char* reply, size_t cap) {
  // A label appends its text and one blank; a label that is only blanks
  // counts as none, so that a message file whose line 32 happens to be the
  // empty first line of a block shows what it showed before.
  char label[k_reply_capacity];
  label[0] = '\0';
  append_label(label, sizeof label, k_suggestions_label);
  bool has_text = false;
  for (const char* p = label; *p != '\0'; ++p) {
    if (!is_white(static_cast<unsigned char>(*p))) has_text = true;
  }
  if (!has_text) return;
  char list[k_reply_record_size];
  if (service_suggest(list, sizeof list) == 0) return;
  append_text(reply, cap, label);
  append_text(reply, cap, list);
  append_text(reply, cap, "\n");
}

}  // namespace kelpo
