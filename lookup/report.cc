#include "lookup/report.h"

#include <cstring>

#include "config/text_helpers.h"
#include "config/run_context.h"
#include "lookup/country_ranges.h"
#include "lookup/reply_record.h"
#include "lookup/zone_line.h"
#include "messages/message_file.h"

namespace kelpo {

namespace {

// Appends field `marker` at the end of `reply`: its length, 0 when absent.
size_t append_field(char* reply, size_t cap, unsigned char marker) {
  size_t len = strlen(reply);
  return len + 1 < cap ? find_field(reply + len, cap - len, marker) : 0;
}

// decimal_value of characters `from` and `from` + 1 (from 0), or fewer when
// the date is shorter.
int32_t date_part(const char* date, size_t from) {
  char part[3] = {};
  size_t len = strlen(date);
  if (len > from) append_bytes(part, sizeof part, date + from, len - from);
  return decimal_value(part);
}

}  // namespace

bool append_date(char* text, size_t cap, const char* date) {
  int32_t month = date_part(date, 4);
  if (month < 1 || month > 12) return false;
  append_label(text, cap, month);
  char day[12];
  format_decimal(day, date_part(date, 6));
  append_text(text, cap, day);
  append_text(text, cap, " ");
  append_bytes(text, cap, date, strnlen(date, 4));
  return true;
}

bool compose_report(char* reply, size_t cap, file_error* err) {
  append_text(reply, cap, "\n");
  append_field(reply, cap, wire::k_field_call);
  append_text(reply, cap, "   ");
  append_field(reply, cap, wire::k_field_class);
  static constexpr struct {
    char type;
    int label;
  } k_type_labels[] = {{'C', 29}, {'M', 30}, {'R', 31}};
  for (const auto& t : k_type_labels) {
    if (has_record_type(t.type)) {
      append_text(reply, cap, "   ");
      append_label(reply, cap, t.label);
      break;
    }
  }
  append_text(reply, cap, "\n");

  if (append_field(reply, cap, wire::k_field_first_name)) append_text(reply, cap, " ");
  size_t middle = append_field(reply, cap, wire::k_field_middle);
  if (middle == 1) {
    append_text(reply, cap, ". ");
  } else if (middle > 1) {
    append_text(reply, cap, " ");
  }
  if (append_field(reply, cap, wire::k_field_last_name)) append_text(reply, cap, " ");
  append_field(reply, cap, wire::k_field_suffix);
  append_text(reply, cap, "\n");

  if (append_field(reply, cap, wire::k_field_street)) append_text(reply, cap, "\n");
  if (append_field(reply, cap, wire::k_field_attention)) {
    append_label(reply, cap, 13);
    append_text(reply, cap, "\n");
  }
  if (append_field(reply, cap, wire::k_field_po_box)) {
    append_label(reply, cap, 14);
    append_text(reply, cap, "\n");
  }
  if (append_field(reply, cap, wire::k_field_city)) {
    char state[k_reply_record_size];
    if (find_field(state, sizeof state, wire::k_field_state)) {
      append_text(reply, cap, ", ");
      append_text(reply, cap, state);
    }
    append_text(reply, cap, "  ");
  } else if (append_field(reply, cap, wire::k_field_state)) {
    append_text(reply, cap, "  ");
  }
  append_field(reply, cap, wire::k_field_zip);
  append_text(reply, cap, "\n");
  // The country's failure goes to the caller's error itself: a 4 KB error
  // of its own would put the rest of the report a stack page deeper.
  file_error* country_error = err;
  if (country_error == nullptr) {
    static file_error unreported;
    country_error = &unreported;
  }
  country_error->failed = false;
  const size_t country_at = strlen(reply);
  char entity[k_country_name_length + 1] = {};
  if (find_country(g_lookup_key, reply, cap, country_error)) {
    copy_text(entity, sizeof entity, reply + country_at);
  }
  if (country_error->failed) return false;
  append_text(reply, cap, "\n");
  // Where the country is, beside its name.
  append_zone_line(reply, cap, g_lookup_key, entity);
  if (g_run.config.extended_report != 1) return true;

  append_text(reply, cap, "\n");
  char field[k_reply_record_size];
  for (unsigned char marker = wire::k_field_granted;
       marker <= wire::k_field_expires; ++marker) {
    if (!find_field(field, sizeof field, marker)) continue;
    append_label(reply, cap, 15 + (marker - wire::k_field_granted));
    append_date(reply, cap, field);
    append_text(reply, cap, "\n");
  }
  if (find_field(field, sizeof field, wire::k_field_previous_call)) {
    append_block(reply, cap, 7);
    append_label(reply, cap, 19);
    append_text(reply, cap, field);
    append_text(reply, cap, "\n");
  }
  // Labels 20 to 26 name the fields from the previous class on.
  for (unsigned char marker = wire::k_field_previous_class;
       marker <= wire::k_last_marker; ++marker) {
    if (!find_field(field, sizeof field, marker)) continue;
    append_label(reply, cap, 20 + (marker - wire::k_field_previous_class));
    append_text(reply, cap, field);
    append_text(reply, cap, "\n");
  }
  return true;
}

}  // namespace kelpo
