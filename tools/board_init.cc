#include "tools/board_init.h"

#include <pwd.h>
#include <sys/stat.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "callbook/cp437.h"
#include "common/file_output.h"
#include "common/log_line.h"
#include "config/site_files.h"
#include "tools/board_callers.h"
#include "tools/board_countries.h"
#include "tools/board_paths.h"
#include "tools/board_text.h"
#include "tools/caller_file.h"
#include "tools/cty_file.h"
#include "tools/door_runner.h"
#include "tools/install_data.h"
#include "tools/message_numbers.h"

namespace kelpo::tools {

namespace {

constexpr int k_suggestion_label_number = 32;

const char* const k_config_text =
    "; KELPO.CFG - settings of the KELPO call sign lookup door, made by\n"
    "; kelpo-board init. The door finds this file by its own name (kelpo ->\n"
    "; KELPO.CFG) in the folder it runs in. Lines starting with ';' or '#' are\n"
    "; comments; the other lines count in order, one setting a line:\n"
    "\n"
    "; 1: the service's interrupt in decimal (102 is 66 hex): the door talks\n"
    ";    to kelpo-service through int66.sock in this folder.\n"
    "102\n"
    "; 2: the board's system file: board id, board name, sysop's name.\n"
    "SYSTEM.TXT\n"
    "; 3: folder of the local directory (WP_SYS.NDX, WP.SYS), no '/' at its "
    "end.\n"
    ".\n"
    "; 4: folder of countrys, ending in '/'.\n"
    "./\n"
    "; 5: YES adds your notes of the local directory to a report. Build them\n"
    ";    first: kelpo-directory build directory.tsv --dir .\n"
    "NO\n"
    "; 6: YES for the extended report: dates, status, trustee, e-mail...\n"
    "YES\n"
    "; 7: message file of message set 0, English. Lines 8, 9... name the\n"
    ";    files of sets 1, 2...\n"
    "KELPO.MSG\n";

std::string system_text(const init_options& o) {
  std::string t =
      "# SYSTEM.TXT - the board's system file, made by kelpo-board init.\n"
      "# Every line counts by its position, blank lines too, except lines\n"
      "# whose very first character is '#' (like these). The door reads\n"
      "# line 1 (the board id, $O), line 4 (the board's name, $c), line 5\n"
      "# (the folder of INF.SYS, ending in '/'), line 11 (the sysop, $V)\n"
      "# and line 12, the board's Maidenhead locator (FN31pr), from which\n"
      "# the door gives a call's beam heading and distance.\n";
  t += o.call + "\n";
  t += "(line 2 is not read)\n(line 3 is not read)\n";
  t += o.name + "\n";
  t += "./\n";
  for (int n = 6; n <= 10; ++n) t += "(line " + std::to_string(n) + " is not read)\n";
  t += o.sysop + "\n";
  if (!o.locator.empty()) t += o.locator + "\n";
  return t;
}

const char* const k_directory_list =
    "# directory.tsv - your notes on call signs, shown under the callbook's\n"
    "# report (the local directory). One CALL<TAB>note a line, a note of at\n"
    "# most 161 characters; '#' starts a comment. Then:\n"
    "#   kelpo-directory build directory.tsv --dir .\n"
    "# and set line 5 of KELPO.CFG to YES.\n";

// A text for a system file line: the door cuts it at ';' or '#' and at 80
// characters. `s` is the text in CP437, `shown` as the sysop typed it.
bool good_text(const std::string& what, const std::string& s,
               const std::string& shown, std::string* err) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      *err = what + " '" + printable(shown) + "' holds a control character";
      return false;
    }
  }
  if (s.empty() || s.size() > 80 || s.find_first_of(";#") != std::string::npos ||
      s.front() == ' ' || s.back() == ' ') {
    *err = what + " '" + shown +
           "' must be 1 to 80 characters, without ';' or '#' and without "
           "blanks at its ends";
    return false;
  }
  return true;
}

// `s` as one word of a shell command line, quoted only when it must be.
std::string shell_word(const std::string& s) {
  if (!s.empty() &&
      s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                          "0123456789_./+-,:=@") == std::string::npos)
    return s;
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct written_files {
  std::vector<std::string> paths;
  bool keep = false;
  ~written_files() {
    if (keep) return;
    for (const std::string& p : paths) unlink(p.c_str());
  }
};

}  // namespace

bool english_message_file(const std::string& sample_dir, std::string* text,
                          std::string* err) {
  std::string path = sample_dir + "/KELPO.MSG";
  if (!read_bytes(path, text, err)) return false;
  std::vector<text_piece> pieces;
  if (!read_text_pieces(path, k_message_piece, &pieces)) {
    *err = "cannot read " + path;
    return false;
  }
  message_numbering m = number_messages(pieces);
  if (m.labels.size() < 31 || m.label_block[30] != m.label_block[0]) {
    *err = path + ": labels 1 to 31 are not one block";
    return false;
  }
  if (m.labels.size() >= 32 && m.label_block[31] == m.label_block[0])
    return true;  // label 32 is there
  // Put label 32 after the physical line of label 31.
  int line = m.labels[30].line;
  size_t pos = 0;
  for (int l = 1; l <= line && pos != std::string::npos; ++l) {
    pos = text->find('\n', pos);
    if (pos != std::string::npos) ++pos;
  }
  if (pos == std::string::npos) pos = text->size();
  bool crlf = pos >= 2 && (*text)[pos - 2] == '\r';
  text->insert(pos, std::string(k_suggestion_label) + (crlf ? "\r\n" : "\n"));
  static_assert(k_suggestion_label_number == 32);
  return true;
}

// A name typed in UTF-8, as *text in CP437: the board's texts, and what the
// door writes to callers, are CP437.
bool board_text(const std::string& what, const std::string& typed,
                std::string* text, std::string* err) {
  std::string refused;
  if (!callbook::exact_cp437(typed, text, &refused)) {
    bool utf8 = refused.rfind("the byte ", 0) != 0;
    *err = what + " '" + (utf8 ? typed : printable(typed)) + "' holds " +
           (utf8 ? "'" + refused +
                       "', which the board's character set (CP437) cannot "
                       "hold; write it without that character"
                 : refused + "; write it in UTF-8");
    return false;
  }
  return good_text(what, *text, typed, err);
}

int init_board(const init_options& given) {
  std::string err;
  init_options o = given;
  if (!board_text("the board's name", given.name, &o.name, &err) ||
      !board_text("the sysop's name", given.sysop, &o.sysop, &err)) {
    std::fprintf(stderr, "kelpo-board init: %s\n", err.c_str());
    return 1;
  }
  if (o.call.empty() || o.call.size() > 12 ||
      o.call.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") !=
          std::string::npos) {
    std::fprintf(stderr,
                 "kelpo-board init: the board's call '%s' must be 1 to 12 "
                 "letters and digits\n",
                 printable(o.call).c_str());
    return 1;
  }
  if (!o.locator.empty() && !kelpo::is_locator(o.locator.c_str())) {
    std::fprintf(stderr,
                 "kelpo-board init: the locator '%s' is no Maidenhead "
                 "locator: two letters A to R, two digits, and optionally "
                 "two letters A to X (FN31 or FN31pr)\n",
                 printable(o.locator).c_str());
    return 1;
  }
  o.locator = upper_case(o.locator);
  std::string sample = sample_board_folder();
  if (sample.empty()) {
    std::fprintf(stderr,
                 "kelpo-board init: the sample board KELPO installs "
                 "(PREFIX/share/kelpo/board) is missing; install KELPO with "
                 "cmake --install\n");
    return 1;
  }
  // The folder: made when it is not there; an existing one may hold other
  // files, but none of those init writes.
  const std::string& dir = o.board_dir;
  if (!is_folder(dir)) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
      std::fprintf(stderr, "kelpo-board init: %s is not a folder\n",
                   dir.c_str());
      return 1;
    }
    std::string path;
    for (size_t pos = 0; pos != std::string::npos;) {
      pos = dir.find('/', pos + 1);
      path = dir.substr(0, pos);
      if (!path.empty() && mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "kelpo-board init: cannot make the folder %s: %s\n",
                     path.c_str(), common::system_error(errno).c_str());
        return 1;
      }
    }
  }
  std::string why = why_not_enterable(dir);
  if (!why.empty()) {
    std::fprintf(stderr, "kelpo-board init: %s: %s\n", dir.c_str(),
                 why.c_str());
    return 1;
  }
  std::string board = absolute_folder(dir);
  bool itu = o.itu || (o.cty.empty() && !is_regular(k_default_cty_path));
  std::vector<std::string> names = {"KELPO.CFG", "SYSTEM.TXT",
                                    kelpo::k_caller_file_name, "KELPO.MSG",
                                    "countrys", "directory.tsv"};
  if (itu) names.push_back("countrys-refinements.tsv");
  std::vector<std::string> there;
  for (const std::string& n : names) {
    struct stat st;
    std::string p = resolved(in_folder(board, n));
    if (lstat(p.c_str(), &st) == 0) there.push_back(p.substr(p.rfind('/') + 1));
  }
  if (!there.empty()) {
    std::string list;
    for (const std::string& n : there) list += (list.empty() ? "" : ", ") + n;
    std::fprintf(stderr,
                 "kelpo-board init: %s already holds %s; init makes a new "
                 "board and writes over nothing (kelpo-board --check %s "
                 "checks the board that is there)\n",
                 board.c_str(), list.c_str(), board.c_str());
    return 1;
  }

  std::string messages;
  if (!english_message_file(sample, &messages, &err)) {
    std::fprintf(stderr, "kelpo-board init: %s\n", err.c_str());
    return 1;
  }
  written_files written;
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::string p = board + "/" + name;
    if (!common::write_file_new(p, bytes, &err)) return false;
    written.paths.push_back(p);
    return true;
  };
  long first = 0;
  std::string refinements;
  bool ok = write("KELPO.CFG", k_config_text) &&
            write("SYSTEM.TXT", system_text(o)) && write("KELPO.MSG", messages) &&
            write("directory.tsv", k_directory_list);
  if (ok && itu) {
    ok = read_bytes(sample + "/" + k_refinements_name, &refinements, &err) &&
         write("countrys-refinements.tsv", refinements);
  }
  if (ok) {
    std::string inf = board + "/" + kelpo::k_caller_file_name;
    // A caller record as the packet mailbox writes its own: the call sign
    // as $U (here the board's), the first name as $I (here the sysop's).
    std::string first_name = o.sysop.substr(0, o.sysop.find(' '));
    ok = add_callers(inf,
                     {{o.call, 0, first_name.substr(0, k_caller_text_I_max)}},
                     &first, &err);
    if (ok) written.paths.push_back(inf);
  }
  countries_result countries;
  if (ok) {
    countries_options c;
    c.board_dir = board;
    c.cty = o.cty;
    c.itu = itu;
    ok = make_board_countries(c, &countries, &err);
    if (ok) written.paths.push_back(countries.path);
  }
  if (!ok) {
    std::fprintf(stderr, "kelpo-board init: %s; nothing is left of the new board\n",
                 err.c_str());
    return 1;
  }
  written.keep = true;

  std::string bin = folder_of(door_beside_program());
  std::string door = bin + "/kelpo", player = bin + "/kelpo-board";
  std::printf(
      "Made the board %s:\n"
      "  KELPO.CFG      the door's settings (the local directory is off)\n"
      "  SYSTEM.TXT     board id %s, name \"%s\", sysop \"%s\"\n"
      "  INF.SYS        one caller record (record 0, %s), for trying the "
      "board\n"
      "  KELPO.MSG      the English texts your callers see; reword freely\n"
      "  countrys       %d country ranges %s\n",
      board.c_str(), o.call.c_str(), given.name.c_str(), given.sysop.c_str(),
      given.sysop.c_str(), countries.ranges, countries.source.c_str());
  if (!countries.zones_path.empty()) {
    std::printf("  zones          %d ranges of CQ and ITU zones, continent and "
                "position, for the zone line; %s\n",
                countries.zones_ranges,
                o.locator.empty()
                    ? "no locator given, so no heading or distance (put one "
                      "on SYSTEM.TXT's line 12, or --locator)"
                    : ("heading and distance from " + o.locator).c_str());
  }
  if (itu) {
    std::printf(
        "  countrys-refinements.tsv  the ranges that go before the ITU "
        "table; after editing it: kelpo-board countries %s --itu\n",
        board.c_str());
    if (o.cty.empty() && !o.itu)
      std::printf(
          "                 (cty.dat, the country file hams use, is not "
          "installed: apt-get install hamradio-files, then kelpo-board "
          "countries %s)\n",
          board.c_str());
  }
  std::printf(
      "  directory.tsv  your notes on call signs, for the local directory\n");
  // The steps a packaged install has done already are left out: the user
  // kelpo and its folder, and the folder's owner when it is kelpo.
  const passwd* kelpo_user = getpwnam("kelpo");
  struct stat board_stat;
  const bool kelpos_folder = kelpo_user != nullptr &&
                             stat(board.c_str(), &board_stat) == 0 &&
                             board_stat.st_uid == kelpo_user->pw_uid;
  std::printf(
      "\nNext steps, as root (the sysop guide tells more):\n"
      "1. The callbook, in /var/lib/kelpo, made by the user kelpo.\n");
  if (kelpo_user == nullptr) {
    std::printf(
        "   The user and its folder, once:\n"
        "     useradd --system --home-dir /var/lib/kelpo --shell "
        "/usr/sbin/nologin kelpo\n"
        "     install -d -o kelpo -g kelpo /var/lib/kelpo\n");
  }
  if (!kelpos_folder) {
    std::printf(
        "   The service makes its socket in the board folder:\n"
        "     chown -R kelpo:kelpo %s\n",
        board.c_str());
  }
  std::printf(
      "   The refresh downloads the US license data and Canada's list into "
      "it, and its\n"
      "   timer keeps them fresh every day (settings: "
      "/etc/kelpo/refresh.conf):\n"
      "     systemctl start kelpo-refresh\n"
      "   (or by hand: runuser -u kelpo -- %s/kelpo-callbook refresh)\n"
      "   Or, to try the board at once, the sample data:\n"
      "     runuser -u kelpo -- %s/kelpo-callbook import-uls %s/uls "
      "--output /var/lib/kelpo/callbook.db\n"
      "     runuser -u kelpo -- %s/kelpo-callbook import-ised "
      "%s/ised/amateur_delim.txt --output /var/lib/kelpo/callbook.db\n",
      bin.c_str(), bin.c_str(), sample.c_str(), bin.c_str(), sample.c_str());
  std::printf("2. The service, which answers the door through %s/int66.sock:\n",
              board.c_str());
  if (board != "/srv/bbs/kelpo") {
    std::printf("     echo KELPO_BOARD_DIR=%s > /etc/default/kelpo-service\n",
                board.c_str());
  }
  std::printf(
      "     systemctl daemon-reload\n"
      "     systemctl enable --now kelpo-service\n"
      "   (or by hand: %s/kelpo-service --callbook "
      "/var/lib/kelpo/callbook.db --dir %s --user kelpo)\n"
      "   Add the user your board runs doors as to the group kelpo (usermod "
      "-aG kelpo bbs) and restart the board.\n",
      bin.c_str(), board.c_str());
  std::printf(
      "3. Check it with a call sign in your callbook (Q1ABC is in the "
      "sample data):\n"
      "     %s --check %s --call Q1ABC\n",
      player.c_str(), board.c_str());
  std::string p = shell_word(player), b = shell_word(board);
  std::printf(
      "4. Hook it into your board, as a door with a DOOR32.SYS:\n"
      "     Synchronet  command line: %s %s --dropfile %%f --node %%#\n"
      "                 (native, standard I/O, drop file DOOR32.SYS)\n"
      "     Mystic      action D3, data: %s %s --dropfile %%P --node %%N\n"
      "     ENiGMA\xc2\xbd     module abracadabra, cmd: %s, args: [ \"%s\", "
      "\"--dropfile\", \"{dropFilePath}\", \"--node\", \"{node}\" ]\n"
      "     Talisman    RUNDOOR of a script: exec %s %s --dropfile "
      "\"$DROP\" --node \"$1\"\n",
      p.c_str(), b.c_str(), p.c_str(), b.c_str(), player.c_str(),
      board.c_str(), p.c_str(), b.c_str());
  std::printf(
      "   or as a PG program of the fbb packet mailbox: this two-line wrapper "
      "as kelpo\n"
      "   in fbb's PG folder (/usr/lib/x86_64-linux-gnu/fbb/pg on Debian "
      "amd64), mode 755:\n"
      "#!/bin/sh\n"
      "cd %s && exec %s \"$@\"\n"
      "   and in KELPO.CFG: setting 2 /etc/ax25/fbb/fbb.conf, setting 3 fbb's "
      "wp folder\n"
      "   (/var/lib/ax25/fbb/wp with the guide's fbb.conf); the sysop guide's "
      "section\n"
      "   on fbb tells the rest.\n",
      b.c_str(), shell_word(door).c_str());
  return 0;
}

}  // namespace kelpo::tools
