#include "tools/board_check.h"

#include <sqlite3.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "callbook/cp437.h"
#include "callbook/schema.h"
#include "callbook/sqlite_words.h"
#include "config/site_files.h"
#include "lookup/country_ranges.h"
#include "lookup/directory.h"
#include "lookup/zones.h"
#include "service/protocol.h"
#include "tools/board_check_fbb.h"
#include "tools/board_config.h"
#include "tools/board_paths.h"
#include "tools/board_text.h"
#include "tools/caller_file.h"
#include "tools/country_lines.h"
#include "tools/directory_file.h"
#include "tools/directory_format.h"
#include "tools/door_runner.h"
#include "tools/message_numbers.h"
#include "tools/service_probe.h"
#include "tools/system_file.h"

namespace kelpo::tools {

namespace {

namespace df = directory_format;

constexpr long k_old_callbook_days = 14;

struct findings {
  int problems = 0;
  int notes = 0;
  void section(const char* name) { std::printf("\n%s\n", name); }
  void say(const std::string& s) { std::printf("  %s\n", s.c_str()); }
  void problem(const std::string& s) {
    std::printf("  problem: %s\n", s.c_str());
    ++problems;
  }
  void note(const std::string& s) {
    std::printf("  note: %s\n", s.c_str());
    ++notes;
  }
};

// Prints what a check of another module found.
void report(const std::vector<check_item>& items, findings* f) {
  for (const check_item& i : items) {
    if (i.kind == check_item::section) f->section(i.text.c_str());
    if (i.kind == check_item::say) f->say(i.text);
    if (i.kind == check_item::note) f->note(i.text);
    if (i.kind == check_item::problem) f->problem(i.text);
  }
}

std::string at_line(const std::string& file, int line) {
  return file + ":" + std::to_string(line) + ": ";
}

// A configuration line as the report names it throughout: the line in the
// file, with the setting's number beside it ("KELPO.CFG:9 (setting 7,
// message set 0)"). Setting n is the n-th line that is not a comment.
std::string setting_place(const board_config& config, int n, int line) {
  std::string place = config.path.substr(config.path.rfind('/') + 1) + ":" +
                      std::to_string(line) + " (setting " + std::to_string(n);
  if (n >= 7) place += ", message set " + std::to_string(n - 7);
  return place + ")";
}

std::string setting_at(const board_config& config, int n) {
  int line = 0;
  if (n >= 1 && n <= static_cast<int>(config.settings.size()))
    line = config.settings[n - 1].line;
  else if (n >= 7 && n - 7 < static_cast<int>(config.message_files.size()))
    line = config.message_files[n - 7].line;
  return setting_place(config, n, line) + ": ";
}

// Why a file the door opens cannot be used, with its real cause:
// "cannot be read: permission denied", "does not exist: the folder /srv/bbs
// does not exist".
std::string why_not_opened(const std::string& path) {
  std::string why = why_unreadable(path);
  return why.empty() ? "cannot be read" : why;
}

// The file the door opens as `name` in the board folder, as the sysop
// reaches it from anywhere: the board's folder joined with the name, a
// leading "./" of it dropped, in the case the door finds it in.
std::string board_file(const std::string& board, const std::string& name) {
  size_t from = 0;
  while (name.compare(from, 2, "./") == 0 || name.compare(from, 2, ".\\") == 0)
    from += 2;
  return printable(resolved(in_folder(board, name.substr(from))));
}

bool ends_with_separator(const std::string& s) {
  return !s.empty() && (s.back() == '/' || s.back() == '\\');
}

std::string quoted(const std::string& s) {
  return std::string("'").append(printable(s)) + "'";
}

// A text of the board's own (its name, the sysop's, a caller's), stored in
// code page 437: shown as the sysop typed it, its letters in UTF-8; only
// control bytes are written as \xNN.
std::string quoted_text(const std::string& s) {
  std::string out = "'";
  for (unsigned char c : s) {
    if (c >= 0x80) {
      callbook::append_utf8_from_cp437(std::string(1, static_cast<char>(c)),
                                       &out);
    } else {
      out += printable(std::string(1, static_cast<char>(c)));
    }
  }
  return out + "'";
}

// The lines the door prints when it stops on a file it cannot use.
bool is_fatal_message(const std::string& line) {
  static const char* starts[] = {"Configuration file ", "Unable to open file ",
                                 "Cannot open ", "Error opening file "};
  for (const char* s : starts) {
    if (line.rfind(s, 0) == 0) return true;
  }
  return false;
}

std::vector<std::string> output_lines(const std::string& output) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < output.size(); ++i) {
    char c = output[i];
    if (c == '\r' && i + 1 < output.size() && output[i + 1] == '\n') continue;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void check_config_settings(const board_config& config, findings* f) {
  const std::string& cfg = config.path;
  for (int line : config.split_lines) {
    f->problem(at_line(cfg.substr(cfg.rfind('/') + 1), line) +
               "longer than 80 characters: the door reads it as two lines, "
               "and the settings after it move up by one");
  }
  if (config.settings.size() < 7) {
    f->problem(cfg + ": " + std::to_string(config.settings.size()) +
               " of the 7 lines the door reads (6 settings, then the first "
               "message file)");
  }
  if (!config.settings.empty()) {
    const config_value& v = config.settings[0];
    std::string digits = v.value;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+'))
      digits.erase(0, 1);
    if (digits.empty() ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      f->note(setting_at(config, 1) + quoted(v.value) + " reads as " +
              std::to_string(service_interrupt(config)) +
              " (write the interrupt in decimal: 102 for 66 hex)");
    }
    int vector = service_interrupt(config) & 0xff;
    char text[96];
    std::snprintf(text, sizeof text,
                  "service interrupt %d: calls go to int%02x.sock",
                  service_interrupt(config), vector);
    f->say(text);
    if (vector != wire::k_detect_vector) {
      f->note(setting_at(config, 1) +
              "the door looks for the service at int66.sock and calls it at "
              "another socket; both must answer");
    }
  }
  if (config.settings.size() >= 3 && ends_with_separator(setting(config, 3))) {
    f->note(setting_at(config, 3) +
            "the directory path ends with a separator; the door appends \"/" +
            df::k_index_name + "\" itself");
  }
  if (config.settings.size() >= 4 && !ends_with_separator(setting(config, 4))) {
    f->problem(
        setting_at(config, 4) + quoted(setting(config, 4)) +
        " must end with a separator: the door appends \"countrys\" to it "
        "directly");
  }
  for (int n = 5; n <= 6 && n <= static_cast<int>(config.settings.size());
       ++n) {
    std::string v = upper_case(setting(config, n));
    if (v != "YES" && v != "NO") {
      f->note(setting_at(config, n) +
              quoted(setting(config, n)) +
              " reads as NO; only YES switches it on");
    }
  }
  f->say(std::string("local directory ") +
         (setting_on(config, 5) ? "on" : "off") + ", extended report " +
         (setting_on(config, 6) ? "on" : "off"));
  for (size_t k = 0; k < config.message_files.size(); ++k) {
    f->say(setting_place(config, static_cast<int>(k) + 7,
                         config.message_files[k].line) +
           ": " + printable(config.message_files[k].value));
  }
}

void check_caller_file(const std::string& board, const std::string& dir,
                       const board_config& config, const std::string& record,
                       findings* f) {
  std::string shown = dir + kelpo::k_caller_file_name;
  std::string bytes, err;
  if (!read_bytes(in_folder(board, shown), &bytes, &err)) {
    f->problem(printable(shown) + ": " +
               why_not_opened(in_folder(board, shown)) +
               "; the door stops with \"Unable to open file " +
               printable(shown) + " for reading.\"");
    return;
  }
  size_t size = kelpo::k_caller_record_size;
  if (bytes.size() % size != 0) {
    f->problem(printable(shown) + ": " + std::to_string(bytes.size()) +
               " bytes is not a whole number of " + std::to_string(size) +
               "-byte records; the last " +
               std::to_string(bytes.size() % size) + " bytes are never read");
  }
  size_t records = bytes.size() / size;
  f->say(printable(shown) + ": " + std::to_string(records) +
         (records == 1 ? " caller record" : " caller records"));
  std::vector<std::string> doubts, wrong_sets;
  for (size_t r = 0; r < records; ++r) {
    caller_record c =
        decode_caller_record(std::string_view(bytes).substr(r * size, size));
    std::string where =
        printable(shown) + ": record " + std::to_string(r) + ": ";
    if (!c.name_ended)
      doubts.push_back(where +
                       "the name has no end mark within 251 bytes; $U is cut");
    if (!c.text_I_ended)
      doubts.push_back(
          where + "the $I text has no end mark within 12 bytes; $I is cut");
    unsigned char set_byte = static_cast<unsigned char>(
        bytes[r * size + kelpo::k_caller_message_set_offset]);
    bool has_line = c.message_set >= 0 &&
                    c.message_set < static_cast<int>(config.message_files.size());
    if (!has_line && c.name.size() > kelpo::k_caller_message_set_offset) {
      // The name has no end mark before byte 93: its own bytes are read as
      // the message set.
      wrong_sets.push_back(where + "the name runs over byte " +
                           std::to_string(kelpo::k_caller_message_set_offset) +
                           ", so its character '" +
                           printable(std::string(1, static_cast<char>(set_byte))) +
                           "' is read as message set " +
                           std::to_string(c.message_set));
    } else if (!has_line && set_byte >= 0x20 && set_byte < 0x7f) {
      // Text where a number belongs: '1' is message set 49.
      wrong_sets.push_back(
          where + "byte " +
          std::to_string(kelpo::k_caller_message_set_offset) + " holds '" +
          printable(std::string(1, static_cast<char>(set_byte))) +
          "', a character, not a message set: the door reads it as set " +
          std::to_string(c.message_set) + " and uses the first message file; " +
          "the set is the byte's value (kelpo-board add-caller writes it)");
    } else if (!has_line) {
      doubts.push_back(
          where + "message set " + std::to_string(c.message_set) +
          " has no line of its own; the door uses the first message file");
    }
  }
  // A board's real caller file can be long: name the first few.
  constexpr size_t k_shown = 10;
  for (size_t i = 0; i < wrong_sets.size() && i < k_shown; ++i)
    f->problem(wrong_sets[i]);
  if (wrong_sets.size() > k_shown) {
    f->problem(std::to_string(wrong_sets.size() - k_shown) +
               " more records like these");
  }
  for (size_t i = 0; i < doubts.size() && i < k_shown; ++i) f->note(doubts[i]);
  if (doubts.size() > k_shown) {
    f->note(std::to_string(doubts.size() - k_shown) + " more like these");
  }
  long n = decimal_value(record);
  if (n < 0 || static_cast<size_t>(n) >= records) {
    f->problem("record " + record + " is past the end of " + printable(shown) +
               (records == 0 ? ", which holds no record"
                             : ", which holds records 0 to " +
                                   std::to_string(records - 1)) +
               ": the caller's name ($U) and text ($I) are empty for it "
               "(kelpo-board add-caller adds a record)");
  } else {
    caller_record c =
        decode_caller_record(std::string_view(bytes).substr(n * size, size));
    f->say("record " + std::to_string(n) + ": $U " + quoted_text(c.name) +
           ", $I " + quoted_text(c.text_I) + ", message set " +
           std::to_string(c.message_set));
  }
}

void check_system_file(const std::string& board, const board_config& config,
                       const std::string& record, findings* f) {
  std::string name = setting(config, 2);
  if (read_keyed_system_file(in_folder(board, name))) {
    report(check_keyed_system_file(board, name, config.message_files.size(),
                                   record),
           f);
    return;
  }
  system_file sys;
  if (!read_system_file(in_folder(board, name), &sys)) {
    f->problem(setting_at(config, 2) + quoted(name) + " " +
               why_not_opened(in_folder(board, name)) +
               "; the door stops with \"Unable to open file " +
               printable(name) + " for reading.\"");
    return;
  }
  for (const text_piece& p : sys.pieces) {
    if (!p.newline && &p != &sys.pieces.back()) {
      f->note(at_line(name, p.line) +
              "longer than 253 characters: the door counts it as two lines");
    }
  }
  struct {
    int line;
    const char* use;
  } wanted[] = {{k_system_line_O, "the board id, $O"},
                {k_system_line_c, "the board's name, $c"},
                {k_system_line_caller_dir, "the caller file's folder"},
                {k_system_line_V, "the sysop's name, $V"}};
  for (const auto& w : wanted) {
    if (!counted_line(sys, w.line)) {
      f->note(name + ": no counted line " + std::to_string(w.line) + " (" +
              w.use + "); lines starting with '#' are not counted");
    }
  }
  // What the door takes from the file, read by the door's own reader; the
  // pieces above only place its lines.
  system_texts texts;
  std::string err;
  if (!door_system_file(in_folder(board, name), &texts, &err)) {
    f->problem(err + "; the door stops with \"Unable to open file " +
               printable(name) + " for reading.\"");
    return;
  }
  const std::string O = texts.text_O, c = texts.text_c, V = texts.text_V;
  if (counted_line(sys, k_system_line_O) && O.empty()) {
    f->note(at_line(name, counted_line(sys, k_system_line_O)->line) +
            "gives no board id ($O): it must start with a letter or digit");
  }
  if (system_text_c(sys).size() > c.size()) {
    f->note(name + ": $c is cut to 80 characters");
  }
  if (system_text_V(sys).size() > V.size()) {
    f->note(name + ": $V is cut to 80 characters");
  }
  f->say("$O " + quoted_text(O) + ", $c " + quoted_text(c) + ", $V " +
         quoted_text(V));
  std::string dir = texts.caller_file_dir;
  if (!dir.empty() && !ends_with_separator(dir)) {
    f->problem(
        at_line(name, counted_line(sys, k_system_line_caller_dir)->line) +
        quoted(dir) + " must end with a separator: the door appends " +
        kelpo::k_caller_file_name + " to it directly");
  }
  f->section("caller file");
  check_caller_file(board, dir, config, record, f);
}

void check_message_files(const std::string& board, const board_config& config,
                         findings* f) {
  for (size_t k = 0; k < config.message_files.size(); ++k) {
    const config_value& m = config.message_files[k];
    std::vector<text_piece> pieces;
    if (!read_text_pieces(in_folder(board, m.value), k_message_piece,
                          &pieces)) {
      f->problem(setting_at(config, static_cast<int>(k) + 7) +
                 quoted(m.value) + " " + why_not_opened(in_folder(board, m.value)) +
                 "; the door stops with \"Cannot open " +
                 printable(m.value) + "\" for callers on message set " +
                 std::to_string(k) +
                 (k == 0 ? " and on every set without a line" : ""));
      continue;
    }
    message_numbering numbering = number_messages(pieces);
    f->say("set " + std::to_string(k) + ", " + printable(m.value) + ": " +
           std::to_string(numbering.blocks.size()) + " blocks, " +
           std::to_string(numbering.labels.size()) + " labels");
    std::vector<std::string> problems, notes;
    check_message_file(m.value, numbering, &problems, &notes);
    for (const std::string& p : problems) f->problem(p);
    for (const std::string& n : notes) f->note(n);
  }
}

void check_countrys(const std::string& board, const board_config& config,
                    const std::string& call, findings* f) {
  // The door upper-cases the path before it appends the name.
  std::string name =
      upper_case(setting(config, 4)) + kelpo::k_country_file_name;
  std::vector<text_piece> pieces;
  if (!read_text_pieces(in_folder(board, name), kelpo::k_country_piece,
                        &pieces)) {
    f->problem(setting_at(config, 4) + quoted(name) + " (" +
               board_file(board, name) + ") " +
               why_not_opened(in_folder(board, name)) +
               "; the door stops with \"Error opening file " +
               printable(name) + "\" in every report");
    return;
  }
  countrys_scan scan = scan_countrys(pieces);
  if (scan.unread_pieces > 0) {
    f->problem(at_line(board_file(board, name), scan.stop_line) +
               "column 5 or 11 is not a blank: the search stops here and the " +
               std::to_string(scan.unread_pieces) +
               " lines after it are never read");
  }
  for (const std::string& n : scan.notes)
    f->note(board_file(board, name) + ": " + n);
  f->say(board_file(board, name) + ": " + std::to_string(scan.ranges.size()) +
         " ranges");
  if (!call.empty()) {
    std::string key = upper_case(call).substr(0, 7);
    int i = find_scanned_range(scan, key);
    if (i < 0) {
      f->note("no range holds " + key +
              "; its report has an empty country line");
    } else {
      f->say(key + ": " + printable(scan.ranges[i].name) + " (" +
             scan.ranges[i].source + ")");
    }
  }
  // The zones beside countrys, for the zone line; never a problem, since
  // the door leaves the line out without them.
  std::string zones_name =
      upper_case(setting(config, 4)) + kelpo::k_zones_file_name;
  std::string zones_path = resolved(in_folder(board, zones_name));
  std::vector<text_piece> zone_pieces;
  const bool zones_read =
      is_regular(zones_path) &&
      read_text_pieces(zones_path, kelpo::k_zones_piece, &zone_pieces);
  if (!zones_read) {
    f->note(board_file(board, zones_name) +
            ": none; the door shows no zone line (kelpo-board countries "
            "--cty writes one from cty.dat)");
  } else {
    countrys_scan zones = scan_countrys(zone_pieces);
    f->say(board_file(board, zones_name) + ": " +
           std::to_string(zones.ranges.size()) + " ranges");
    if (!call.empty()) {
      std::string key = upper_case(call).substr(0, 7);
      kelpo::zone_answer z = kelpo::find_zones(zones_path.c_str(), key.c_str());
      if (z.found) {
        f->say(key + ": CQ " + std::to_string(z.cq) + ", ITU " +
               std::to_string(z.itu) + ", " + z.continent);
      } else {
        f->say(key + ": no zones; its report has no zone line");
      }
    }
  }
  kelpo::system_texts system;
  if (kelpo::read_system_file(in_folder(board, setting(config, 2)).c_str(),
                              &system, nullptr)) {
    // Heading and distance belong to the zone line: no zones, no line.
    const char* zone_line =
        !zones_read ? "the door shows no zone line, as there are no zones"
        : system.locator[0] != '\0' ? "the zone line gives heading and distance"
                                    : "the zone line gives no heading or distance";
    f->say(system.locator[0] != '\0'
               ? std::string("the board's locator ") + system.locator + ": " +
                     zone_line
               : std::string("no locator in the system file (") +
                     (system.keyed ? "qraloc" : "line 12") + "): " + zone_line);
  }
}

// The first call of the directory, for a lookup when none was given.
std::string check_directory(const std::string& board,
                            const board_config& config, findings* f) {
  if (!setting_on(config, 5)) {
    f->say("off (" + setting_place(config, 5, config.settings.size() >= 5
                                                  ? config.settings[4].line
                                                  : 0) +
           ")");
    return "";
  }
  std::string dir = setting(config, 3);
  if (read_keyed_system_file(in_folder(board, setting(config, 2))) &&
      holds_white_pages(board, dir)) {
    std::string first;
    report(check_white_pages(board, dir, &first), f);
    return first;
  }
  std::string index_name = dir + "/" + df::k_index_name;
  std::string data_name = dir + "/" + df::k_data_name;
  std::string index, data, err;
  bool ok = true;
  if (!read_bytes(in_folder(board, index_name), &index, &err)) {
    f->problem(setting_at(config, 3) + quoted(index_name) + " " +
               why_not_opened(in_folder(board, index_name)) +
               "; the door stops with \"Cannot open " +
               printable(index_name) + "\" in every report");
    ok = false;
  }
  if (!read_bytes(in_folder(board, data_name), &data, &err)) {
    f->problem(setting_at(config, 3) + quoted(data_name) + " " +
               why_not_opened(in_folder(board, data_name)) +
               "; the door stops with \"Cannot open " +
               printable(data_name) + "\" whenever a call is in the index");
    ok = false;
  }
  if (!ok) return "";
  directory_listing listing = read_directory(index, data);
  for (const std::string& p : listing.problems)
    f->problem(printable(dir) + "/" + p);
  if (listing.out_of_order) {
    // Which keys the door's own search misses in this index: a binary
    // search passes some keys of a misordered index and finds others.
    const std::string door_dir = in_folder(board, dir);
    size_t missed = 0, keys = 0;
    std::string first;
    for (const listed_entry& e : listing.entries) {
      if (e.key.empty()) continue;
      ++keys;
      if (kelpo::find_directory_record(door_dir.c_str(), e.key.c_str()) < 0) {
        if (missed++ == 0) first = e.key;
      }
    }
    if (missed > 0) {
      f->problem(printable(dir) + "/" + df::k_index_name + ": the door's " +
                 "search finds no record for " + std::to_string(missed) +
                 " of its " + std::to_string(keys) + " keys (the first " +
                 printable(first) + "): a caller who types one gets no " +
                 "directory text");
    }
  }
  f->say(std::to_string(listing.entries.size()) + " entries, " +
         std::to_string(listing.records) + " records");
  return listing.entries.empty() ? "" : listing.entries[0].key;
}

void check_service(const std::string& socket_dir, const board_config& config,
                   const std::string& call, findings* f) {
  std::string cdrom = upper_case(setting(config, 4));
  // The drive is the path's first character less 'A' in 16 bits: 0 for A:.
  int drive =
      (static_cast<int>(cdrom.empty() ? '\0' : cdrom[0]) - 'A') & 0xffff;
  int vector = service_interrupt(config) & 0xff;
  char name[16];
  wire::socket_name(name, sizeof name, wire::k_detect_vector);
  std::string detect = socket_dir + "/" + name;
  probe_result hello = probe_service(detect, drive, "");
  if (!hello.greeted) {
    f->problem(
        detect + ": " + hello.failure +
        "; the door cannot reach the service: a lookup shows block 10 "
        "(the callbook is not available), or only the local directory's "
        "note when the call has one");
    return;
  }
  f->say(detect + ": greeted");
  if (call.empty()) {
    f->note("no call to look up: give --call CALL");
    return;
  }
  wire::socket_name(name, sizeof name, vector);
  probe_result r = probe_service(socket_dir + "/" + name, drive, call);
  if (!r.answered) {
    f->problem(socket_dir + "/" + name + ": " + r.failure);
    return;
  }
  std::string what = describe_reply(r.reply);
  if (r.reply.rfind("NO MATCH", 0) == 0) {
    f->note(call + ": not in the callbook");
  } else if (r.reply.rfind("Could not find the callbook CD-ROM in", 0) == 0) {
    f->problem(call + ": " + what + ": the service has no callbook to read");
  } else {
    f->say(call + ": " + what);
  }
}

// SQLite's report on a file, in the sysop's words: the file's own fault
// (missing, permission denied, a folder on its way) first, then what SQLite
// found in it.
std::string callbook_fault(const std::string& path, sqlite3* db) {
  std::string why = why_unreadable(path);
  return why.empty() ? callbook::sqlite_fault(db) : why;
}

void check_callbook(const std::string& path, findings* f) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    f->problem(path + ": " + callbook_fault(path, db));
    sqlite3_close(db);
    return;
  }
  sqlite3_stmt* st = nullptr;
  std::string date;
  if (sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = ?1", -1, &st,
                         nullptr) != SQLITE_OK) {
    f->problem(path + ": " + callbook_fault(path, db));
    sqlite3_close(db);
    return;
  }
  sqlite3_bind_text(st, 1, callbook::k_meta_data_date, -1, SQLITE_STATIC);
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
    date = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  long age = days_since(date, static_cast<long>(std::time(nullptr) / 86400));
  if (age < 0) {
    f->note(path + ": no date of the data recorded");
    return;
  }
  f->say(path + ": data of " + date + ", " + std::to_string(age) + " days old");
  if (age > k_old_callbook_days) {
    f->note(path + ": the data is " + std::to_string(age) +
            " days old; the license data is rebuilt every week");
  }
}

void sample_report(const std::string& board, const std::string& door,
                   const std::string& node, const std::string& record,
                   const std::string& call, findings* f) {
  door_setup setup;
  setup.door = door;
  setup.node = node;
  setup.cwd = board;
  setup.record = record;
  setup.env = environment_with_path(board);
  door_result opening = run_door(setup, 0, {});
  if (opening.status != 1) {
    std::vector<std::string> lines = output_lines(opening.output);
    f->problem("turn 0 ended with status " + std::to_string(opening.status) +
               " (a board expects 1)" +
               (opening.failure.empty() ? "" : ": " + opening.failure) +
               (lines.empty() ? "" : ": " + printable(lines[0])));
    return;
  }
  if (call.empty()) return;
  door_result r = run_door(setup, 1, {call});
  f->say("turn 1, " + call + ":");
  for (const std::string& line : output_lines(r.output)) {
    // The door writes CP437, as callers' terminals show it; this terminal
    // gets it in UTF-8, as kelpo-callbook show does.
    std::string shown;
    callbook::append_utf8_from_cp437(line, &shown);
    std::printf("  | %s\n", shown.c_str());
    if (is_fatal_message(line))
      f->problem("the door stopped: " + printable(line));
  }
  if (r.status != 1) {
    f->problem("the lookup ended with status " + std::to_string(r.status) +
               " (a board expects 1)" +
               (r.failure.empty() ? "" : ": " + r.failure));
  }
}

}  // namespace

long days_since(const std::string& yyyymmdd, long today) {
  if (yyyymmdd.size() != 8 ||
      yyyymmdd.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  std::tm tm{};
  tm.tm_year = std::atoi(yyyymmdd.substr(0, 4).c_str()) - 1900;
  tm.tm_mon = std::atoi(yyyymmdd.substr(4, 2).c_str()) - 1;
  tm.tm_mday = std::atoi(yyyymmdd.substr(6, 2).c_str());
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31)
    return -1;
  time_t t = timegm(&tm);
  long day = static_cast<long>(t / 86400);
  return day > today ? 0 : today - day;
}

int check_board(const check_options& options) {
  findings f;
  std::string board = absolute_folder(options.board_dir);
  std::string why = why_not_enterable(options.board_dir);
  if (board.empty() || !why.empty()) {
    std::fprintf(stderr, "kelpo-board: %s: %s\n", options.board_dir.c_str(),
                 why.empty() ? "not a folder" : why.c_str());
    return 1;
  }
  std::string door = absolute_door(options.door.empty() ? door_beside_program()
                                                        : options.door);
  std::printf("Board %s, door %s\n", board.c_str(), door.c_str());

  f.section("configuration");
  std::string name = config_name_from_program(door);
  const char* path_env = std::getenv("PATH");
  std::string search =
      board + (path_env && *path_env ? ":" + std::string(path_env) : "");
  std::string config_path, err;
  board_config config;
  if (!find_configuration(board, name, search, &config_path)) {
    why = why_unreadable(in_folder(board, name));
    f.problem(name + " is neither in the board folder nor along PATH" +
              (why.empty() || why == "does not exist"
                   ? ""
                   : " (in the board folder it " + why + ")") +
              "; the door stops with \"Configuration file " + name +
              " cannot be found.\"");
  } else if (!read_board_config(config_path, &config, &err)) {
    f.problem(config_path + ": " + why_not_opened(config_path));
  } else {
    f.say(config_path);
    check_config_settings(config, &f);
    f.section("system file");
    check_system_file(board, config, options.record, &f);
    f.section("message files");
    check_message_files(board, config, &f);
    f.section("local directory");
    std::string first = check_directory(board, config, &f);
    std::string call = options.call.empty() ? first : options.call;
    f.section("country ranges");
    check_countrys(board, config, call, &f);
    f.section("service");
    check_service(folder_of(config_path), config, call, &f);
    if (!options.callbook.empty()) {
      f.section("callbook");
      check_callbook(options.callbook, &f);
    }
    f.section("sample report");
    sample_report(board, door,
                  door_node_for(board, setting(config, 2), options.record),
                  options.record, call, &f);
  }
  std::printf("\n%s: %d problem%s, %d note%s\n",
              f.problems ? "NOT READY" : "ready", f.problems,
              f.problems == 1 ? "" : "s", f.notes, f.notes == 1 ? "" : "s");
  return f.problems ? 1 : 0;
}

}  // namespace kelpo::tools
