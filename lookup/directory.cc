#include "lookup/directory.h"

#include <cstring>

#include "config/text_helpers.h"
#include "driver/run_context.h"
#include "host/output.h"
#include "host/text_file.h"
#include "messages/message_file.h"

namespace kelpo {

namespace {

// Opens dir + "/" + name, or ends the process with the message; `size`
// gets the file's length.
int open_or_fail(const char* dir, const char* name, int64_t* size = nullptr) {
  char path[k_path_capacity + 16];
  int fd = join_path(path, sizeof path, dir, "/", name)
               ? open_binary(path, size)
               : -1;
  if (fd < 0) fail_file("Cannot open ", path, "\n");
  return fd;
}

int32_t little_endian32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) |
                              static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

int32_t find_directory_record(const char* dir, const char* key) {
  char search[k_index_key_size + 1] = {};
  append_bytes(search, sizeof search, key, strnlen(key, k_index_key_size));
  trim_blanks(search);

  int64_t length = 0;
  int fd = open_or_fail(dir, k_directory_index_name, &length);
  uint32_t count = static_cast<uint32_t>(
      (length > 0 ? length : 0) / static_cast<int64_t>(k_index_entry_size));
  // A binary search that narrows to a span of one and then tries both of
  // its ends, so the first and the last entry are found too.
  int64_t lo = 0, hi = count, probe = count / 2;
  bool tried_low = false, last_probe = false;
  int32_t result = -1;
  for (;;) {
    unsigned char entry[k_index_entry_size];
    if (!read_record(fd, probe * static_cast<int64_t>(k_index_entry_size), entry,
                     sizeof entry)) {
      break;
    }
    int cmp = compare_prefix(search, reinterpret_cast<const char*>(entry),
                             k_index_key_size);
    if (cmp == 0) {
      result = little_endian32(entry + k_index_key_size);
      break;
    }
    if (last_probe) break;
    if (cmp < 0) {
      hi = probe;
    } else {
      lo = probe;
    }
    int64_t span = hi - lo;
    if (span < 1) break;
    if (span > 1) {
      probe = lo + span / 2;
    } else if (!tried_low) {
      probe = lo;
      tried_low = true;
    } else {
      probe = hi;
      last_probe = true;
    }
  }
  close_binary(fd);
  return result;
}

void append_directory_text(char* reply, size_t cap, const char* dir, int32_t n) {
  int fd = open_or_fail(dir, k_directory_data_name);
  unsigned char record[k_directory_record_size];
  bool whole = read_record(fd, static_cast<int64_t>(n) * k_directory_record_size,
                           record, sizeof record);
  close_binary(fd);
  if (!whole) return;
  append_label(reply, cap, 27);
  const char* text = reinterpret_cast<const char*>(record + k_directory_text_offset);
  append_bytes(reply, cap, text,
               strnlen(text, k_directory_record_size - k_directory_text_offset));
  append_text(reply, cap, "\n");
}

}  // namespace kelpo
