// The board's own files: the system file, whose counted lines (or, for a
// file of "key = value" lines, whose keys) give the substitution texts and
// the caller file's folder, and the caller file INF.SYS, whose fixed records
// give the caller's texts and message set.
//
// INF.SYS comes in two layouts, told apart by the caller's call sign:
//
//   360-byte records  call sign (zero-ended) at 0, message set at 93,
//                     first name ($I) at 139; boards built for 32 bits and
//                     the records kelpo-board writes
//   380-byte records  call sign at 0, message set at 109, first name at
//                     159; the packet mailbox built for 64 bits, whose
//                     4-byte fields are 8 bytes wide there
#ifndef KELPO_CONFIG_SITE_FILES_H_
#define KELPO_CONFIG_SITE_FILES_H_

#include <cstddef>
#include <cstdint>

#include "config/run_context.h"

namespace kelpo {

struct text_file;

// INF.SYS record layout, 360 bytes.
inline constexpr size_t k_caller_record_size = 360;
inline constexpr size_t k_caller_name_offset = 0;
inline constexpr size_t k_caller_message_set_offset = 93;
inline constexpr size_t k_caller_text_I_offset = 139;
inline constexpr char k_caller_file_name[] = "INF.SYS";
// The caller file as the packet mailbox names it, in lower case: the name
// the door opens, and names when it cannot, on a board whose system file is
// read by key. Either name also opens the other's file, matched ignoring
// case.
inline constexpr char k_mailbox_caller_file_name[] = "inf.sys";

struct caller_layout {
  size_t record_size;
  size_t message_set_offset;
  size_t text_I_offset;
};
inline constexpr caller_layout k_caller_layout_360 = {
    k_caller_record_size, k_caller_message_set_offset, k_caller_text_I_offset};
inline constexpr caller_layout k_caller_layout_380 = {380, 109, 159};
// The caller file's first bytes that tell its layout from its records: a
// whole number of records of either size (19 x 360 = 18 x 380).
inline constexpr size_t k_caller_head_size = 6840;

// A system file of "key = value" lines: its keys and where they go
// (callsign to $O, city to $c, name to $V, data to the caller file's folder).
inline constexpr char k_system_key_O[] = "callsign";
inline constexpr char k_system_key_c[] = "city";
inline constexpr char k_system_key_V[] = "name";
inline constexpr char k_system_key_data[] = "data";
// The board's Maidenhead locator, taken when it is a valid one.
inline constexpr char k_system_key_locator[] = "qraloc";
// A positional system file is read in pieces of k_system_piece characters,
// and every piece counts as a line unless it starts with '#': counted line
// 1 gives $O, 4 $c, 5 the caller file's folder, 11 $V, 12 the locator.
inline constexpr size_t k_system_piece = 254;
inline constexpr int k_system_line_O = 1;
inline constexpr int k_system_line_c = 4;
inline constexpr int k_system_line_caller_dir = 5;
inline constexpr int k_system_line_V = 11;
inline constexpr int k_system_locator_line = 12;
// Whether a piece of a positional system file counts as a line.
inline bool counts_as_system_line(const char* piece) { return piece[0] != '#'; }
// Takes counted line `count` of a positional system file (a piece, in
// `line` of capacity k_system_piece + 1, which may be changed) into *out.
void take_system_line(int count, char* line, system_texts* out);
inline constexpr char k_system_default_data[] = "/var/ax25/fbb";
// Keys are told apart by this many first letters, ignoring case.
inline constexpr size_t k_system_key_letters = 4;
// The keys of the mailbox's configuration file, and its name.
inline constexpr const char* k_mailbox_keys[] = {
    "askinfo",   "beacon",  "callsign",     "city",     "compressed",
    "config",    "data",    "docs",         "dwbatch",  "fbbcomp",
    "fbbdos",    "fbbfwd",  "fdir",         "fwdheader", "housekeeping",
    "import",    "lifetime", "localtime",   "logs",     "mask",
    "maxbids",   "maxdownload", "messages", "name",     "pg",
    "qraloc",    "scroll",  "sdir",         "security", "server",
    "ssid",      "sysmail", "sysop",        "tdir",     "test",
    "timeout",   "unprotoes", "upbatch",    "version",  "warning",
    "wpcalls",   "yapp",    "zipcode"};
inline constexpr char k_mailbox_configuration_name[] = "fbb.conf";
// A system file is read by key when its first line that is neither blank
// nor a '#' comment has the form "key = value", and it is named
// k_mailbox_configuration_name or this many of its first
// k_keyed_lines_looked_at such lines have the form with one of the
// mailbox's keys.
inline constexpr int k_mailbox_keys_needed = 2;
inline constexpr int k_keyed_lines_looked_at = 64;

// Whether `text` is a Maidenhead locator: two letters A to R, two digits,
// optionally two letters A to X, ignoring case, and nothing else.
bool is_locator(const char* text);
// Sets out->locator from a system file's text (blanks around it allowed)
// when it is a Maidenhead locator (see is_locator), upper-cased; leaves it
// otherwise.
void take_locator(const char* text, system_texts* out);
// Reads the system file at `path` into *out. The mailbox's configuration
// (above) is read by key (out->keyed), any other file by its counted lines.
// False with *err when it cannot be opened.
bool read_system_file(const char* path, system_texts* out, file_error* err);
// The two steps of reading such a file, for the tools that check one:
// whether the open file, at `path`, is the mailbox's configuration (read
// from where the file stands), and the reading by key from the file's
// start into *out. As on the mailbox,
// keys are told apart by their first k_system_key_letters letters ignoring
// case and the last line of a key counts; lines of another form are
// skipped; the data folder gets a '/' appended.
bool starts_keyed(text_file* file, const char* path);
// Whether `key` is one of k_mailbox_keys, as the mailbox tells keys apart.
bool is_mailbox_key(const char* key);
// Whether the last component of `path` is k_mailbox_configuration_name,
// ignoring ASCII case.
bool names_mailbox_configuration(const char* path);
void read_keyed(text_file* file, system_texts* out);
// The caller file's path for the system file's texts: inf.sys on a keyed
// board, INF.SYS on any other, appended to the caller file's folder, into
// `dst` (capacity `cap`, cut there). False when the whole path is longer
// than a path text (such a folder cannot name the file).
bool caller_file_path(const system_texts& system, char* dst, size_t cap);
// Reads record decimal_value(number_text) of the caller file that `system`
// names into *out; out->found tells whether a whole record was read. The
// layout is the one whose record holds `caller_call` up to its '-' (the
// board's argument 1, "Q1ABC-0") at offset 0, see choose_caller_layout. A
// missing record (beyond the end, or a negative number) leaves $I and $U
// empty and message set 0. False with *err when the file cannot be opened.
bool read_caller_record(const system_texts& system, const char* number_text,
                        const char* caller_call, caller_texts* out,
                        file_error* err);

// The caller's texts from one whole record of `layout` (at least
// layout.record_size bytes at `record`): $U from offset 0, $I from the
// layout's offset, each up to its zero byte and cut to its capacity
// (bounded by the record's end too: a record need not hold a zero byte),
// control bytes shown as '?', and the message set byte, signed. found is
// set.
void decode_caller_record(const unsigned char* record,
                          const caller_layout& layout, caller_texts* out);

// Whether `line` (a piece as read_piece gives it) has the form "key =
// value": blanks, a key of letters, digits and '_', blanks, '='. The key goes
// to `key` (capacity `key_cap`, cut there) and `*value` points at the value
// with blanks before it skipped; the value runs to the line's newline.
bool split_keyed_line(const char* line, char* key, size_t key_cap,
                      const char** value);
// Whether the `n` bytes at `p` start with a call sign ended by a zero byte:
// 3 to 9 letters and digits, with a letter and a digit among them.
bool holds_call_sign(const unsigned char* p, size_t n);
// How many whole records of `record_size` in the `n` bytes of `head` start
// with a call sign.
size_t call_signs_in(const unsigned char* head, size_t n, size_t record_size);
// Which of two record sizes a file of call-sign records has, told by its
// shape: by its size when it is a whole number of records of one size only,
// otherwise by which size finds more call signs at the starts of the whole
// records in `head` (the file's first `n` bytes). 0 when neither tells.
size_t record_size_by_shape(const unsigned char* head, size_t n,
                            int64_t file_size, size_t size_a, size_t size_b);
// The caller file's record size (360 or 380) by its shape; `head` is its
// first bytes, at most k_caller_head_size. 0 when neither tells.
size_t caller_record_size_by_shape(const unsigned char* head, size_t n,
                                   int64_t file_size);
// The layout for record `number` of the caller file open as `fd`, `size`
// bytes long: the one whose record holds `call` (up to its '-', ignoring
// case) at offset 0; when both do (record 0 of either layout starts at byte
// 0) the one the file's shape tells; when neither does, when nothing tells,
// or when `call` is no call sign (see holds_call_sign), the 360-byte one.
// When deciding read the chosen layout's record whole, it is left in
// `record` (capacity k_caller_layout_380.record_size) and *read is true.
const caller_layout& choose_caller_layout(int fd, int64_t size,
                                          int32_t number, const char* call,
                                          unsigned char* record, bool* read);

}  // namespace kelpo

#endif  // KELPO_CONFIG_SITE_FILES_H_
