// kelpo-board: makes a board folder for the door, keeps its generated files,
// checks a board for its sysop, and plays the board for one caller, running
// the door turn by turn.
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/arguments.h"
#include "common/log_line.h"
#include "host/version.h"
#include "tools/board_callers.h"
#include "tools/board_check.h"
#include "tools/board_countries.h"
#include "tools/board_init.h"
#include "tools/board_session.h"
#include "tools/board_text.h"
#include "tools/cty_file.h"

namespace {

const char k_help[] =
    "usage: kelpo-board COMMAND FOLDER [options]\n"
    "\n"
    "kelpo-board sets up and checks a board folder for the KELPO call sign\n"
    "lookup door, and lets a caller use the door through it.\n"
    "\n"
    "  kelpo-board init FOLDER [--name \"Board name\"] [--sysop \"First "
    "name\"]\n"
    "                          [--call BOARDCALL] [--locator FN31pr]\n"
    "                          [--cty FILE | --itu]\n"
    "      makes a new, working board folder (settings, system file, caller\n"
    "      file, English messages, country table and zones) and prints the\n"
    "      next steps; it writes over nothing. --locator gives the board's\n"
    "      Maidenhead locator, for the beam heading and distance of a call\n"
    "  kelpo-board countries FOLDER [--cty FILE | --itu] [--allow-shrink]\n"
    "      writes the board's country table again: from cty.dat, the country\n"
    "      file of logging programs (default %s,\n"
    "      Debian package hamradio-files), or with --itu from the ITU table\n"
    "      of call sign series and the board's countrys-refinements.tsv; a\n"
    "      table under 90 %% of the old one's ranges is refused (a cut\n"
    "      cty.dat) unless --allow-shrink. From cty.dat it writes zones\n"
    "      beside it too (CQ and ITU zones, continent, position)\n"
    "  kelpo-board add-caller FOLDER NAME [--message-set N] [--text TEXT]\n"
    "  kelpo-board add-caller FOLDER --list FILE\n"
    "      adds caller records to the board's INF.SYS (a list holds\n"
    "      name<TAB>message set<TAB>text lines) and prints their numbers\n"
    "  kelpo-board --check FOLDER [--call CALL] [--callbook FILE] [--record "
    "N]\n"
    "      checks every file the door reads, asks the service for CALL and\n"
    "      shows a sample report; exit status 1 when there is a problem\n"
    "  kelpo-board FOLDER [options]\n"
    "      lets one caller use the door, as the board would run it\n"
    "\n"
    "Options for a caller:\n"
    "  --dropfile FILE    the caller comes from the board's DOOR32.SYS or\n"
    "                     DOOR.SYS (or the one in the folder FILE); this is\n"
    "                     the line to hook into the board\n"
    "  --node N           the node (default: the drop file's, else 1)\n"
    "  --alias            with --dropfile: kept for older hook lines; the\n"
    "                     caller's handle (their call sign) is always $U and\n"
    "                     the first word of their real name $I\n"
    "  --message-set N    with --dropfile: the caller's language (the message\n"
    "                     file on line 7 + N of KELPO.CFG; default 0)\n"
    "  --record N         without --dropfile: the caller's record in INF.SYS\n"
    "                     (default 0)\n"
    "  --script FILE      read the caller's lines from FILE, not the keyboard\n"
    "  --lf               end lines with LF only when not on a terminal\n"
    "  --echo, --no-echo  repeat the caller's typing or not (default: on a\n"
    "                     terminal, as the terminal did; otherwise repeat\n"
    "                     each line without --dropfile)\n"
    "  --idle SECONDS     bid the caller farewell and end after this long\n"
    "                     without typing (default %d; 0: wait for ever)\n"
    "  --door PATH        the door program (default: kelpo beside "
    "kelpo-board)\n"
    "\n"
    "kelpo-board --version shows the release number. The sysop guide\n"
    "(docs/sysop-guide.md) tells the whole setup.\n";

int usage() {
  std::fprintf(stderr,
               "usage: kelpo-board init FOLDER [--name NAME] [--sysop NAME] "
               "[--call CALL]\n"
               "                         [--locator LOCATOR] [--cty FILE | --itu]\n"
               "       kelpo-board countries FOLDER [--cty FILE | --itu] "
               "[--allow-shrink]\n"
               "       kelpo-board add-caller FOLDER NAME [--message-set N] "
               "[--text TEXT]\n"
               "       kelpo-board --check FOLDER [--call CALL]\n"
               "       kelpo-board FOLDER [--dropfile FILE] [options]\n"
               "kelpo-board --help tells more.\n");
  return 2;
}

bool digits(const std::string& s) {
  return !s.empty() && s.size() < 10 &&
         s.find_first_not_of("0123456789") == std::string::npos;
}

// A signed message set, -128 to 127, as a caller record holds it.
bool message_set_value(const std::string& s, int* value) {
  std::string d = !s.empty() && s[0] == '-' ? s.substr(1) : s;
  if (!digits(d) || d.size() > 3) return false;
  *value = std::stoi(s);
  return *value >= -128 && *value <= 127;
}

using arguments = kelpo::common::argument_reader;

int bad_argument(const std::string& a) {
  std::fprintf(stderr, "kelpo-board: bad argument: %s\n",
               kelpo::tools::printable(a).c_str());
  return usage();
}

struct option_value {
  const char* option;
  const char* value;
};

// A bad argument of `command`, told apart: an option of `options` given
// last, without its value, or another argument.
int bad_option(const char* command, const std::string& a,
               std::initializer_list<option_value> options) {
  for (const option_value& o : options) {
    if (a == o.option) {
      std::fprintf(stderr, "kelpo-board %s: %s needs a %s after it\n", command,
                   o.option, o.value);
      return 2;
    }
  }
  return bad_argument(a);
}

// --cty and --itu both choose where countrys is made from.
int two_sources(const char* command) {
  std::fprintf(stderr,
               "kelpo-board %s: --cty FILE makes countrys from that cty.dat, "
               "--itu from the ITU table; give one of them, not both\n",
               command);
  return 2;
}

int run_init(arguments& in) {
  using namespace kelpo::tools;
  init_options o;
  std::string a;
  in.next(&a);  // the command's name
  while (in.next(&a)) {
    if (a == "--name" && in.value(&o.name)) {
    } else if (a == "--sysop" && in.value(&o.sysop)) {
    } else if (a == "--call" && in.value(&o.call)) {
    } else if (a == "--locator" && in.value(&o.locator)) {
    } else if (a == "--cty" && in.value(&o.cty)) {
    } else if (a == "--itu") {
      o.itu = true;
    } else if (!a.empty() && a[0] != '-' && o.board_dir.empty()) {
      o.board_dir = a;
    } else {
      return bad_option("init", in.given(),
                        {{"--name", "name"},
                         {"--sysop", "name"},
                         {"--call", "call sign"},
                         {"--locator", "locator"},
                         {"--cty", "file name"}});
    }
  }
  if (o.itu && !o.cty.empty()) return two_sources("init");
  if (o.board_dir.empty()) return usage();
  return init_board(o);
}

int run_countries(arguments& in) {
  using namespace kelpo::tools;
  countries_options o;
  std::string a;
  in.next(&a);  // the command's name
  while (in.next(&a)) {
    if (a == "--cty" && in.value(&o.cty)) {
    } else if (a == "--itu") {
      o.itu = true;
    } else if (a == "--itu-table" && in.value(&o.itu_table)) {
    } else if (a == "--refinements" && in.value(&o.refinements)) {
    } else if (a == "--output" && in.value(&o.target)) {
    } else if (a == "--allow-shrink") {
      o.allow_shrink = true;
    } else if (!a.empty() && a[0] != '-' && o.board_dir.empty()) {
      o.board_dir = a;
    } else {
      return bad_option("countries", in.given(),
                        {{"--cty", "file name"},
                         {"--itu-table", "file name"},
                         {"--refinements", "file name"},
                         {"--output", "file name"}});
    }
  }
  if (o.itu && !o.cty.empty()) return two_sources("countries");
  if (o.board_dir.empty()) return usage();
  countries_result r;
  std::string err;
  if (!make_board_countries(o, &r, &err)) {
    std::fprintf(stderr, "kelpo-board countries: %s; countrys is left as it "
                 "was\n", err.c_str());
    return 1;
  }
  std::fputs(r.notes.c_str(), stdout);
  std::printf("Wrote %s: %d country ranges %s\n", r.path.c_str(), r.ranges,
              r.source.c_str());
  if (!r.zones_path.empty()) {
    std::printf("Wrote %s: %d ranges of CQ and ITU zones, continent and "
                "position\n",
                r.zones_path.c_str(), r.zones_ranges);
  } else if (r.zones_removed) {
    std::printf("Removed the zones file beside it: the ITU table has no "
                "zones, so the door shows no zone line\n");
  }
  return 0;
}

int run_add_caller(arguments& in) {
  using namespace kelpo::tools;
  std::string board, list_file;
  new_caller one;
  bool have_name = false;
  std::string a;
  in.next(&a);  // the command's name
  while (in.next(&a)) {
    std::string v;
    if (a == "--message-set" && in.value(&v) &&
        message_set_value(v, &one.message_set)) {
    } else if (a == "--text" && in.value(&one.text_I)) {
    } else if (a == "--list" && in.value(&list_file)) {
    } else if (!a.empty() && a[0] != '-' && board.empty()) {
      board = a;
    } else if (!a.empty() && a[0] != '-' && !have_name) {
      one.name = a;
      have_name = true;
    } else {
      return bad_argument(in.given());
    }
  }
  if (board.empty() || have_name == !list_file.empty()) return usage();
  std::vector<new_caller> callers;
  std::string err;
  if (have_name) {
    callers.push_back(one);
  } else {
    std::string bytes;
    if (!read_bytes(list_file, &bytes, &err) ||
        !parse_caller_list(bytes, list_file, &callers, &err)) {
      std::fprintf(stderr, "kelpo-board add-caller: %s\n", err.c_str());
      return 1;
    }
  }
  std::string path;
  long first = 0;
  if (!board_caller_file(board, &path, &err) ||
      !add_callers(path, callers, &first, &err)) {
    std::fprintf(stderr, "kelpo-board add-caller: %s\n", err.c_str());
    return 1;
  }
  for (size_t k = 0; k < callers.size(); ++k) {
    std::printf("%s: record %ld is %s (message set %d)\n", path.c_str(),
                first + static_cast<long>(k), printable(callers[k].name).c_str(),
                callers[k].message_set);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelpo::tools;
  if (kelpo::answer_version(argc, argv, "kelpo-board")) return 0;
  kelpo::common::set_log_name("kelpo-board");
  arguments in(argc, argv);
  if (!in.all().empty()) {
    const std::string& first = in.all()[0];
    if (first == "--help" || first == "-h") {
      std::printf(k_help, k_default_cty_path, k_default_idle_seconds);
      return 0;
    }
    if (first == "init") return run_init(in);
    if (first == "countries") return run_countries(in);
    if (first == "add-caller") return run_add_caller(in);
  }
  session_options play;
  check_options check;
  bool checking = false;
  std::string board;
  std::string a;
  while (in.next(&a)) {
    std::string v;
    if (a == "--check") {
      checking = true;
    } else if (a == "--help" || a == "-h") {
      std::printf(k_help, k_default_cty_path, k_default_idle_seconds);
      return 0;
    } else if (a == "--record" && in.value(&v) && digits(v)) {
      play.record = check.record = v;
    } else if (a == "--node" && in.value(&v) && digits(v)) {
      play.node = v;
    } else if (a == "--script" && in.value(&play.script)) {
    } else if (a == "--door" && in.value(&v)) {
      play.door = check.door = v;
    } else if (a == "--lf") {
      play.lf = true;
    } else if (a == "--echo") {
      play.echo = 1;
    } else if (a == "--no-echo") {
      play.echo = 0;
    } else if (a == "--idle" && in.value(&v) &&
               kelpo::common::parse_number(v, 10, 0, INT_MAX,
                                           &play.idle_seconds)) {
    } else if (a == "--dropfile" && in.value(&play.dropfile)) {
    } else if (a == "--alias") {
      play.use_alias = true;
    } else if (a == "--message-set" && in.value(&v) &&
               kelpo::common::parse_number(v, 10, 0, 127, &play.message_set)) {
    } else if (a == "--call" && in.value(&check.call)) {
    } else if (a == "--callbook" && in.value(&check.callbook)) {
    } else if (!a.empty() && a[0] != '-' && board.empty()) {
      board = a;
    } else {
      return bad_argument(in.given());
    }
  }
  if (board.empty()) return usage();
  if (checking) {
    check.board_dir = board;
    return check_board(check);
  }
  play.board_dir = board;
  return play_board(play);
}
