#include "lookup/lookup_flow.h"

#include "config/site_files.h"
#include "config/text_helpers.h"
#include "config/run_context.h"
#include "host/text_file.h"
#include "lookup/directory.h"
#include "lookup/reply_record.h"
#include "lookup/report.h"
#include "lookup/service.h"
#include "lookup/service_suggestions.h"
#include "messages/message_file.h"

namespace kelpo {

int lookup_callsign(char* command, char* reply, size_t cap, file_error* err) {
  upper_case(command);
  // A key too long for the service's protocol is cut; the searches use at
  // most its first six characters anyway.
  copy_text(g_lookup_key, k_lookup_key_capacity, command);
  upper_case(g_run.config.cdrom_path);

  // The directory is searched by the call sign the report shows when the
  // service found one, so a portable or prefixed call (Q1ABC/P, W1/Q1ABC)
  // finds the plain call's note.
  const char* directory_key = g_lookup_key;
  char shown_call[k_lookup_key_capacity];
  bool present = service_present();
  if (present) {
    service_select_drive(g_run.config.cdrom_path[0]);
    service_set_reply_buffer();
    service_query();
    reply[0] = '\0';
    if (int block = classify_reply()) {
      append_block(reply, cap, block);
      if (block == 11) append_suggestions(reply, cap);
      return 0;
    }
    if (has_record_type(wire::k_type_deceased)) {
      append_block(reply, cap, 17);
      return 0;
    }
    if (has_record_type(wire::k_type_withheld)) {
      append_block(reply, cap, 18);
      return 0;
    }
    // A replaced call names its successor in field 186; without that field
    // the record is reported as it stands.
    if (has_record_type(wire::k_type_replaced) && take_replacement_key()) {
      append_block(reply, cap, 12);
      service_query();
      if (int block = classify_reply()) {
        append_block(reply, cap, block);
        if (block == 11) append_suggestions(reply, cap);
        return 0;
      }
    }
    if (!compose_report(reply, cap, err)) return -1;
    if (find_field(shown_call, sizeof shown_call, wire::k_field_call) > 0) {
      directory_key = shown_call;
    }
  }
  // A board whose system file is read by key keeps white pages of its own;
  // any other board's directory is the index and its data file.
  int64_t white_pages_length = 0;
  const int white_pages =
      g_run.config.directory_enabled == 1 && g_run.system.keyed
          ? open_white_pages(g_run.config.directory_path, &white_pages_length)
          : -1;
  if (white_pages >= 0) {
    append_white_pages_text(reply, cap, white_pages, white_pages_length,
                            directory_key);
    close_binary(white_pages);
  } else if (g_run.config.directory_enabled == 1) {
    int32_t n = find_directory_record(g_run.config.directory_path,
                                      directory_key, err);
    if (err->failed) return -1;
    if (n >= 0 &&
        !append_directory_text(reply, cap, g_run.config.directory_path, n,
                               err)) {
      return -1;
    }
  }
  // A service that cannot be reached would otherwise leave the caller with
  // nothing at all: say the callbook is not available.
  if (!present && reply[0] == '\0') {
    append_block(reply, cap, 10);
    return 0;
  }
  return 1;
}

}  // namespace kelpo
