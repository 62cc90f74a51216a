// The small text operations every reader of the door's files uses. Texts are
// byte strings ended by a zero byte, in the board's 8-bit character set; each
// operation that writes takes the capacity of its destination (end mark
// included) and never writes past it.
#ifndef KELPO_CONFIG_TEXT_HELPERS_H_
#define KELPO_CONFIG_TEXT_HELPERS_H_

#include <cstddef>
#include <cstdint>

#include "config/run_context.h"

namespace kelpo {

// Blank, tab, line feed, vertical tab, form feed, carriage return.
inline bool is_white(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9');
}
// Upper-cases a-z only; every other byte stays as it is.
inline char upper_char(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
void upper_case(char* text);

// Copies `src` into `dst` (capacity `cap`), cutting it at cap - 1 bytes.
// Returns the length written. `dst` and `src` may be the same text.
size_t copy_text(char* dst, size_t cap, const char* src);
// Appends `src` to the text in `dst`, stopping at cap - 1 bytes in all.
// Returns the new length.
size_t append_text(char* dst, size_t cap, const char* src);
// Appends `n` bytes of `src` (or fewer, at the capacity).
size_t append_bytes(char* dst, size_t cap, const char* src, size_t n);

// Writes `dir`, `separator` and `name` into `dst` (capacity `cap`, cut
// there): the one way the door forms a file's path from its folder. Returns
// whether the whole path is shorter than `limit` bytes, a path text's
// capacity unless told otherwise; a longer one cannot name the file.
bool join_path(char* dst, size_t cap, const char* dir, const char* separator,
               const char* name, size_t limit = k_path_capacity);

// Skips white space at the start of `src`, copies up to the first line feed,
// ';', '#' or end of text, then removes white space at the end.
void clean_value(char* dst, size_t cap, const char* src);
// Copies `src` up to the first line feed, ';', '#' or end of text; white
// space at both ends stays.
void cut_at_comment(char* dst, size_t cap, const char* src);
// Ends the text at its first byte that is not an ASCII letter or digit.
void cut_at_non_alnum(char* text);
// Removes white space at both ends, moving the rest forward.
void trim_blanks(char* text);
// Ends the text at its first line feed.
void cut_at_newlines(char* text);
// Writes every byte 01-1F hex and 7F hex of the text as '?', as the
// callbook's texts reach the door: a text from a file a caller had a hand
// in (a drop file's handle or name, a directory note) cannot drive the
// caller's terminal. Bytes 80 hex and up are letters of the board's
// character set and stay.
void mask_control_bytes(char* text);
// The part of `program_path` after its last '/' or '\', up to its first '.',
// followed by ".CFG".
void config_name_from_program(char* dst, size_t cap, const char* program_path);

// Skips blanks and tabs, takes one optional sign, then reads decimal digits
// into 32 bits with wrap-around; the sign is applied last. No digits give 0.
int32_t decimal_value(const char* text);
// decimal_value where a signed 16-bit value is wanted: 2^16 + 50 reads as 50.
inline int16_t decimal_value16(const char* text) {
  return static_cast<int16_t>(static_cast<uint16_t>(decimal_value(text)));
}

// Compares `a` and `b` as unsigned bytes over at most `n` bytes, stopping
// after the first position where `a` ends: -1, 0 or +1.
int compare_prefix(const char* a, const char* b, size_t n);

// Writes `value` as a plain decimal number; returns the length. `dst` needs
// 12 bytes.
size_t format_decimal(char* dst, int32_t value);

}  // namespace kelpo

#endif  // KELPO_CONFIG_TEXT_HELPERS_H_
