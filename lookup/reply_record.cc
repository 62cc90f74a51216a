#include "lookup/reply_record.h"

#include <cstring>
#include <string_view>

#include "config/run_context.h"
#include "config/text_helpers.h"
#include "lookup/replaced_call.h"

namespace kelpo {

char g_lookup_key[k_lookup_key_capacity];
unsigned char g_reply_record[k_reply_record_size];

namespace {

const unsigned char* record_end() { return g_reply_record + k_reply_record_size; }

// The text at `src` up to the next marker, `end` bounding the record.
size_t field_text(char* dst, size_t cap, const unsigned char* src,
                  const unsigned char* end) {
  size_t n = 0;
  for (const unsigned char* p = src;; ++p) {
    if (p == end || *p == 0) return 0;  // never closed by a marker
    if (wire::is_field_record(*p)) break;
    ++n;
  }
  if (n == 0 || cap == 0) return 0;
  if (n > cap - 1) n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
  return n;
}

}  // namespace

size_t take_field_text(char* dst, size_t cap, const unsigned char* src) {
  return field_text(dst, cap, src, record_end());
}

size_t find_field_in(const unsigned char* record, size_t size,
                     unsigned char marker, char* dst, size_t cap) {
  const unsigned char* end = record + size;
  for (const unsigned char* p = record; p < end && *p; ++p) {
    if (*p == marker) return field_text(dst, cap, p + 1, end);
  }
  return 0;
}

size_t find_field(char* dst, size_t cap, unsigned char marker) {
  return find_field_in(g_reply_record, k_reply_record_size, marker, dst, cap);
}

int classify_reply() {
  if (wire::is_field_record(g_reply_record[0])) return 0;
  if (memcmp(g_reply_record, wire::k_no_match_text,
             sizeof wire::k_no_match_text - 1) == 0) {
    return 11;
  }
  if (memcmp(g_reply_record, wire::k_no_callbook_text,
             wire::k_no_callbook_known_length) == 0) {
    return 10;
  }
  return 13;
}

char record_type() {
  char type[k_reply_record_size];
  return find_field(type, sizeof type, wire::k_field_type) > 0 ? type[0] : '\0';
}

bool has_record_type(char letter) { return record_type() == letter; }

bool take_replacement_key() {
  char name[k_reply_record_size];
  const size_t n = find_field(name, sizeof name, wire::k_field_last_name);
  if (n == 0) return false;
  const std::string_view word = successor_call(std::string_view(name, n));
  g_lookup_key[0] = '\0';
  append_bytes(g_lookup_key, k_lookup_key_capacity, word.data(), word.size());
  return true;
}

}  // namespace kelpo
