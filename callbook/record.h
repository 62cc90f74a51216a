// The reply record for one callbook row: the row's fields in marker order,
// fitted into the 200 bytes of the door's reply record. A pure function of
// the row's texts; the caller owns the output buffer.
#ifndef KELPO_CALLBOOK_RECORD_H_
#define KELPO_CALLBOOK_RECORD_H_

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "callbook/schema.h"

namespace kelpo::callbook {

// A record and its end mark fill at most the door's 200-byte reply record.
inline constexpr size_t k_record_capacity = wire::k_reply_size;
// Bytes of a record before its end mark.
inline constexpr size_t k_record_limit = k_record_capacity - 1;
// A field's text holds bytes 1 to 180. Of those, the C0 control bytes
// (01-1F hex) and DEL (7F hex) could drive the caller's terminal, so they are
// written as this too; 80-B4 hex are code page 437 letters and stay.
inline constexpr unsigned char k_substitute_byte = '?';

// Code page 437's ß, above the field's bytes: written "ss".
inline constexpr unsigned char k_sharp_s = 0xE1;

// Whether `b` is written into a field's text as it stands.
inline constexpr bool is_field_text_byte(unsigned char b) {
  return (b >= 0x20 && b < 0x7f) || (b >= 0x80 && b <= 180);
}

// The texts of one callbook row, indexed like k_columns. An empty text is an
// absent field. The views need not end in a zero byte.
using row_texts = std::array<std::string_view, k_column_count>;

// Writes the record of `texts` into `out` and returns its length before the
// end mark (at most k_record_limit); out[length] is 0.
//
// The record is, in ascending marker order, each non-empty text as its
// marker byte followed by the text (k_sharp_s written "ss", every other
// byte that is not is_field_text_byte written as k_substitute_byte), then
// wire::k_record_close. Lengths below are those of the texts so written.
// When that would be longer than k_record_limit, extended fields (markers 205
// down to 194) are left out one at a time until it fits; if the other fields alone
// are still too long, the longest texts are shortened (from their end) until it
// fits. A field is never shortened to nothing, so every non-empty field of
// markers 181 to 193 is always present.
size_t build_record(const row_texts& texts,
                    std::span<char, k_record_capacity> out);

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_RECORD_H_
