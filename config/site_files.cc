#include "config/site_files.h"

#include <cstring>

#include "config/text_helpers.h"
#include "host/text_file.h"

namespace kelpo {

namespace {

// Copies the zero-ended text at `offset` of a record, bounded by the record's
// end as well as by the field: a record need not hold a zero byte.
void copy_record_text(char* dst, size_t cap, const unsigned char* record,
                      size_t record_size, size_t offset) {
  size_t n = 0;
  while (offset + n < record_size && record[offset + n] != 0 && n + 1 < cap) {
    dst[n] = static_cast<char>(record[offset + n]);
    ++n;
  }
  dst[n] = '\0';
}

bool is_key_char(unsigned char c) { return is_alnum(c) || c == '_'; }

// The mailbox tells its keys apart by their first letters only, ignoring
// case: "callsign", "CALL" and "callx" are one key.
bool same_key(const char* key, const char* name) {
  for (size_t i = 0; i < k_system_key_letters; ++i) {
    if (upper_char(key[i]) != upper_char(name[i])) return false;
    if (key[i] == '\0') break;
  }
  return true;
}

// Reads the next line of a file of "key = value" lines that is neither
// blank nor a '#' comment into `line` (capacity k_system_piece + 1). As in
// every file the door reads, a line longer than a piece arrives as several
// pieces, each a line of its own.
bool next_setting_line(text_file* file, char* line) {
  while (read_piece(file, line, k_system_piece)) {
    const char* p = line;
    while (is_white(static_cast<unsigned char>(*p))) ++p;
    if (*p != '\0' && *p != '#') return true;
  }
  return false;
}

// Whether record `number` of `layout` is whole in the file and holds `call`
// (ignoring case) at offset 0. The record is read into `record` (capacity
// k_caller_layout_380.record_size).
bool record_holds(int fd, int32_t number, const caller_layout& layout,
                  const char* call, size_t call_length,
                  unsigned char* record) {
  if (!read_record(fd, static_cast<int64_t>(number) * layout.record_size,
                   record, layout.record_size)) {
    return false;
  }
  if (call_length >= layout.record_size || record[call_length] != 0) {
    return false;
  }
  for (size_t i = 0; i < call_length; ++i) {
    if (upper_char(static_cast<char>(record[i])) != upper_char(call[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool split_keyed_line(const char* line, char* key, size_t key_cap,
                      const char** value) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
  while (*p == ' ' || *p == '\t') ++p;
  const unsigned char* key_start = p;
  while (is_key_char(*p)) ++p;
  size_t key_length = static_cast<size_t>(p - key_start);
  if (key_length == 0) return false;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '=') return false;
  ++p;
  while (*p == ' ' || *p == '\t') ++p;
  if (key_cap > 0) {
    size_t n = key_length < key_cap - 1 ? key_length : key_cap - 1;
    memcpy(key, key_start, n);
    key[n] = '\0';
  }
  *value = reinterpret_cast<const char*>(p);
  return true;
}

bool is_mailbox_key(const char* key) {
  for (const char* name : k_mailbox_keys) {
    if (same_key(key, name)) return true;
  }
  return false;
}

bool names_mailbox_configuration(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  const char* name = k_mailbox_configuration_name;
  for (; *base != '\0' && *name != '\0'; ++base, ++name) {
    if (upper_char(*base) != upper_char(*name)) return false;
  }
  return *base == '\0' && *name == '\0';
}

bool starts_keyed(text_file* file, const char* path) {
  char line[k_system_piece + 1];
  char key[16];
  const char* value;
  if (!next_setting_line(file, line) ||
      !split_keyed_line(line, key, sizeof key, &value)) {
    return false;
  }
  if (names_mailbox_configuration(path)) return true;
  // One line of the form proves nothing: a positional file's first line is
  // the board's call, of which only the leading letters and digits count
  // ("bfrbbs = board id"). The mailbox's configuration holds its own keys.
  int own = is_mailbox_key(key) ? 1 : 0;
  for (int n = 1; own < k_mailbox_keys_needed && n < k_keyed_lines_looked_at &&
                  next_setting_line(file, line);
       ++n) {
    if (split_keyed_line(line, key, sizeof key, &value) &&
        is_mailbox_key(key)) {
      ++own;
    }
  }
  return own >= k_mailbox_keys_needed;
}

void read_keyed(text_file* file, system_texts* out) {
  system_texts& run = *out;
  rewind_text(file);
  char line[k_system_piece + 1];
  char data[k_system_piece + 1];
  copy_text(data, sizeof data, k_system_default_data);
  while (next_setting_line(file, line)) {
    char key[16];
    const char* value;
    if (!split_keyed_line(line, key, sizeof key, &value)) continue;
    char text[k_system_piece + 1];
    copy_text(text, sizeof text, value);
    cut_at_newlines(text);
    trim_blanks(text);
    if (same_key(key, k_system_key_O)) {
      cut_at_non_alnum(text);
      upper_case(text);
      copy_text(run.text_O, sizeof run.text_O, text);
    } else if (same_key(key, k_system_key_c)) {
      copy_text(run.text_c, sizeof run.text_c, text);
    } else if (same_key(key, k_system_key_V)) {
      copy_text(run.text_V, sizeof run.text_V, text);
    } else if (same_key(key, k_system_key_locator)) {
      take_locator(text, &run);
    } else if (same_key(key, k_system_key_data)) {
      // An empty value is the board's default folder.
      copy_text(data, sizeof data,
                text[0] != '\0' ? text : k_system_default_data);
    }
  }
  // The caller file is named by appending its name to this folder text.
  size_t n = copy_text(run.caller_file_dir, sizeof run.caller_file_dir, data);
  if (n == 0 || run.caller_file_dir[n - 1] != '/') {
    append_text(run.caller_file_dir, sizeof run.caller_file_dir, "/");
  }
}

namespace {

bool in_range(char c, char low, char high) {
  char u = upper_char(c);
  return u >= low && u <= high;
}

}  // namespace

bool is_locator(const char* text) {
  size_t n = strlen(text);
  if (n != 4 && n != 6) return false;
  if (!in_range(text[0], 'A', 'R') || !in_range(text[1], 'A', 'R') ||
      text[2] < '0' || text[2] > '9' || text[3] < '0' || text[3] > '9') {
    return false;
  }
  return n == 4 || (in_range(text[4], 'A', 'X') && in_range(text[5], 'A', 'X'));
}

void take_locator(const char* text, system_texts* out) {
  char locator[k_locator_capacity + 1];
  size_t n = 0;
  while (is_white(static_cast<unsigned char>(*text))) ++text;
  while (text[n] != '\0' && !is_white(static_cast<unsigned char>(text[n]))) {
    if (n == k_locator_capacity) return;  // longer than any locator
    locator[n] = text[n];
    ++n;
  }
  for (size_t i = n; text[i] != '\0'; ++i) {
    if (!is_white(static_cast<unsigned char>(text[i]))) return;
  }
  locator[n] = '\0';
  if (!is_locator(locator)) return;
  upper_case(locator);
  copy_text(out->locator, sizeof out->locator, locator);
}

void take_system_line(int count, char* line, system_texts* out) {
  switch (count) {
    case k_system_line_O:
      cut_at_comment(line, k_system_piece + 1, line);
      cut_at_non_alnum(line);
      upper_case(line);
      copy_text(out->text_O, sizeof out->text_O, line);
      break;
    case k_system_line_c:
      cut_at_comment(out->text_c, sizeof out->text_c, line);
      break;
    case k_system_line_caller_dir:
      clean_value(out->caller_file_dir, sizeof out->caller_file_dir, line);
      break;
    case k_system_line_V:
      cut_at_comment(out->text_V, sizeof out->text_V, line);
      break;
    case k_system_locator_line: {
      char text[k_system_piece + 1];
      cut_at_comment(text, sizeof text, line);
      take_locator(text, out);
      break;
    }
    default:
      break;
  }
}

bool read_system_file(const char* path, system_texts* out, file_error* err) {
  *out = system_texts();
  text_file& file = *transient_text_file();
  if (!open_text(&file, path)) {
    return file_failed(err, board_file::system_file, file_failure::cannot_open,
                       path);
  }
  out->keyed = starts_keyed(&file, path);
  rewind_text(&file);
  if (out->keyed) {
    read_keyed(&file, out);
    close_text(&file);
    return true;
  }
  char line[k_system_piece + 1];
  int count = 0;
  while (read_piece(&file, line, k_system_piece)) {
    if (counts_as_system_line(line)) take_system_line(++count, line, out);
  }
  close_text(&file);
  return true;
}

bool holds_call_sign(const unsigned char* p, size_t n) {
  size_t i = 0;
  bool letter = false, digit = false;
  while (i < n && i < 10 && is_alnum(p[i])) {
    if (p[i] >= '0' && p[i] <= '9') {
      digit = true;
    } else {
      letter = true;
    }
    ++i;
  }
  return i >= 3 && i <= 9 && i < n && p[i] == 0 && letter && digit;
}

size_t call_signs_in(const unsigned char* head, size_t n, size_t record_size) {
  size_t found = 0;
  for (size_t at = 0; record_size > 0 && at < n && n - at >= record_size;
       at += record_size) {
    if (holds_call_sign(head + at, record_size)) ++found;
  }
  return found;
}

size_t record_size_by_shape(const unsigned char* head, size_t n,
                            int64_t file_size, size_t size_a, size_t size_b) {
  if (file_size > 0) {
    bool whole_a = file_size % static_cast<int64_t>(size_a) == 0;
    bool whole_b = file_size % static_cast<int64_t>(size_b) == 0;
    if (whole_a != whole_b) return whole_a ? size_a : size_b;
  }
  // A size of both kinds (or of neither: a file being written) is told by
  // the records: read with the other size, most record starts fall inside a
  // record, where no call sign begins.
  size_t in_a = call_signs_in(head, n, size_a);
  size_t in_b = call_signs_in(head, n, size_b);
  if (in_a == in_b) return 0;
  return in_a > in_b ? size_a : size_b;
}

size_t caller_record_size_by_shape(const unsigned char* head, size_t n,
                                   int64_t file_size) {
  return record_size_by_shape(head, n, file_size,
                              k_caller_layout_360.record_size,
                              k_caller_layout_380.record_size);
}

const caller_layout& choose_caller_layout(int fd, int64_t size,
                                          int32_t number, const char* call,
                                          unsigned char* record, bool* read) {
  *read = false;
  size_t call_length = 0;
  while (call[call_length] != '\0' && call[call_length] != '-') ++call_length;
  // Only a call sign picks a layout; a node number, as other boards pass,
  // costs no read.
  unsigned char plain[12] = {};
  if (call_length >= sizeof plain) return k_caller_layout_360;
  memcpy(plain, call, call_length);
  if (!holds_call_sign(plain, call_length + 1)) return k_caller_layout_360;
  unsigned char small_record[k_caller_layout_380.record_size];
  bool small = record_holds(fd, number, k_caller_layout_360, call, call_length,
                            small_record);
  bool large = record_holds(fd, number, k_caller_layout_380, call, call_length,
                            record);
  if (!small && !large) return k_caller_layout_360;
  *read = true;
  if (large && !small) return k_caller_layout_380;
  if (small && !large) {
    memcpy(record, small_record, k_caller_layout_360.record_size);
    return k_caller_layout_360;
  }
  static unsigned char head[k_caller_head_size];
  size_t n = size <= 0 ? 0
             : size < static_cast<int64_t>(sizeof head)
                 ? static_cast<size_t>(size)
                 : sizeof head;
  if (n > 0 && !read_record(fd, 0, head, n)) n = 0;
  if (caller_record_size_by_shape(head, n, size) ==
      k_caller_layout_380.record_size) {
    return k_caller_layout_380;
  }
  memcpy(record, small_record, k_caller_layout_360.record_size);
  return k_caller_layout_360;
}

bool caller_file_path(const system_texts& system, char* dst, size_t cap) {
  static_assert(sizeof k_mailbox_caller_file_name == sizeof k_caller_file_name);
  return join_path(dst, cap, system.caller_file_dir, "",
                   system.keyed ? k_mailbox_caller_file_name
                                : k_caller_file_name);
}

bool read_caller_record(const system_texts& system, const char* number_text,
                        const char* caller_call, caller_texts* out,
                        file_error* err) {
  *out = caller_texts();
  // The path is built in a buffer of the usual size; a folder text too long
  // for it cannot name the file, which counts as a file that cannot be opened.
  char path[k_path_capacity + sizeof k_caller_file_name];
  bool whole_path = caller_file_path(system, path, sizeof path);
  int64_t size = 0;
  int fd = whole_path ? open_binary(path, &size) : -1;
  if (fd < 0) {
    return file_failed(err, board_file::caller_file, file_failure::cannot_open,
                       path);
  }

  int32_t n = decimal_value(number_text);
  unsigned char record[k_caller_layout_380.record_size];
  bool whole = false;
  const caller_layout& layout =
      choose_caller_layout(fd, size, n, caller_call, record, &whole);
  if (!whole) {
    whole = read_record(fd, static_cast<int64_t>(n) * layout.record_size,
                        record, layout.record_size);
  }
  close_binary(fd);
  if (whole) decode_caller_record(record, layout, out);
  return true;
}

void decode_caller_record(const unsigned char* record,
                          const caller_layout& layout, caller_texts* out) {
  out->found = true;
  copy_record_text(out->text_I, sizeof out->text_I, record, layout.record_size,
                   layout.text_I_offset);
  copy_record_text(out->text_U, sizeof out->text_U, record, layout.record_size,
                   k_caller_name_offset);
  // A drop file's handle and name reach the record as the caller typed them.
  mask_control_bytes(out->text_I);
  mask_control_bytes(out->text_U);
  out->message_set = static_cast<int8_t>(record[layout.message_set_offset]);
}

}  // namespace kelpo
