#include "config/text_helpers.h"

#include <cstring>

namespace kelpo {

void upper_case(char* text) {
  for (; *text; ++text) *text = upper_char(*text);
}

size_t copy_text(char* dst, size_t cap, const char* src) {
  if (cap == 0) return 0;
  size_t n = 0;
  while (n + 1 < cap && src[n]) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = '\0';
  return n;
}

size_t append_bytes(char* dst, size_t cap, const char* src, size_t count) {
  if (cap == 0) return 0;
  size_t len = strnlen(dst, cap - 1);
  size_t room = cap - 1 - len;
  if (count > room) count = room;
  memmove(dst + len, src, count);
  dst[len + count] = '\0';
  return len + count;
}

size_t append_text(char* dst, size_t cap, const char* src) {
  return append_bytes(dst, cap, src, strlen(src));
}

bool join_path(char* dst, size_t cap, const char* dir, const char* separator,
               const char* name, size_t limit) {
  if (cap == 0) return false;
  dst[0] = '\0';
  append_text(dst, cap, dir);
  append_text(dst, cap, separator);
  size_t length = strlen(dir) + strlen(separator) + strlen(name);
  return append_text(dst, cap, name) == length && length < limit;
}

namespace {

bool ends_value(char c) { return c == '\0' || c == '\n' || c == ';' || c == '#'; }

}  // namespace

void clean_value(char* dst, size_t cap, const char* src) {
  if (cap == 0) return;
  while (is_white(static_cast<unsigned char>(*src))) ++src;
  // The copy never runs ahead of the reading position, so dst may be src.
  size_t n = 0;
  while (!ends_value(src[n]) && n + 1 < cap) {
    dst[n] = src[n];
    ++n;
  }
  while (n > 0 && is_white(static_cast<unsigned char>(dst[n - 1]))) --n;
  dst[n] = '\0';
}

void cut_at_comment(char* dst, size_t cap, const char* src) {
  if (cap == 0) return;
  size_t n = 0;
  while (!ends_value(src[n]) && n + 1 < cap) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = '\0';
}

void cut_at_non_alnum(char* text) {
  while (is_alnum(static_cast<unsigned char>(*text))) ++text;
  *text = '\0';
}

void trim_blanks(char* text) {
  const char* start = text;
  while (is_white(static_cast<unsigned char>(*start))) ++start;
  size_t n = strlen(start);
  while (n > 0 && is_white(static_cast<unsigned char>(start[n - 1]))) --n;
  memmove(text, start, n);
  text[n] = '\0';
}

void mask_control_bytes(char* text) {
  for (; *text != '\0'; ++text) {
    const unsigned char c = static_cast<unsigned char>(*text);
    if (c < 0x20 || c == 0x7f) *text = '?';
  }
}

void cut_at_newlines(char* text) {
  char* nl = strchr(text, '\n');
  if (nl) *nl = '\0';
}

void config_name_from_program(char* dst, size_t cap, const char* program_path) {
  const char* base = program_path;
  for (const char* p = program_path; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  size_t n = 0;
  while (base[n] && base[n] != '.') ++n;
  if (cap == 0) return;
  // The name moves forward, so dst may be program_path itself.
  if (n > cap - 1) n = cap - 1;
  memmove(dst, base, n);
  dst[n] = '\0';
  append_text(dst, cap, ".CFG");
}

int32_t decimal_value(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint32_t value = 0;  // unsigned, so the wrap-around is defined
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10u + static_cast<uint32_t>(*text - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

int compare_prefix(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == '\0') break;
  }
  return 0;
}

size_t format_decimal(char* dst, int32_t value) {
  char digits[12];
  size_t n = 0;
  // Work in unsigned so that the most negative value is printed right.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value)
                                 : static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  size_t len = 0;
  if (value < 0) dst[len++] = '-';
  while (n) dst[len++] = digits[--n];
  dst[len] = '\0';
  return len;
}

}  // namespace kelpo
