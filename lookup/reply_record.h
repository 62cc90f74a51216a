// Readers of the service's answer in g_reply_record. A first byte below 181
// makes it a text answer; otherwise it is a field record: marker bytes 181 to
// 205, each followed by its text of bytes 1 to 180. A field is readable only
// when another marker follows its text; reading never goes past the record's
// 200 bytes.
#ifndef KELPO_LOOKUP_REPLY_RECORD_H_
#define KELPO_LOOKUP_REPLY_RECORD_H_

#include <cstddef>

#include "service/protocol.h"

namespace kelpo {

inline constexpr size_t k_reply_record_size = wire::k_reply_size;
// The service may be sent a longer key than the searches use; the country
// search looks at its first five characters and the directory at six.
inline constexpr size_t k_lookup_key_capacity = 256;  // 255 characters

// The key handed to the service and to the country and directory searches.
extern char g_lookup_key[k_lookup_key_capacity];
// The area that the service's answer is copied into.
extern unsigned char g_reply_record[k_reply_record_size];

// Writes the text of the first field with `marker` to `dst` (capacity
// `cap`, cut there) and returns its length; 0, with `dst` untouched, when
// the field is absent, empty or runs into the end mark.
size_t find_field(char* dst, size_t cap, unsigned char marker);
// find_field over any answer: the `size` bytes at `record` (a record's
// end mark, or its end, ends the search).
size_t find_field_in(const unsigned char* record, size_t size,
                     unsigned char marker, char* dst, size_t cap);
// The copying step of find_field: the text at `src` (within the record) up
// to the next marker, into `dst`; 0 when it reaches the end first or is
// empty.
size_t take_field_text(char* dst, size_t cap, const unsigned char* src);
// 0 for a field record; for a text answer the block that reports it: 11 for
// "NO MATCH", 10 for the callbook CD-ROM failure text, else 13.
int classify_reply();
// The first letter of field 183, the record's type; 0 when it is not
// readable.
char record_type();
// Whether field 183 is readable and starts with `letter`.
bool has_record_type(char letter);
// Takes the new call that field 186 names (successor_call,
// lookup/replaced_call.h) as the new g_lookup_key. False, with the key
// unchanged, when field 186 is not readable.
bool take_replacement_key();

}  // namespace kelpo

#endif  // KELPO_LOOKUP_REPLY_RECORD_H_
