// kelpo-callbook: builds and inspects the callbook database.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "callbook/input_source.h"
#include "callbook/ised_import.h"
#include "callbook/progress.h"
#include "callbook/refresh.h"
#include "callbook/show_stats.h"
#include "callbook/tsv_import.h"
#include "callbook/uls_import.h"
#include "common/arguments.h"
#include "common/log_line.h"
#include "host/version.h"

namespace kelpo::callbook {
namespace {

// The whole of a small text file.
bool read_whole_file(const std::string& path, std::string* text,
                     std::string* err) {
  // refresh_command looks at errno after a false return to tell a missing file from other
  // failures. Whatever runs between a failed fopen and that test must therefore leave errno as it
  // was.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *err = path + ": " + common::system_error(errno);
    return false;
  }
  char buf[4096];
  size_t n;
  // Appends to whatever text already holds and stops taking data at 1 MiB: starting from an empty
  // string, 256 full chunks of 4096 bytes make 1,048,576 and end the loop. What follows in a
  // longer file is not taken, and that is not reported as an error.
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text->size() < (1 << 20))
    text->append(buf, n);
  // fread returns 0 both at the end of the file and on an error, and only ferror tells them apart.
  // It has to be asked before fclose, after which f may not be used.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) *err = path + ": cannot be read";
  return ok;
}

// Exit statuses, which the help texts promise to scripts. show_command returns plain numbers
// instead, because there 1 means that the call was not found and 2 covers failure as well as wrong
// usage.
constexpr int k_ok = 0;
constexpr int k_failed = 1;
constexpr int k_usage = 2;

// Goes to stdout when asked for, and to stderr when the command is missing or unknown.
constexpr char k_main_help[] =
    "usage: kelpo-callbook COMMAND [ARGUMENTS]\n"
    "\n"
    "Builds the callbook that kelpo-service answers callers from, and shows\n"
    "what is in it.\n"
    "\n"
    "commands:\n"
    "  import-uls SOURCE --output CALLBOOK    build the callbook from the US\n"
    "                                         license files (the weekly\n"
    "                                         l_amat.zip, or its folder)\n"
    "  import-uls --update SOURCE --output CALLBOOK\n"
    "                                         apply a daily l_am_*.zip\n"
    "  import-ised FILE --output CALLBOOK     add Canada's amateur list\n"
    "                                         (amateur_delim.zip, or the\n"
    "                                         .txt in it) to the callbook\n"
    "  import-tsv FILE --output CALLBOOK      build the callbook from a\n"
    "                                         tab-separated list of your own\n"
    "  show CALL --callbook CALLBOOK          what a caller asking for CALL\n"
    "                                         is told\n"
    "  stats --callbook CALLBOOK              how many calls it holds, and how\n"
    "                                         old its data is\n"
    "  refresh [--config FILE]                download what is new and import\n"
    "                                         it (the timer runs this daily)\n"
    "\n"
    "'kelpo-callbook COMMAND --help' tells more about a command, and\n"
    "'kelpo-callbook --version' shows the release number.\n"
    "An import builds the new callbook beside the old one and puts it in\n"
    "place only when it is complete: a failed import leaves the callbook in\n"
    "use as it was, and the service keeps answering from it.\n"
    "Exit status: 0 done, 1 failed, 2 the command line is wrong (show: 1\n"
    "when the call is not in the callbook, 2 when it fails).\n";

// The help texts contain a bare '%', as in "under 90 %". They are printed with fputs or as the
// argument of "%s"; used as a format string themselves, they would need it doubled.
constexpr char k_import_uls_help[] =
    "usage: kelpo-callbook import-uls SOURCE --output CALLBOOK [--allow-shrink]\n"
    "       kelpo-callbook import-uls --update SOURCE --output CALLBOOK\n"
    "                                 [--callbook BASE]\n"
    "\n"
    "Builds CALLBOOK from the US amateur license files HD.dat, EN.dat and\n"
    "AM.dat, and their `counts` file, in SOURCE: the weekly l_amat.zip as\n"
    "downloaded, or a folder it was unpacked into. Each call sign gets the\n"
    "record of its active license, or else its latest one; a call sign that\n"
    "a licensee gave up for a new one answers \"NOW\" and the new call.\n"
    "\n"
    "--update applies one daily change file (l_am_mon.zip ...) to CALLBOOK,\n"
    "or to BASE, writing the result to CALLBOOK. Apply every daily newer\n"
    "than the weekly, oldest first.\n"
    "\n"
    "The rows of other sources in CALLBOOK (Canada's list, a tab-separated\n"
    "file) are kept.\n"
    "\n"
    "The import refuses input that is clearly incomplete and says why: a\n"
    "file missing or empty, a file mostly unreadable, a file shorter or\n"
    "longer than `counts` says, application files (a_amat.zip) instead of\n"
    "license files, or a callbook with under 90 % of the US rows of the one\n"
    "it replaces. --allow-shrink accepts the smaller callbook, when you\n"
    "know the data really is smaller.\n"
    "\n"
    "Lines that cannot be read are skipped, the first few shown with their\n"
    "line numbers; a date that cannot be read is left empty. Names and\n"
    "addresses are stored in the board's character set (code page 437).\n";

constexpr char k_import_ised_help[] =
    "usage: kelpo-callbook import-ised FILE --output CALLBOOK [--allow-shrink]\n"
    "\n"
    "Adds Canada's amateur list to CALLBOOK: FILE is amateur_delim.zip as\n"
    "downloaded, or the amateur_delim.txt in it. The Canadian calls of an\n"
    "earlier import are replaced; the US calls and those of a list of your\n"
    "own stay. Fields are found by the names in the list's first line. A\n"
    "club answers with its name, its address and its trustee (in the\n"
    "attention line); the class field holds the qualifications' letters (A\n"
    "basic, B 5 wpm Morse, C 12 wpm, D advanced, E basic with honours). The\n"
    "list has no dates and no license status; the file's own date is the\n"
    "date of the data.\n"
    "\n"
    "A list with under 90 % of the Canadian calls that the callbook holds is\n"
    "taken for a download cut short and refused; --allow-shrink accepts it.\n"
    "Lines that cannot be read are skipped, the first few shown with their\n"
    "line numbers. Names and addresses are stored in the board's character\n"
    "set (code page 437): accents it lacks are dropped.\n";

constexpr char k_import_tsv_help[] =
    "usage: kelpo-callbook import-tsv FILE --output CALLBOOK\n"
    "\n"
    "Builds the callbook CALLBOOK from FILE, a tab-separated UTF-8 text: a\n"
    "header line naming callbook columns (call is required), then one row\n"
    "per line. The columns are: call class type first_name middle last_name\n"
    "suffix street attention po_box city state zip granted effective\n"
    "expires previous_call previous_class trustee frn status service_code\n"
    "email grid. Dates are written YYYYMMDD. When a call sign appears on\n"
    "several lines the last is kept.\n"
    "\n"
    "The rows of an earlier tab-separated import are replaced; those of\n"
    "other sources in CALLBOOK are kept.\n";

// The statuses named here are those of the switch in show_command, so the two have to change
// together.
constexpr char k_show_help[] =
    "usage: kelpo-callbook show CALL --callbook FILE [--raw]\n"
    "\n"
    "Prints what the service answers a caller who asks for CALL, one field\n"
    "per line with its number and name, or NO MATCH. Texts are shown in\n"
    "UTF-8; --raw writes them in code page 437, as stored.\n"
    "Exit status: 0 found, 1 NO MATCH, 2 failed or bad usage.\n";

constexpr char k_stats_help[] =
    "usage: kelpo-callbook stats --callbook FILE\n"
    "\n"
    "Prints the sources and dates of the data and the rows counted by\n"
    "source, and by type, class and status (for each source when there are\n"
    "several).\n";

// The precedence described here, an option before the settings file and that before the defaults,
// is carried out in refresh_command.
constexpr char k_refresh_help[] =
    "usage: kelpo-callbook refresh [--config FILE] [--callbook CALLBOOK]\n"
    "                              [--today YYYYMMDD]\n"
    "\n"
    "Downloads what the settings file (default /etc/kelpo/refresh.conf)\n"
    "names and imports it into the callbook: the complete US license set\n"
    "when the callbook has none or a newer one is out, every US daily set\n"
    "since, oldest first, and Canada's list when it has changed. The\n"
    "callbook remembers what was applied, and a file the server says is\n"
    "unchanged is not downloaded again. Downloads go beside the callbook and\n"
    "are checked before anything is imported; the imports run on a copy,\n"
    "which replaces the callbook only when all of them have worked.\n"
    "\n"
    "Settings, one `key = value` a line ('#' starts a comment; an address\n"
    "left empty is not fetched):\n"
    "  callbook = /var/lib/kelpo/callbook.db\n"
    "  us_complete = https://data.fcc.gov/download/pub/uls/complete/l_amat.zip\n"
    "  us_daily = https://data.fcc.gov/download/pub/uls/daily/l_am_{day}.zip\n"
    "  canada = https://apc-cap.ic.gc.ca/datafiles/amateur_delim.zip\n"
    "  connect_timeout = 30   (seconds to reach a server)\n"
    "  stall_timeout = 120    (seconds a server may send nothing)\n"
    "\n"
    "--callbook names another callbook than the settings'. --today takes\n"
    "another day as today (to try it out).\n"
    "\n"
    "Exit status: 0 done or nothing new, 1 a download, a check or an import\n"
    "failed (the message says which; the callbook is left byte for byte as\n"
    "it was), 2 the command line or the settings are wrong.\n";

// One set of fields serves all commands. parse refuses an option that the command's list lacks, so
// a field the command doesn't take keeps its default. An empty string means that the option was
// not given, since parse turns away empty values.
struct arguments {
  std::vector<std::string> words;  // operands in order
  std::string output;
  // Its role depends on the command: the file to read for show and stats, the base for import-uls
  // --update, another way to name the output for the other imports, and an override of the
  // settings for refresh.
  std::string callbook;
  std::string config;  // refresh: the settings file
  std::string today;   // refresh: the day to take as today
  bool update = false;
  bool raw = false;
  bool allow_shrink = false;
  bool help = false;
};

// Reads the options of a command; `allowed` lists the ones it takes.
bool parse(int argc, char** argv, std::string_view allowed, arguments* a,
           std::string* err) {
  // Starts at index 2, because argv[0] is the program and argv[1] the command that run has already
  // matched.
  common::argument_reader in(argc, argv, 2);
  std::string arg;
  while (in.next(&arg)) {
    // Everything after a bare "--" is an operand, even when it begins with dashes; without it a
    // file name such as "--list.txt" would be taken for an option.
    if (arg == "--") {
      for (std::string& w : in.rest()) a->words.push_back(std::move(w));
      break;
    }
    // Words with a single dash are operands too, so "-h" after a command is not a request for
    // help. compare is fine with words shorter than two characters, as it just compares what there
    // is.
    if (arg.compare(0, 2, "--") != 0 || arg.size() == 2) {
      a->words.push_back(arg);
      continue;
    }
    const std::string name = arg.substr(2);
    // Tested before the allowed list, so each command takes --help without naming it there.
    // Reading goes on afterwards, and a wrong option later in the line still makes parse fail.
    if (name == "help") {
      a->help = true;
      continue;
    }
    // The blanks on both sides make this a whole-word search: " out " is not found in " output
    // callbook ", whereas "out" alone would be.
    if (allowed.find(" " + name + " ") == std::string_view::npos) {
      *err = "unknown option --" + name;
      return false;
    }
    if (name == "update" || name == "raw" || name == "allow-shrink") {
      // A flag given as --raw=no is refused; otherwise the text after '=' would be dropped and the
      // flag set all the same.
      if (in.has_inline_value()) {
        *err = "--" + name + " takes no value";
        return false;
      }
      (name == "update" ? a->update
       : name == "raw"  ? a->raw
                        : a->allow_shrink) = true;
      continue;
    }
    // The remaining options take a value. The chain below ends in callbook for any name it doesn't
    // test, as the one for flags ends in allow_shrink, so a new option needs its own branch as
    // well as an entry in the command's list. When an option is repeated, the last value stays.
    std::string value;
    if (!in.value(&value) || value.empty()) {
      *err = "--" + name + " needs a value";
      return false;
    }
    (name == "output"   ? a->output
     : name == "config" ? a->config
     : name == "today"  ? a->today
                        : a->callbook) = value;
  }
  return true;
}

int usage_error(const std::string& what, const char* help) {
  // The message comes first and the help after a blank line. The status is returned so that
  // callers can write "return usage_error(...)" in one step.
  std::fprintf(stderr, "kelpo-callbook: %s\n\n%s", what.c_str(), help);
  return k_usage;
}

void report_problems(const std::string& name, const line_problems& p,
                     const char* what = "skipped",
                     const char* all = "malformed lines skipped") {
  // first holds just the leading problems, while count is the number of all of them. The line
  // printed has the form "name:5: skipped: reason".
  for (const line_problem& lp : p.first) {
    std::fprintf(stderr, "%s:%ld: %s: %s\n", name.c_str(), lp.line, what,
                 lp.reason.c_str());
  }
  // Needed only when some problems went unshown: with count 12 and 5 kept in first, it says 12 and
  // "(the first 5 shown)". The cast keeps both sides signed.
  if (p.count > static_cast<long>(p.first.size())) {
    std::fprintf(stderr, "%s: %ld %s (the first %zu shown)\n", name.c_str(),
                 p.count, all, p.first.size());
  }
}

// The end of an import's report line for the rows of other sources it kept;
// a warning first when the callbook it replaced was damaged.
std::string kept_text(const kept_sources& kept) {
  // Printed right here and not added to the returned text. The callers build their whole report
  // line before printing it, so the warning comes out above that line.
  if (!kept.damaged.empty()) {
    std::fprintf(stderr,
                 "kelpo-callbook: warning: %s; rows of other sources in it "
                 "may be lost\n",
                 kept.damaged.c_str());
  }
  // Both have to be zero for silence. With no rows kept but 3 shadowed, the text is "; kept 0 rows
  // of other sources (3 replaced by this import)".
  if (kept.rows == 0 && kept.shadowed == 0) return "";
  std::string text = "; kept " + with_thousands(kept.rows) +
                     (kept.rows == 1 ? " row" : " rows") + " of other sources";
  if (kept.shadowed > 0) {
    text += " (" + with_thousands(kept.shadowed) + " replaced by this import)";
  }
  return text;
}

// The end of a file import's report line: time, date of the data, lines
// skipped, `duplicates` records of one call `replaced`, rows kept.
std::string import_tail(double seconds, const std::string& data_date,
                        long skipped, long duplicates, const char* replaced,
                        const kept_sources& kept) {
  // The fixed words and the longest date text, "an unknown date", take 31 characters, which leaves
  // 32 for the seconds and one for the terminating zero. snprintf would cut a longer text and not
  // overrun the buffer. Texts of unbounded length are added to the string afterwards.
  char text[64];
  std::snprintf(text, sizeof(text), " in %.1f s, data of %s", seconds,
                data_date.empty() ? "an unknown date" : data_date.c_str());
  std::string tail = text;
  // Parts that count nothing are left out, so an import without incidents ends after the date. One
  // skipped line and 2.0 seconds give " in 2.0 s, data of 20260302; 1 line skipped".
  if (skipped > 0) {
    tail += "; " + with_thousands(skipped) +
            (skipped == 1 ? " line skipped" : " lines skipped");
  }
  if (duplicates > 0) {
    tail += "; " + with_thousands(duplicates) + " " + replaced;
  }
  return tail + kept_text(kept);
}

// An import failed: what went wrong, and that the callbook in use is safe.
void report_failure(const std::string& err, const std::string& output) {
  std::fprintf(stderr, "kelpo-callbook: %s\n", err.c_str());
  // On a first import there is no callbook yet, and saying that it was left alone would mislead.
  // The test is for existence only; that the contents are unchanged rests on the import functions,
  // which must not touch output until they have succeeded.
  if (access(output.c_str(), F_OK) == 0) {
    std::fprintf(stderr, "kelpo-callbook: %s left as it was\n", output.c_str());
  }
}

int import_uls_command(const arguments& a) {
  if (a.words.size() != 1) {
    return usage_error("import-uls takes one SOURCE folder or .zip",
                       k_import_uls_help);
  }
  uls_import_options options;
  options.source = a.words[0];
  options.update = a.update;
  options.allow_shrink = a.allow_shrink;
  // In an update the two names differ in meaning: --callbook is read and --output is written. With
  // "--callbook a.db --output b.db" the changes to a.db end up in b.db. With --output alone the
  // base stays empty, which stands for the output itself; with --callbook alone that file is both.
  if (a.update) {
    options.output = a.output.empty() ? a.callbook : a.output;
    options.base = a.callbook;
  } else {
    // A full build has no base, so a second, different name would be ambiguous and is refused.
    // Giving the same name twice does no harm.
    if (!a.output.empty() && !a.callbook.empty() && a.output != a.callbook) {
      return usage_error("give the callbook to build once, with --output",
                         k_import_uls_help);
    }
    options.output = a.output.empty() ? a.callbook : a.output;
  }
  // Checked after the choice above, so it fails only when neither option was given.
  if (options.output.empty()) {
    return usage_error("import-uls needs --output FILE", k_import_uls_help);
  }
  // Descriptor 2 is stderr. The meter is on only when that is a terminal, which keeps progress
  // output out of logs and pipes.
  progress_meter progress(isatty(2) == 1);
  uls_import_summary s;
  std::string err;
  const bool ok = import_uls(options, &progress, &s, &err);
  long malformed = 0;
  long bad_dates = 0;
  // Comes before the test of ok, because the skipped lines often explain why an import was
  // refused. The summary must therefore be usable after a failure too.
  for (const uls_file_summary& f : s.files) {
    report_problems(f.name, f.problems);
    // These records were imported, with the unreadable date left empty, so they are labelled
    // "kept" and totalled apart from the skipped lines.
    report_problems(f.name, f.bad_dates, "kept",
                    "records kept with a date stored as empty");
    malformed += f.problems.count;
    bad_dates += f.bad_dates.count;
  }
  if (!ok) {
    report_failure(err, options.output);
    return k_failed;
  }
  // An import can finish within the clock's resolution; a time of zero then gives a rate of 0 and
  // no division.
  const double rate = s.seconds > 0 ? s.licenses / s.seconds : 0;
  std::string line = std::string(a.update ? "applied " : "imported ") +
                     with_thousands(s.licenses) + " licenses " +
                     (a.update ? "to " : "into ") + options.output + ": " +
                     with_thousands(s.rows) +
                     (a.update ? " rows put" : s.rows == 1 ? " row" : " rows") + " (" +
                     with_thousands(s.replaced_rows) + " type X)";
  // kept_rows counts rows in connection with the update itself, whereas s.kept, reported at the
  // end of the line, is about the rows of other sources.
  if (a.update) {
    line += ", " + with_thousands(s.kept_rows) + " rows kept";
    if (s.removed_rows > 0) {
      line += ", " + with_thousands(s.removed_rows) +
              " rows removed (their licenses moved to another call)";
    }
  }
  char tail[128];
  // data_date is a number in this summary and printed with %u. The other two imports hold it as a
  // string that may be empty, which is why they share import_tail and this command builds its own
  // ending.
  std::snprintf(tail, sizeof(tail), " in %.1f s (%s licenses/s), data of %u",
                s.seconds, with_thousands(static_cast<uint64_t>(rate)).c_str(),
                s.data_date);
  line += tail;
  if (malformed > 0)
    line += "; " + with_thousands(malformed) + " lines skipped";
  if (bad_dates > 0) {
    line += "; " + with_thousands(bad_dates) + " with a bad date";
  }
  if (s.other_service > 0) {
    line += "; " + with_thousands(s.other_service) + " of other services";
  }
  // If either count is above zero both are shown, so a 0 can appear beside the other.
  if (s.without_en > 0 || s.without_am > 0) {
    line += "; without EN " + with_thousands(s.without_en) + ", without AM " +
            with_thousands(s.without_am);
  }
  // Must stay ahead of the fprintf below: the call may print a warning of its own, and that
  // belongs before the report.
  line += kept_text(s.kept);
  std::fprintf(stderr, "kelpo-callbook: %s\n", line.c_str());
  // A notice after a successful update, which doesn't change the exit status. It names the
  // callbook that was read: the base if one was given, or else the output.
  if (s.without_license_table) {
    std::fprintf(stderr,
                 "kelpo-callbook: %s was built before callbooks kept which "
                 "license made which row, so this daily set was matched by "
                 "call sign only; the next full import records the "
                 "licenses\n",
                 (options.base.empty() ? options.output : options.base)
                     .c_str());
  }
  return k_ok;
}

int import_ised_command(const arguments& a) {
  if (a.words.size() != 1) {
    return usage_error("import-ised takes one FILE", k_import_ised_help);
  }
  ised_import_options options;
  options.input = a.words[0];
  // --callbook is accepted in place of --output, and --output wins when both are given. Unlike
  // import-uls, this command doesn't compare the two.
  options.output = a.output.empty() ? a.callbook : a.output;
  options.allow_shrink = a.allow_shrink;
  if (options.output.empty()) {
    return usage_error("import-ised needs --output CALLBOOK",
                       k_import_ised_help);
  }
  progress_meter progress(isatty(2) == 1);
  ised_import_summary s;
  std::string err;
  const bool ok = import_ised(options, &progress, &s, &err);
  // s.name comes from the import and not from the command line: for a zip it is the archive, a
  // colon and the entry, so that the line numbers refer to the text inside. As in the other
  // imports, problems are shown even when the import failed.
  report_problems(s.name, s.problems);
  if (!ok) {
    report_failure(err, options.output);
    return k_failed;
  }
  std::string line = "imported " + with_thousands(s.rows) +
                     (s.rows == 1 ? " Canadian call" : " Canadian calls") +
                     " (" + with_thousands(s.clubs) +
                     (s.clubs == 1 ? " club" : " clubs") + ") into " +
                     options.output;
  // The line is complete, and any warning about a damaged callbook already printed, before the
  // report goes out.
  line += import_tail(s.seconds, s.data_date, s.problems.count, s.duplicates,
                      "records replaced by a later record of the same call",
                      s.kept);
  std::fprintf(stderr, "kelpo-callbook: %s\n", line.c_str());
  return k_ok;
}

int import_tsv_command(const arguments& a) {
  if (a.words.size() != 1) {
    return usage_error("import-tsv takes one FILE", k_import_tsv_help);
  }
  // The same choice as in import-ised. There is no allow_shrink to pass on, and the table in run
  // doesn't offer that option for this command.
  std::string output = a.output.empty() ? a.callbook : a.output;
  if (output.empty()) {
    return usage_error("import-tsv needs --output CALLBOOK", k_import_tsv_help);
  }
  progress_meter progress(isatty(2) == 1);
  tsv_import_summary s;
  std::string err;
  const bool ok = import_tsv(a.words[0], output, &progress, &s, &err);
  // The operand itself serves as the name, since this summary is not asked for one.
  report_problems(a.words[0], s.problems);
  if (!ok) {
    report_failure(err, output);
    return k_failed;
  }
  std::string line =
      "imported " + with_thousands(s.rows) + (s.rows == 1 ? " row" : " rows") +
      " into " + output;
  line += import_tail(s.seconds, s.data_date, s.problems.count, s.duplicates,
                      "lines replaced by a later line of the same call",
                      s.kept);
  std::fprintf(stderr, "kelpo-callbook: %s\n", line.c_str());
  return k_ok;
}

int show_command(const arguments& a) {
  if (a.words.size() != 1)
    return usage_error("show takes one CALL", k_show_help);
  if (a.callbook.empty()) {
    return usage_error("show needs --callbook FILE", k_show_help);
  }
  std::string out, err;
  show_result r = show_call(a.callbook, a.words[0], a.raw, &out, &err);
  // Written before the result is looked at, so text for a call that was not found reaches stdout
  // as well. fwrite takes the length from the string, so the bytes go out as they are, including
  // the code page 437 text of --raw.
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Without a default branch a compiler can warn when show_result gains a value that is not
  // handled here. Failure leaves the switch and shares the end of the function.
  switch (r) {
    case show_result::found:
      return 0;
    case show_result::no_match:
      return 1;
    case show_result::failed:
      break;
  }
  if (!err.empty()) std::fprintf(stderr, "kelpo-callbook: %s\n", err.c_str());
  return 2;
}

int refresh_command(const arguments& a) {
  if (!a.words.empty())
    return usage_error("refresh takes no operand", k_refresh_help);
  // Starts with the built-in values. They stay in force when the default settings file is absent,
  // and parse_refresh_settings works on top of them otherwise.
  refresh_settings settings;
  const std::string config = a.config.empty() ? k_refresh_settings_path
                                              : a.config;
  std::string text, err;
  if (!read_whole_file(config, &text, &err)) {
    // Without a settings file the public addresses serve, unless one was
    // named.
    if (!a.config.empty() || errno != ENOENT) {
      std::fprintf(stderr, "kelpo-callbook: %s\n", err.c_str());
      return k_usage;
    }
  } else if (!parse_refresh_settings(text, config, &settings, &err)) {
    std::fprintf(stderr, "kelpo-callbook: %s\n", err.c_str());
    return k_usage;
  }
  refresh_options options;
  // May be empty, which leaves the choice to the settings; the failure message further down
  // applies the same precedence.
  options.callbook = a.callbook;
  if (!a.today.empty()) {
    options.today = 0;
    for (char c : a.today) {
      // The length is tested along with the characters, before a digit is added. Eight digits make
      // at most 99,999,999, which fits in 32 bits.
      if (c < '0' || c > '9' || a.today.size() != 8) {
        return usage_error("--today takes a date as YYYYMMDD", k_refresh_help);
      }
      options.today = options.today * 10 + static_cast<uint32_t>(c - '0');
    }
    // Eight digits are not yet a date. The value is turned into a day number and back, and has to
    // come out unchanged; 20260230 has the right form but no such day exists.
    if (day_date(day_number(options.today)) != options.today) {
      return usage_error("--today takes a date as YYYYMMDD", k_refresh_help);
    }
  }
  progress_meter progress(isatty(2) == 1);
  refresh_report report;
  const bool ok = run_refresh(settings, options, &progress, &report, &err);
  // Printed whether or not the refresh worked, so that after a failure the log still shows the
  // steps that were reported before it.
  for (const std::string& line : report.lines)
    std::fprintf(stderr, "kelpo-callbook: refresh: %s\n", line.c_str());
  if (!ok) {
    std::fprintf(stderr, "kelpo-callbook: refresh failed: %s\n", err.c_str());
    // Has to name the same file that run_refresh worked on: the option if given, otherwise the one
    // from the settings.
    const std::string callbook =
        a.callbook.empty() ? settings.callbook : a.callbook;
    if (access(callbook.c_str(), F_OK) == 0) {
      std::fprintf(stderr, "kelpo-callbook: %s left as it was\n",
                   callbook.c_str());
    }
    return k_failed;
  }
  return k_ok;
}

int stats_command(const arguments& a) {
  if (!a.words.empty())
    return usage_error("stats takes no operand", k_stats_help);
  if (a.callbook.empty()) {
    return usage_error("stats needs --callbook FILE", k_stats_help);
  }
  std::string out, err;
  bool ok = callbook_stats(a.callbook, &out, &err);
  // The statistics are written only after success, so stdout stays empty on a failure.
  // show_command differs in writing its text first.
  if (ok) std::fwrite(out.data(), 1, out.size(), stdout);
  if (!ok) {
    std::fprintf(stderr, "kelpo-callbook: %s\n", err.c_str());
    return k_failed;
  }
  return k_ok;
}

int run(int argc, char** argv) {
  // Without a command the help is an error message: it goes to stderr with status 2. Asked for,
  // below, it goes to stdout with status 0 and can be piped.
  if (argc < 2) {
    std::fputs(k_main_help, stderr);
    return k_usage;
  }
  std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(k_main_help, stdout);
    return k_ok;
  }
  struct entry {
    const char* name;
    // The leading and trailing blanks are required, because parse looks for a name with a blank on
    // either side; without them the first or last option would be unknown.
    const char* options;  // " name name "
    const char* help;
    int (*run)(const arguments&);
  };
  // Adding a command means adding a row here and a handler that takes the parsed arguments and
  // returns the exit status. k_main_help is separate text and needs its own line.
  const entry commands[] = {
      {"import-uls", " output callbook update allow-shrink ",
       k_import_uls_help, import_uls_command},
      {"import-ised", " output callbook allow-shrink ", k_import_ised_help,
       import_ised_command},
      {"import-tsv", " output callbook ", k_import_tsv_help,
       import_tsv_command},
      {"show", " callbook raw ", k_show_help, show_command},
      {"stats", " callbook ", k_stats_help, stats_command},
      {"refresh", " config callbook today ", k_refresh_help, refresh_command},
  };
  for (const entry& e : commands) {
    if (command != e.name) continue;
    arguments a;
    std::string err;
    if (!parse(argc, argv, e.options, &a, &err))
      return usage_error(err, e.help);
    // Comes before the handler, which would otherwise complain about a missing operand: "show
    // --help" has no CALL and is still answered with status 0.
    if (a.help) {
      std::fputs(e.help, stdout);
      // The note is limited to the two commands that take a .zip as their source.
      if ((command == "import-uls" || command == "import-ised") &&
          !zip_supported()) {
        std::fputs("\nThis build reads no .zip archives: unpack them first.\n",
                   stdout);
      }
      return k_ok;
    }
    return e.run(a);
  }
  return usage_error("unknown command " + std::string(command), k_main_help);
}

}  // namespace
}  // namespace kelpo::callbook

int main(int argc, char** argv) {
  // A file size limit then fails a write like a full disk does, and the
  // import reports it and removes its new file instead of being killed.
  signal(SIGXFSZ, SIG_IGN);
  // Answered ahead of the commands, so run has no case for --version. It comes after the signal
  // setting, which has to be in force before an import writes anything.
  if (kelpo::answer_version(argc, argv, "kelpo-callbook")) return 0;
  try {
    return kelpo::callbook::run(argc, argv);
  } catch (const std::exception& e) {
    // Caught here, the exception unwinds the stack, so an import's writer
    // removes its new file; uncaught, the process would abort and leave it.
    std::fprintf(stderr, "kelpo-callbook: failed: %s\n", e.what());
    return 1;
  }
}
