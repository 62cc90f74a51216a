// Building the callbook from the public US amateur license files (HD.dat,
// EN.dat, AM.dat, and the optional `counts`), read from a folder or a .zip:
// a whole new callbook from the complete set, or a daily set of changed
// licenses applied to an existing one. Owns the whole import: reading,
// joining, choosing the current license of each call sign, and writing
// through callbook_writer.
//
// Rules:
// - The files are joined on the unique system identifier, never the call
//   sign. HD is the list of licenses: an HD record without EN or AM gives a
//   row with those columns empty; EN and AM records without HD are dropped.
//   Of several EN records of a license the licensee's (entity type L) is
//   taken; otherwise, and for AM and HD, the last in the file. HD records of
//   radio services other than HA and HV are skipped.
// - Of the licenses of one call sign the active one wins, then the latest
//   grant, then the latest last action, then the highest identifier.
// - A call sign that the winning license of another call names as its
//   previous call becomes a type X row, last name "NOW " and the new call,
//   unless it holds an active license of its own or a license granted after
//   the one that names it.
// - Columns: class, trustee, previous call and class from AM; type C, M, R
//   for applicant types B, M, R of EN; the name split into its parts for a
//   person, the entity's name as last name for a club or other entity; the
//   address, FRN and e-mail from EN; status in words, dates as YYYYMMDD
//   (effective: the effective date, else the last action date) and the
//   service code from HD. Texts are converted to CP437 (cp437.h) and
//   trimmed.
// - An update is applied per license, by the callbook's record of which
//   license made which row (uls_licenses.h): a license that now holds
//   another call removes the row it made under the old one; for each call
//   sign the daily set names, its winner replaces the row that the same
//   license made, and another's row when it is the same licensee's (same
//   FRN) and not older, or beats the row by the rules above; type X rows
//   follow from it as in a full import.
#ifndef KELPO_CALLBOOK_ULS_IMPORT_H_
#define KELPO_CALLBOOK_ULS_IMPORT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "callbook/line_problems.h"
#include "callbook/progress.h"
#include "callbook/writer.h"

namespace kelpo::callbook {

struct uls_import_options {
  std::string source;  // folder or .zip holding HD.dat, EN.dat, AM.dat
  std::string output;  // the callbook to write
  bool update = false;
  std::string base;  // update: the callbook to start from; empty: output
  bool allow_shrink = false;  // replace even far more rows than are read
};

struct uls_file_summary {
  std::string name;  // as shown in messages: the file's path
  long records = 0;  // records read
  line_problems problems;
  line_problems bad_dates;  // records kept with a date that does not read
};

struct uls_import_summary {
  uls_file_summary files[3];  // HD, EN, AM
  long licenses = 0;          // HD records taken
  long other_service = 0;     // HD records of other radio services
  long without_en = 0;        // licenses with no EN record
  long without_am = 0;        // licenses with no AM record
  long rows = 0;              // rows written (update: rows put)
  long replaced_rows = 0;     // of them, type X rows
  long kept_rows = 0;         // update: rows the daily set did not beat
  long removed_rows = 0;      // update: rows of licenses now of another call
  // update: the callbook did not say which license made which row (it was
  // built before that was kept), so licenses were matched by call sign only
  bool without_license_table = false;
  uint32_t data_date = 0;     // yyyymmdd written to meta
  kept_sources kept;          // full import: rows of other sources kept
  double seconds = 0;
};

// Runs the import that `options` describe. Fails, leaving the callbook
// untouched and saying which check failed, when the input is clearly not a
// whole set of license files: a file missing or unreadable (a daily set may
// lack a file that its `counts` does not list), a file whose line count
// disagrees with the one `counts` gives, a file of a full import that is
// empty, a file of which more lines cannot be read than can, application
// files in place of license files, or nothing usable read (a full import);
// and when the new callbook would hold far fewer rows than the one it
// replaces (callbook_writer), when memory runs out, or when writing fails.
// Malformed lines are counted in the summary and skipped; a date that does
// not read is stored as empty and counted.
bool import_uls(const uls_import_options& options, progress_meter* progress,
                uls_import_summary* summary, std::string* err);

// The export date on the first line of a `counts` file (a date written
// mm/dd/yyyy, yyyy-mm-dd, or as a month name, day and year, as `date`
// prints it), as yyyymmdd; 0 when there is none.
uint32_t parse_counts_date(std::string_view counts);

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_ULS_IMPORT_H_
