// Keeping the callbook fresh: downloads what the refresh settings name (the
// US complete license set, the US daily sets, Canada's list), checks them,
// and imports them with the importers' own entry points into a copy beside
// the callbook, which replaces the callbook only when every step has
// worked. What was applied (the complete set's date, the last daily, the
// servers' ETag and Last-Modified) is kept in the callbook's meta table
// under "refresh." keys, so the next run asks only for what is new.
//
// Settings file (/etc/kelpo/refresh.conf): lines of `key = value`, '#'
// starts a comment line. Keys:
//   callbook         the callbook to keep fresh
//   us_complete      address of the complete US set (l_amat.zip)
//   us_daily         address of a US daily set, "{day}" standing for the
//                    day's name: sun mon tue wed thu fri sat
//   canada           address of Canada's list (amateur_delim.zip)
//   connect_timeout  seconds to reach a server
//   stall_timeout    seconds a server may send nothing
// An address left empty is not fetched.
#ifndef KELPO_CALLBOOK_REFRESH_H_
#define KELPO_CALLBOOK_REFRESH_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "callbook/progress.h"

namespace kelpo::callbook {

inline constexpr char k_refresh_settings_path[] = "/etc/kelpo/refresh.conf";

struct refresh_settings {
  std::string callbook = "/var/lib/kelpo/callbook.db";
  std::string us_complete =
      "https://data.fcc.gov/download/pub/uls/complete/l_amat.zip";
  std::string us_daily =
      "https://data.fcc.gov/download/pub/uls/daily/l_am_{day}.zip";
  std::string canada = "https://apc-cap.ic.gc.ca/datafiles/amateur_delim.zip";
  long connect_timeout = 30;
  long stall_timeout = 120;
};

// Reads a settings file's text over the defaults in *settings. Fails, naming
// `name` and the line, on a line that is not `key = value`, an unknown key,
// an address that is not http:// or https://, a us_daily without "{day}",
// or a timeout that is not 1 to 3600 seconds.
bool parse_refresh_settings(std::string_view text, const std::string& name,
                            refresh_settings* settings, std::string* err);

// Days as yyyymmdd (20270104) and as days since 1970-01-01.
int64_t day_number(uint32_t yyyymmdd);
uint32_t day_date(int64_t day_number);
// "mon" for a Monday: the name in the daily sets' file names.
const char* day_name(int64_t day_number);
// Today in UTC, as yyyymmdd.
uint32_t today_utc();

// What the callbook remembers of earlier refreshes.
struct refresh_state {
  uint32_t us_complete_date = 0;  // date of the complete set applied
  uint32_t us_daily_last = 0;     // the day of the last daily set applied
  std::string us_complete_etag, us_complete_modified;
  std::string daily_etag[7], daily_modified[7];  // by day of the week, sun 0
  std::string canada_etag, canada_modified;
};

// The days whose daily sets are to be applied after `state`, up to the day
// before `today` (a day's set is posted the day after): from the complete
// set's own day (its changes may be missing from it; a set applied twice
// changes nothing), or the day after the last daily. Empty when there is no
// complete set yet.
std::vector<uint32_t> daily_days_due(const refresh_state& state,
                                     uint32_t today);
// A day's daily set stays published for a week: the file of its day of the
// week is replaced by the next week's.
bool daily_still_published(uint32_t day, uint32_t today);

struct refresh_options {
  std::string callbook;  // empty: the settings'
  uint32_t today = 0;    // yyyymmdd; 0: today in UTC
};

struct refresh_report {
  std::vector<std::string> lines;  // what was done, one line a step
  bool changed = false;            // the callbook was replaced
};

// Runs one refresh. Fails, with *err saying which download or check failed,
// and the callbook in use left byte for byte as it was: an address that
// cannot be reached, a file that is not there (404), a server that stalls,
// a download cut short, a page where a zip should be, a zip without the
// files it must hold, an import's own check, a full disk; and when no
// complete US set can be had for a callbook that has none, or a daily set
// that is due is no longer published and no newer complete set is there.
// A daily set not yet posted ends the run without error: the next run
// applies it.
bool run_refresh(const refresh_settings& settings,
                 const refresh_options& options, progress_meter* progress,
                 refresh_report* report, std::string* err);

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_REFRESH_H_
