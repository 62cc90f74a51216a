#include "config/site_files.h"

#include <cstring>

#include "config/text_helpers.h"
#include "driver/run_context.h"
#include "host/output.h"
#include "host/text_file.h"

namespace kelpo {

namespace {

constexpr size_t k_system_piece = 254;

// Copies the zero-ended text at `offset` of a record, bounded by the record's
// end as well as by the field: a record need not hold a zero byte.
void copy_record_text(char* dst, size_t cap, const unsigned char* record,
                      size_t offset) {
  size_t n = 0;
  while (offset + n < k_caller_record_size && record[offset + n] != 0 &&
         n + 1 < cap) {
    dst[n] = static_cast<char>(record[offset + n]);
    ++n;
  }
  dst[n] = '\0';
}

}  // namespace

void load_system_file() {
  run_context& run = g_run;
  static text_file file;
  if (!open_text(&file, run.system_file_path)) {
    fail_file("Unable to open file ", run.system_file_path,
              " for reading.\nPlease tell SYSOP.\n");
  }
  char line[k_system_piece + 1];
  int count = 0;
  while (read_piece(&file, line, k_system_piece)) {
    if (line[0] == '#') continue;
    ++count;
    switch (count) {
      case 1:
        cut_at_comment(line, sizeof line, line);
        cut_at_non_alnum(line);
        upper_case(line);
        copy_text(run.text_O, sizeof run.text_O, line);
        break;
      case 4:
        cut_at_comment(run.text_c, sizeof run.text_c, line);
        break;
      case 5:
        clean_value(run.caller_file_dir, sizeof run.caller_file_dir, line);
        break;
      case 11:
        cut_at_comment(run.text_V, sizeof run.text_V, line);
        break;
      default:
        break;
    }
  }
  close_text(&file);
}

bool load_caller_record(const char* number_text) {
  run_context& run = g_run;
  // The path is built in a buffer of the usual size; a folder text too long
  // for it cannot name the file, which counts as a file that cannot be opened.
  char path[k_path_capacity + sizeof k_caller_file_name];
  bool whole_path =
      join_path(path, sizeof path, run.caller_file_dir, "", k_caller_file_name);
  int fd = whole_path ? open_binary(path) : -1;
  if (fd < 0)
    fail_file("Unable to open file ", path,
              " for reading.\nPlease tell SYSOP\n");

  int32_t n = decimal_value(number_text);
  unsigned char record[k_caller_record_size];
  bool whole = read_record(fd, static_cast<int64_t>(n) * k_caller_record_size,
                           record, sizeof record);
  close_binary(fd);
  if (!whole) {
    run.text_I[0] = '\0';
    run.text_U[0] = '\0';
    return false;
  }
  copy_record_text(run.text_I, sizeof run.text_I, record, k_caller_text_I_offset);
  copy_record_text(run.text_U, sizeof run.text_U, record, k_caller_name_offset);
  run.message_set = static_cast<int8_t>(record[k_caller_message_set_offset]);
  return true;
}

}  // namespace kelpo
