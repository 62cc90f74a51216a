// Text conversion for the callbook: UTF-8 input (or stray single bytes) to
// code page 437, the board's character set, in which every callbook text is
// stored; and back to UTF-8 for showing a stored text on a terminal.
#ifndef KELPO_CALLBOOK_CP437_H_
#define KELPO_CALLBOOK_CP437_H_

#include <string>
#include <string_view>

namespace kelpo::callbook {

// Appends `text`, read as UTF-8, to *out in CP437:
// - printable ASCII is copied;
// - tab, line feed, vertical tab, form feed and carriage return become a
//   blank; every other control byte (00 to 1F hex, 7F hex) is dropped, so no
//   control byte ever reaches the callbook;
// - a character CP437 has is written as its byte (é as 82 hex);
// - a Latin letter CP437 lacks loses its accent (Ł as L, ő as o, Œ as OE); a
//   combining accent joins the letter before it when CP437 has the pair
//   whole, and is dropped otherwise;
// - typographic quotes, dashes and spaces become their ASCII forms, and
//   zero-width characters, the byte order mark and the soft hyphen vanish;
// - any other character becomes '?'.
// A byte that does not begin a well-formed UTF-8 sequence (overlong forms,
// surrogates and truncated sequences included) is read on its own as a
// Windows-1252 byte, which covers Latin-1 text; the five bytes that
// Windows-1252 leaves undefined become '?'.
void append_cp437(std::string_view text, std::string* out);
std::string to_cp437(std::string_view text);
// append_cp437 without blanks and control bytes at either end of the text
// written.
void append_cp437_trimmed(std::string_view text, std::string* out);

// `text`, read as UTF-8, in CP437 with nothing changed: every character one
// CP437 holds (a combining accent only where CP437 has the accented letter
// whole). Returns false when one is not, with *refused that character as it
// was given (the byte in hex when it is not well-formed UTF-8) and *out as it
// was.
bool exact_cp437(std::string_view text, std::string* out, std::string* refused);

// Appends CP437 `text` to *out as UTF-8 (bytes below 80 hex are copied).
void append_utf8_from_cp437(std::string_view text, std::string* out);

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_CP437_H_
