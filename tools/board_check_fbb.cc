#include "tools/board_check_fbb.h"

#include <algorithm>
#include <map>
#include <vector>

#include "config/site_files.h"
#include "config/run_context.h"
#include "host/text_file.h"
#include "lookup/directory.h"
#include "tools/board_paths.h"
#include "tools/board_text.h"
#include "tools/directory_format.h"

namespace kelpo::tools {

namespace {

struct items {
  std::vector<check_item> list;
  void section(const std::string& s) {
    list.push_back({check_item::section, s});
  }
  void say(const std::string& s) { list.push_back({check_item::say, s}); }
  void note(const std::string& s) { list.push_back({check_item::note, s}); }
  void problem(const std::string& s) {
    list.push_back({check_item::problem, s});
  }
};

std::string quoted(const std::string& s) {
  return std::string("'").append(printable(s)) + "'";
}

const unsigned char* bytes_of(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The zero-ended text at `offset` of the record at `at`, bounded by the
// record's end and by `cap` - 1 characters, as the door copies it.
std::string record_text(const std::string& bytes, size_t at, size_t size,
                        size_t offset, size_t cap) {
  std::string text;
  for (size_t i = offset;
       i < size && bytes[at + i] != '\0' && text.size() + 1 < cap; ++i) {
    text += bytes[at + i];
  }
  return text;
}

std::string why_not_opened_file(const std::string& path) {
  const std::string why = why_unreadable(path);
  return why.empty() ? "cannot be read" : why;
}

const caller_layout& layout_of_size(size_t size) {
  return size == k_caller_layout_380.record_size ? k_caller_layout_380
                                                 : k_caller_layout_360;
}

// The record size the caller file's bytes show, as the door decides when
// the caller's record starts at byte 0: 0 when nothing tells.
size_t caller_size_of(const std::string& bytes) {
  size_t head =
      bytes.size() < k_caller_head_size ? bytes.size() : k_caller_head_size;
  return caller_record_size_by_shape(bytes_of(bytes), head,
                                     static_cast<int64_t>(bytes.size()));
}

std::string build_name(size_t size) {
  return size == k_caller_layout_380.record_size
             ? "the mailbox built for 64 bits: language at 109, first name at "
               "159"
             : "the mailbox built for 32 bits: language at 93, first name at "
               "139";
}

void check_caller_file(const std::string& board, const std::string& shown,
                       size_t message_files, const std::string& record,
                       items* f) {
  std::string bytes, err;
  std::string path = in_folder(board, shown);
  if (!read_bytes(path, &bytes, &err)) {
    std::string why = why_unreadable(path);
    f->problem(printable(shown) + ": " + (why.empty() ? err : why) +
               "; the door stops with \"Unable to open file " +
               printable(shown) + " for reading.\"");
    return;
  }
  if (bytes.empty()) {
    f->note(printable(shown) +
            ": no caller record yet; the mailbox adds one as each caller "
            "registers");
    return;
  }
  const size_t narrow = k_caller_layout_360.record_size;
  const size_t wide = k_caller_layout_380.record_size;
  bool whole_narrow = bytes.size() % narrow == 0;
  bool whole_wide = bytes.size() % wide == 0;
  size_t calls_narrow = call_signs_in(bytes_of(bytes), bytes.size(), narrow);
  size_t calls_wide = call_signs_in(bytes_of(bytes), bytes.size(), wide);
  size_t by_records = calls_narrow == calls_wide  ? 0
                      : calls_narrow > calls_wide ? narrow
                                                  : wide;
  size_t size = caller_size_of(bytes);
  if (!whole_narrow && !whole_wide) {
    f->problem(printable(shown) + ": " + std::to_string(bytes.size()) +
               " bytes is a whole number of neither 360-byte nor 380-byte "
               "records: the file is cut or is not the mailbox's caller file");
  } else if (whole_narrow != whole_wide && by_records != 0 &&
             by_records != (whole_narrow ? narrow : wide)) {
    f->problem(printable(shown) + ": its size is whole " +
               std::to_string(whole_narrow ? narrow : wide) +
               "-byte records, but call signs start " +
               std::to_string(by_records) +
               "-byte records: the file is damaged or of another board");
  }
  if (size == 0) {
    f->note(printable(shown) +
            ": neither its size nor its records tell 360 from 380-byte "
            "records; the door reads a caller's record in the layout whose "
            "record holds the caller's call sign");
    size = narrow;
  }
  const caller_layout& layout = layout_of_size(size);
  size_t records = bytes.size() / size;
  size_t calls = size == narrow ? calls_narrow : calls_wide;
  f->say(printable(shown) + ": " + std::to_string(records) + " records of " +
         std::to_string(size) + " bytes (" + build_name(size) + "), " +
         std::to_string(calls) + " with a call sign");
  if (records > calls) {
    f->note(std::to_string(records - calls) +
            " records start with no call sign; a caller on one of them gets "
            "the 360-byte layout and empty texts");
  }
  // Callers whose language has no message file of its own.
  std::map<int, size_t> without_file;
  for (size_t r = 0; r < records; ++r) {
    size_t at = r * size;
    if (!holds_call_sign(bytes_of(bytes) + at, size)) continue;
    int set = static_cast<signed char>(bytes[at + layout.message_set_offset]);
    if (set < 0 || static_cast<size_t>(set) >= message_files)
      ++without_file[set];
  }
  for (const auto& [set, count] : without_file) {
    f->note(std::to_string(count) + (count == 1 ? " caller" : " callers") +
            " on language " + std::to_string(set) +
            " (counted from 0 in the mailbox's language list): KELPO.CFG has "
            "no message file for it, the first one is used");
  }
  long n = decimal_value(record);
  if (n < 0 || static_cast<size_t>(n) >= records) {
    f->problem("record " + record + " is past the end of " + printable(shown) +
               ", which holds records 0 to " + std::to_string(records - 1) +
               ": the caller's call ($U) and first name ($I) are empty for it");
    return;
  }
  size_t at = static_cast<size_t>(n) * size;
  // The record as the door reads it.
  caller_texts door;
  kelpo::decode_caller_record(bytes_of(bytes) + at, layout, &door);
  const std::string call = door.text_U;
  f->say("record " + std::to_string(n) + ": $U " + quoted(call) + ", $I " +
         quoted(door.text_I) + ", message set " +
         std::to_string(door.message_set) +
         (holds_call_sign(bytes_of(bytes) + at, size)
              ? " when the mailbox passes " + quoted(call + "-0") +
                    " as argument 1"
              : ""));
}

}  // namespace

bool read_keyed_system_file(const std::string& path, keyed_system* sys) {
  static text_file file;
  if (!open_text(&file, path.c_str())) return false;
  bool keyed = starts_keyed(&file, path.c_str());
  if (keyed && sys) {
    system_texts run;
    read_keyed(&file, &run);
    sys->text_O = run.text_O;
    sys->text_c = run.text_c;
    sys->text_V = run.text_V;
    sys->caller_dir = run.caller_file_dir;
  }
  close_text(&file);
  return keyed;
}

std::vector<check_item> check_keyed_system_file(const std::string& board,
                                                const std::string& name,
                                                size_t message_files,
                                                const std::string& record) {
  items f;
  keyed_system sys;
  read_keyed_system_file(in_folder(board, name), &sys);
  f.say(printable(name) +
        ": the packet mailbox's configuration, read by key: $O " +
        quoted(sys.text_O) + " (callsign), $c " + quoted(sys.text_c) +
        " (city), $V " + quoted(sys.text_V) + " (name)");
  if (sys.text_O.empty()) {
    f.note(printable(name) +
           ": no callsign line starting with a letter or "
           "digit: $O is empty");
  }
  f.say(
      "every '$' of the door's output goes out as '$$': the mailbox "
      "expands '$' escapes again");
  std::string shown = sys.caller_dir + k_mailbox_caller_file_name;
  f.say("the door reads the caller file " +
        printable(resolved(in_folder(board, shown))) +
        " (in the data key's folder; without one the mailbox's default " +
        k_system_default_data + ")");
  f.section("caller file");
  check_caller_file(board, shown, message_files, record, &f);
  return f.list;
}

bool holds_white_pages(const std::string& board, const std::string& dir) {
  return !is_regular(
      in_folder(board, dir + "/" + directory_format::k_index_name));
}

std::vector<check_item> check_white_pages(const std::string& board,
                                          const std::string& dir,
                                          std::string* first) {
  items f;
  first->clear();
  std::string shown = dir + "/" + k_white_pages_name;
  // Opened and read as the door reads it: a FIFO or a device is refused at
  // once, and the file is walked a block of records at a time, so that a
  // large (or sparse) file costs no more memory than a small one.
  int64_t length = 0;
  const int fd = open_binary(in_folder(board, shown).c_str(), &length);
  if (fd < 0) {
    f.problem(printable(shown) + ": " +
              why_not_opened_file(in_folder(board, shown)) +
              "; the door shows its reports without the home mailbox note");
    return f.list;
  }
  unsigned char head[k_white_pages_head_size];
  const size_t head_n =
      length < static_cast<int64_t>(sizeof head) ? static_cast<size_t>(length)
                                                 : sizeof head;
  const bool head_read = head_n == 0 || read_record(fd, 0, head, head_n);
  const size_t size =
      white_pages_record_size(head, head_read ? head_n : 0, length);
  if (length % static_cast<int64_t>(k_white_pages_record_64) != 0 &&
      length % static_cast<int64_t>(k_white_pages_record_32) != 0) {
    f.problem(printable(shown) + ": " + std::to_string(length) +
              " bytes is a whole number of neither 202-byte nor 194-byte "
              "records: the last part record is never read");
  }
  const int64_t records = length / static_cast<int64_t>(size);
  int64_t calls = 0, homes = 0;
  constexpr int64_t k_block_records = 512;
  std::vector<unsigned char> block(static_cast<size_t>(k_block_records) * size);
  for (int64_t r = 0; r < records; r += k_block_records) {
    const int64_t n = std::min(k_block_records, records - r);
    if (!read_record(fd, r * static_cast<int64_t>(size), block.data(),
                     static_cast<size_t>(n) * size)) {
      f.problem(printable(shown) + ": cannot be read past record " +
                std::to_string(r));
      break;
    }
    for (int64_t i = 0; i < n; ++i) {
      const unsigned char* rec = block.data() + static_cast<size_t>(i) * size;
      if (!holds_call_sign(rec, size)) continue;
      ++calls;
      char home[k_white_pages_home_size];
      if (!white_pages_record_home(rec, size, home, sizeof home)) continue;
      ++homes;
      if (first->empty()) {
        *first = record_text(
            std::string(reinterpret_cast<const char*>(rec), size), 0, size, 0,
            k_white_pages_call_size);
      }
    }
  }
  close_binary(fd);
  f.say(printable(shown) + ": the packet mailbox's white pages, no index: " +
        std::to_string(records) + " records of " + std::to_string(size) +
        " bytes (the mailbox built for " +
        (size == k_white_pages_record_64 ? "64" : "32") + " bits), " +
        std::to_string(calls) + " callers, " + std::to_string(homes) +
        " with a home mailbox address, which the door shows after a report");
  return f.list;
}

std::string door_node_for(const std::string& board,
                          const std::string& system_name,
                          const std::string& record) {
  keyed_system sys;
  if (!read_keyed_system_file(in_folder(board, system_name), &sys)) return "1";
  std::string bytes, err;
  if (!read_bytes(in_folder(board, sys.caller_dir + k_mailbox_caller_file_name), &bytes,
                  &err)) {
    return "1";
  }
  size_t size = caller_size_of(bytes);
  if (size == 0) size = k_caller_layout_360.record_size;
  long n = decimal_value(record);
  if (n < 0 || static_cast<size_t>(n) >= bytes.size() / size) return "1";
  size_t at = static_cast<size_t>(n) * size;
  if (!holds_call_sign(bytes_of(bytes) + at, size)) return "1";
  return record_text(bytes, at, size, 0, k_text_U_capacity) + "-0";
}

}  // namespace kelpo::tools
