#include "lookup/lookup_flow.h"

#include <cstring>

#include "config/site_files.h"
#include "config/text_helpers.h"
#include "config/run_context.h"
#include "host/text_file.h"
#include "lookup/directory.h"
#include "lookup/replaced_call.h"
#include "lookup/reply_record.h"
#include "lookup/report.h"
#include "lookup/service.h"
#include "lookup/service_suggestions.h"
#include "lookup/zone_line.h"
#include "messages/message_file.h"

namespace kelpo {

answer_step examine_answer(char* reply, size_t cap, bool successor) {
  if (int block = classify_reply()) {
    append_block(reply, cap, block);
    if (block == 11) {
      append_suggestions(reply, cap);
      append_prefix_answer(reply, cap, g_lookup_key);
    }
    return answer_step::done;
  }
  const char type = record_type();
  switch (successor ? successor_record_step(type) : first_record_step(type)) {
    case record_step::deceased:
      append_block(reply, cap, 17);
      return answer_step::done;
    case record_step::withheld:
      append_block(reply, cap, 18);
      return answer_step::done;
    case record_step::follow:
      return answer_step::follow;
    case record_step::report:
      break;
  }
  return answer_step::report;
}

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
  // The index is searched for the key while the service's answer travels:
  // when the report shows that call (as it does for a plain call), the
  // search by the shown call is this one, and a failure to open the index
  // counts only where that search would have made it.
  const bool plain_directory =
      g_run.config.directory_enabled == 1 && !g_run.system.keyed;
  char early_key[k_lookup_key_capacity];
  copy_text(early_key, sizeof early_key, g_lookup_key);
  // A failure is only noted here (err holds nothing meaningful until it is
  // marked failed); the search is made again where it counts.
  const int32_t early_record =
      plain_directory
          ? find_directory_record(g_run.config.directory_path, early_key, err)
          : -1;
  const bool early_failed = plain_directory && err->failed;
  err->failed = false;
  bool present = service_present();
  if (present) {
    service_select_drive(g_run.config.cdrom_path[0]);
    service_set_reply_buffer();
    service_query();
    reply[0] = '\0';
    answer_step step = examine_answer(reply, cap, false);
    // A replaced call names its successor in field 186; without that field
    // the record is reported as it stands.
    if (step == answer_step::follow && take_replacement_key()) {
      append_block(reply, cap, 12);
      // Without the new call's answer there is nothing true to report: the
      // old record is no holder's.
      if (!service_query()) {
        append_block(reply, cap, 10);
        return 0;
      }
      step = examine_answer(reply, cap, true);
    }
    if (step == answer_step::done) return 0;
    if (!compose_report(reply, cap, err)) return -1;
    if (find_field(shown_call, sizeof shown_call, wire::k_field_call) > 0) {
      directory_key = shown_call;
    }
  }
  // A board whose system file is read by key keeps white pages of its own;
  // any other board's directory is the index and its data file. Without
  // either on such a board the report goes out without a note: the white
  // pages add one, and no report is lost for want of it.
  int64_t white_pages_length = 0;
  bool has_index = true;
  const int white_pages =
      g_run.config.directory_enabled == 1 && g_run.system.keyed
          ? open_white_pages(g_run.config.directory_path, &white_pages_length,
                             &has_index)
          : -1;
  if (white_pages >= 0) {
    append_white_pages_text(reply, cap, white_pages, white_pages_length,
                            directory_key);
    close_binary(white_pages);
  } else if (g_run.config.directory_enabled == 1 && has_index) {
    int32_t n;
    if (plain_directory && !early_failed &&
        strcmp(directory_key, early_key) == 0) {
      n = early_record;
    } else {
      n = find_directory_record(g_run.config.directory_path, directory_key,
                                err);
      if (err->failed) return -1;
    }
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
