#include "callbook/uls_import.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>
#include <vector>

#include "callbook/byte_arena.h"
#include "callbook/columns.h"
#include "callbook/cp437.h"
#include "callbook/input_source.h"
#include "callbook/progress.h"
#include "callbook/reader.h"
#include "callbook/record.h"
#include "callbook/schema.h"
#include "callbook/sources.h"
#include "callbook/uls_licenses.h"
#include "callbook/uls_parser.h"
#include "callbook/writer.h"

namespace kelpo::callbook {
namespace {

constexpr uint32_t k_none = UINT32_MAX;

constexpr int c_call = column_index("call");
constexpr int c_class = column_index("class");
constexpr int c_type = column_index("type");
constexpr int c_first_name = column_index("first_name");
constexpr int c_middle = column_index("middle");
constexpr int c_last_name = column_index("last_name");
constexpr int c_suffix = column_index("suffix");
constexpr int c_street = column_index("street");
constexpr int c_attention = column_index("attention");
constexpr int c_po_box = column_index("po_box");
constexpr int c_city = column_index("city");
constexpr int c_state = column_index("state");
constexpr int c_zip = column_index("zip");
constexpr int c_granted = column_index("granted");
constexpr int c_effective = column_index("effective");
constexpr int c_expires = column_index("expires");
constexpr int c_previous_call = column_index("previous_call");
constexpr int c_previous_class = column_index("previous_class");
constexpr int c_trustee = column_index("trustee");
constexpr int c_frn = column_index("frn");
constexpr int c_status = column_index("status");
constexpr int c_service_code = column_index("service_code");
constexpr int c_email = column_index("email");
static_assert(c_call == 0 && c_class >= 0 && c_type >= 0 && c_first_name >= 0 &&
              c_middle >= 0 && c_last_name >= 0 && c_suffix >= 0 &&
              c_street >= 0 && c_attention >= 0 && c_po_box >= 0 &&
              c_city >= 0 && c_state >= 0 && c_zip >= 0 && c_granted >= 0 &&
              c_effective >= 0 && c_expires >= 0 && c_previous_call >= 0 &&
              c_previous_class >= 0 && c_trustee >= 0 && c_frn >= 0 &&
              c_status >= 0 && c_service_code >= 0 && c_email >= 0);

// One HD record: a license.
struct license {
  uint32_t usi = 0;
  uint32_t seq = 0;  // order in the file
  uint32_t granted = 0, expires = 0, effective = 0, last_action = 0;
  uint32_t am = k_none;             // index of its AM record
  uint32_t en = k_none;             // index of its EN record
  char call[k_call_capacity] = {};  // zero-padded, so memcmp orders calls
  uint8_t call_len = 0;
  char status = 0;  // HD license status letter
  char service[2] = {};
  bool written = false;  // update: it became its call's row
};

// The calls of an AM record, which most records lack: kept apart, so that
// the many without take less memory.
struct am_calls {
  uint8_t trustee_len = 0;
  uint8_t previous_len = 0;
  char trustee[k_call_capacity] = {};
  char previous_call[k_call_capacity] = {};
};

struct am_info {
  uint32_t usi = 0;
  uint32_t seq = 0;
  uint32_t calls = k_none;  // index of its am_calls
  char operator_class = 0;
  char previous_class = 0;
};

// The columns taken from EN, converted, each ended by a zero byte (converted
// texts hold no control bytes), in this order.
enum en_part {
  p_first_name,
  p_middle,
  p_last_name,
  p_suffix,
  p_street,
  p_attention,
  p_po_box,
  p_city,
  p_state,
  p_zip,
  p_frn,
  p_email,
  p_count
};
constexpr int k_en_columns[p_count] = {
    c_first_name, c_middle, c_last_name, c_suffix, c_street, c_attention,
    c_po_box,     c_city,   c_state,     c_zip,    c_frn,    c_email};

struct en_info {
  uint32_t usi = 0;
  uint32_t seq = 0;
  uint8_t rank = 1;  // 0 for the licensee's record (entity type L)
  char type = 0;     // callbook record type: C, M, R or 0
  uint32_t packed = byte_arena::k_no_ref;  // in uls_tables::arena
};

struct uls_tables {
  std::vector<license> hd;
  std::vector<am_info> am;
  std::vector<am_calls> calls;  // of the AM records that have any
  std::vector<en_info> en;
  byte_arena arena;
  uint32_t newest_date = 0;  // newest grant, action or effective date
  uint32_t counts_date = 0;  // from `counts`, 0 if none
  long licensed = 0;         // HD records with a status or a grant date
};

// The shares of an import's time that reading HD, EN and AM and writing
// (or applying) take, for the time left of the progress display; measured
// on 1.5 million licenses, where writing the callbook takes three quarters.
constexpr double k_full_shares[] = {0.09, 0.10, 0.06, 0.75};
constexpr double k_update_shares[] = {0.1, 0.1, 0.1, 0.7};

uint32_t today_utc() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return static_cast<uint32_t>((tm.tm_year + 1900) * 10000 +
                               (tm.tm_mon + 1) * 100 + tm.tm_mday);
}

uint32_t parse_usi(std::string_view text) {
  text = trim_field(text);  // 1 to 9 digits, checked by the scanner
  uint32_t v = 0;
  for (char c : text) v = v * 10 + static_cast<uint32_t>(c - '0');
  return v;
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A one-letter code (class, status): its letter upper-cased, or 0.
char code_letter(std::string_view text) {
  text = trim_field(text);
  if (text.size() != 1) return 0;
  char c = upper(text[0]);
  return c >= 'A' && c <= 'Z' ? c : 0;
}

// The lines of `data` that can begin a record of `file` (its type code and
// a '|' at the start of the line): an upper bound of its records that blank
// or stray lines do not raise, to size a table by.
size_t count_record_starts(std::string_view data, uls_file file) {
  const char* code = layout_of(file).code;
  size_t n = 0;
  if (data.empty()) return 0;  // an empty view may hold no pointer at all
  const char* p = data.data();
  const char* const end = p + data.size();
  for (;;) {
    if (end - p >= 3 && p[0] == code[0] && p[1] == code[1] && p[2] == '|') ++n;
    p = static_cast<const char*>(std::memchr(p, '\n', end - p));
    if (p == nullptr) break;
    ++p;
  }
  return n;
}

// The records a file of `size` bytes (-1: unknown) will give, judged from
// the first lines the scanner holds; a little more rather than less, so
// that a table is sized once instead of doubled near its end.
size_t expected_records(const uls_scanner& scanner, uls_file file,
                        int64_t size) {
  const std::string_view held = scanner.buffered();
  const size_t starts = count_record_starts(held, file);
  if (size < 0 || held.empty() || static_cast<uint64_t>(size) <= held.size()) {
    return starts;
  }
  const double per_byte =
      static_cast<double>(starts) / static_cast<double>(held.size());
  return static_cast<size_t>(per_byte * static_cast<double>(size) * 1.02) +
         16;
}

// A ZIP+4 code, which the files hold as nine digits, as "05999-1234";
// anything else as it is.
void format_zip(std::string_view zip, std::string* packed) {
  if (zip.size() == 9 &&
      std::all_of(zip.begin(), zip.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    packed->append(zip.substr(0, 5));
    packed->push_back('-');
    packed->append(zip.substr(5));
    return;
  }
  append_cp437_trimmed(zip, packed);
}

// A date field: its value, or 0 for an empty one; a date that does not read
// is stored as empty and counted against the record.
uint32_t take_date(std::string_view text, int field, long line,
                   line_problems* bad_dates, bool* counted) {
  const uint32_t d = parse_uls_date(text);
  if (d == 0 && !trim_field(text).empty() && !*counted) {
    *counted = true;
    bad_dates->add(line, "field " + std::to_string(field) + " \"" +
                             printable(trim_field(text)) +
                             "\" is not a date; stored as empty");
  }
  return d;
}

void note_date(uint32_t date, uint32_t today, uint32_t* newest) {
  if (date <= today && date > *newest) *newest = date;
}

void read_hd(uls_scanner& scanner, int64_t size, uls_tables* t,
             uls_file_summary* file, uls_import_summary* summary,
             progress_meter* progress) {
  const uint32_t today = today_utc();
  t->hd.reserve(t->hd.size() + expected_records(scanner, uls_file::hd, size));
  uls_record r;
  while (scanner.next(&r)) {
    progress->update(scanner.position(), file->records);
    ++file->records;
    license l;
    l.call_len =
        static_cast<uint8_t>(take_call_sign(r.field(hd_field::call), l.call));
    if (l.call_len == 0) {
      file->problems.add(r.line, "no usable call sign");
      continue;
    }
    std::string_view service = trim_field(r.field(hd_field::service));
    if (!service.empty()) {
      char a = upper(service[0]);
      char b = service.size() == 2 ? upper(service[1]) : 0;
      if (service.size() != 2 || a != 'H' || (b != 'A' && b != 'V')) {
        ++summary->other_service;
        continue;
      }
      l.service[0] = a;
      l.service[1] = b;
    }
    l.usi = parse_usi(r.field(hd_field::usi));
    l.seq = static_cast<uint32_t>(t->hd.size());
    l.status = code_letter(r.field(hd_field::status));
    bool bad = false;
    auto date = [&](int field) {
      return take_date(r.field(field), field, r.line, &file->bad_dates, &bad);
    };
    l.granted = date(hd_field::granted);
    l.expires = date(hd_field::expires);
    const uint32_t cancelled = date(hd_field::cancelled);
    l.effective = date(hd_field::effective);
    l.last_action = date(hd_field::last_action);
    if (l.status != 0 || l.granted != 0) ++t->licensed;
    for (uint32_t d : {l.granted, cancelled, l.effective, l.last_action}) {
      note_date(d, today, &t->newest_date);
    }
    t->hd.push_back(l);
  }
}

void read_am(uls_scanner& scanner, int64_t size, uls_tables* t,
             uls_file_summary* file, progress_meter* progress) {
  t->am.reserve(t->am.size() + expected_records(scanner, uls_file::am, size));
  uls_record r;
  while (scanner.next(&r)) {
    progress->update(scanner.position(), file->records);
    ++file->records;
    am_info a;
    a.usi = parse_usi(r.field(am_field::usi));
    a.seq = static_cast<uint32_t>(t->am.size());
    a.operator_class = code_letter(r.field(am_field::operator_class));
    a.previous_class = code_letter(r.field(am_field::previous_class));
    am_calls c;
    c.trustee_len = static_cast<uint8_t>(
        take_call_sign(r.field(am_field::trustee), c.trustee));
    c.previous_len = static_cast<uint8_t>(
        take_call_sign(r.field(am_field::previous_call), c.previous_call));
    if (c.trustee_len != 0 || c.previous_len != 0) {
      a.calls = static_cast<uint32_t>(t->calls.size());
      t->calls.push_back(c);
    }
    t->am.push_back(a);
  }
}

void read_en(uls_scanner& scanner, int64_t size, uls_tables* t,
             uls_file_summary* file, progress_meter* progress) {
  t->en.reserve(t->en.size() + expected_records(scanner, uls_file::en, size));
  uls_record r;
  std::string packed;
  while (scanner.next(&r)) {
    progress->update(scanner.position(), file->records);
    ++file->records;
    en_info e;
    e.usi = parse_usi(r.field(en_field::usi));
    e.seq = static_cast<uint32_t>(t->en.size());
    std::string_view entity_type = trim_field(r.field(en_field::entity_type));
    e.rank = entity_type.size() == 1 && upper(entity_type[0]) == 'L' ? 0 : 1;
    const char applicant = code_letter(r.field(en_field::applicant_type));
    switch (applicant) {
      case 'B':
        e.type = 'C';
        break;
      case 'M':
      case 'R':
        e.type = applicant;
        break;
      default:
        break;
    }
    std::string_view first = r.field(en_field::first_name);
    std::string_view middle = r.field(en_field::middle);
    std::string_view last = r.field(en_field::last_name);
    std::string_view suffix = r.field(en_field::suffix);
    const std::string_view entity = r.field(en_field::entity_name);
    const bool has_parts =
        !trim_field(first).empty() || !trim_field(last).empty();
    const bool person = (applicant == 'I' || applicant == 0) && has_parts;
    if (!person && !trim_field(entity).empty()) {
      // A club or other entity, or a person whose name is not split: the
      // whole name stands as the last name.
      first = middle = suffix = {};
      last = entity;
    }
    packed.clear();
    const std::string_view parts[p_count] = {
        first,
        middle,
        last,
        suffix,
        r.field(en_field::street),
        r.field(en_field::attention),
        r.field(en_field::po_box),
        r.field(en_field::city),
        r.field(en_field::state),
        r.field(en_field::zip),
        r.field(en_field::frn),
        r.field(en_field::email),
    };
    for (int i = 0; i < p_count; ++i) {
      if (i == p_zip) {
        format_zip(trim_field(parts[i]), &packed);
      } else {
        append_cp437_trimmed(trim_field(parts[i]), &packed);
      }
      packed.push_back('\0');
    }
    e.packed = t->arena.store_ref(packed);
    if (e.packed == byte_arena::k_no_ref) throw std::length_error("EN texts");
    t->en.push_back(e);
  }
}

// The line counts that a `counts` file gives for the files of the set, as
// `wc -l` prints them: "File Creation Date: ..." then lines of a count and
// a path, and a "total" line. -1 for a file it does not name.
struct declared_counts {
  bool present = false;
  long lines[3] = {-1, -1, -1};  // HD, EN, AM
};

void parse_counts_lines(std::string_view counts, declared_counts* out) {
  static constexpr std::string_view k_names[] = {"HD.dat", "EN.dat", "AM.dat"};
  out->present = true;
  size_t pos = 0;
  while (pos < counts.size()) {
    size_t nl = counts.find('\n', pos);
    std::string_view line = trim_field(counts.substr(
        pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    pos = nl == std::string_view::npos ? counts.size() : nl + 1;
    size_t digits = 0;
    long n = 0;
    while (digits < line.size() && digits < 12 && line[digits] >= '0' &&
           line[digits] <= '9') {
      n = n * 10 + (line[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits >= line.size() || line[digits] != ' ') continue;
    std::string_view path = trim_field(line.substr(digits));
    const size_t slash = path.rfind('/');
    std::string_view base =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (size_t i = 0; i < 3; ++i) {
      if (same_ignoring_case(base, k_names[i])) out->lines[i] = n;
    }
  }
}

// Whether a name is that of the public application files (a_amat.zip,
// a_am_mon.zip, a folder a_...): pending applications, not licenses.
bool names_applications(const std::string& source) {
  std::string_view base = source;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const size_t slash = base.rfind('/');
  if (slash != std::string_view::npos) base = base.substr(slash + 1);
  return base.size() >= 2 && (base[0] == 'a' || base[0] == 'A') &&
         base[1] == '_';
}

std::string applications_message(const std::string& what) {
  return what +
         ": application files (pending applications, without license "
         "status or grant date), not licenses; import the license files "
         "(l_amat.zip, or a daily l_am_*.zip)";
}

// A small member (`counts`) whole.
bool read_small(input_source* in, std::string* text, std::string* err) {
  constexpr size_t k_most = 1 << 20;  // a real one is about 1 KB
  char buf[4096];
  for (;;) {
    const long n = in->read(buf, sizeof(buf), err);
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buf, static_cast<size_t>(n));
    if (text->size() > k_most) {
      *err = in->name() + ": too large to be a counts file";
      return false;
    }
  }
}

bool read_tables(const std::string& source, bool update, uls_tables* t,
                 uls_import_summary* summary, progress_meter* progress,
                 std::string* err) {
  if (names_applications(source)) {
    *err = applications_message(source);
    return false;
  }
  input_source in;
  if (!in.open(source, err)) return false;
  // Files in summary->files order, then `counts`.
  static constexpr std::string_view k_wanted[] = {"HD.dat", "EN.dat", "AM.dat",
                                                  "counts"};
  bool seen[4] = {};
  long lines[3] = {};
  declared_counts declared;
  // The files are read a window at a time, never held whole.
  while (in.next_unread(k_wanted, err)) {
    const size_t i = in.index();
    if (seen[i]) {
      *err = in.name() + ": a second " + std::string(k_wanted[i]);
      return false;
    }
    seen[i] = true;
    if (i == 3) {
      std::string counts;
      if (!read_small(&in, &counts, err)) return false;
      t->counts_date = parse_counts_date(counts);
      parse_counts_lines(counts, &declared);
      continue;
    }
    uls_file_summary* file = &summary->files[i];
    file->name = in.name();
    progress->begin("reading " + std::string(k_wanted[i]),
                    in.size() > 0 ? static_cast<uint64_t>(in.size()) : 0,
                    update ? k_update_shares[i] : k_full_shares[i]);
    static constexpr uls_file k_kinds[] = {uls_file::hd, uls_file::en,
                                           uls_file::am};
    uls_scanner scanner(k_kinds[i], &in, &file->problems);
    switch (i) {
      case 0:
        read_hd(scanner, in.size(), t, file, summary, progress);
        break;
      case 1:
        read_en(scanner, in.size(), t, file, progress);
        break;
      default:
        read_am(scanner, in.size(), t, file, progress);
        break;
    }
    progress->end();
    if (!scanner.error().empty()) {
      *err = scanner.error();
      return false;
    }
    lines[i] = scanner.newlines();
  }
  if (!err->empty()) return false;
  for (size_t i = 0; i < 3; ++i) {
    const std::string name(k_wanted[i]);
    if (!seen[i]) {
      // A daily set of a day without changes holds only its `counts`.
      if (update && declared.present && declared.lines[i] <= 0) {
        summary->files[i].name = source + ": " + name + " (none)";
        continue;
      }
      *err = source + ": no " + name;
      return false;
    }
    const uls_file_summary& f = summary->files[i];
    if (declared.lines[i] >= 0 && declared.lines[i] != lines[i]) {
      *err = f.name + ": " + with_thousands(static_cast<uint64_t>(lines[i])) +
             (lines[i] == 1 ? " line" : " lines") + ", but `counts` gives " +
             with_thousands(static_cast<uint64_t>(declared.lines[i])) +
             ": the file is cut short or not of this set";
      return false;
    }
    if (f.records == 0 && f.problems.count == 0 && !update) {
      *err = f.name + ": empty; a full import needs every file of the set";
      return false;
    }
    if (f.problems.count > f.records) {
      *err = f.name + ": most lines cannot be read (" +
             with_thousands(static_cast<uint64_t>(f.problems.count)) + " of " +
             with_thousands(static_cast<uint64_t>(f.problems.count +
                                                  f.records)) +
             " skipped): not the license file " + name;
      return false;
    }
  }
  if (!t->hd.empty() && t->licensed == 0) {
    *err = applications_message(summary->files[0].name);
    return false;
  }
  return true;
}

// Puts each license's AM and EN record beside it, dropping all but the last
// HD record of an identifier.
void join_tables(uls_tables* t, uls_import_summary* summary) {
  auto by_usi_last_first = [](const auto& a, const auto& b) {
    return a.usi != b.usi ? a.usi < b.usi : a.seq > b.seq;
  };
  std::sort(t->hd.begin(), t->hd.end(), by_usi_last_first);
  t->hd.erase(std::unique(t->hd.begin(), t->hd.end(),
                          [](const license& a, const license& b) {
                            return a.usi == b.usi;
                          }),
              t->hd.end());
  std::sort(t->am.begin(), t->am.end(), by_usi_last_first);
  std::sort(t->en.begin(), t->en.end(), [](const en_info& a, const en_info& b) {
    if (a.usi != b.usi) return a.usi < b.usi;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.seq > b.seq;
  });
  size_t ai = 0, ei = 0;
  for (license& l : t->hd) {
    while (ai < t->am.size() && t->am[ai].usi < l.usi) ++ai;
    while (ei < t->en.size() && t->en[ei].usi < l.usi) ++ei;
    if (ai < t->am.size() && t->am[ai].usi == l.usi) {
      l.am = static_cast<uint32_t>(ai);
    } else {
      ++summary->without_am;
    }
    if (ei < t->en.size() && t->en[ei].usi == l.usi) {
      l.en = static_cast<uint32_t>(ei);
    } else {
      ++summary->without_en;
    }
  }
  summary->licenses = static_cast<long>(t->hd.size());
}

// Whether license a is to be preferred to b for their call sign.
bool wins(const license& a, const license& b) {
  const bool aa = a.status == 'A', ba = b.status == 'A';
  if (aa != ba) return aa;
  if (a.granted != b.granted) return a.granted > b.granted;
  if (a.last_action != b.last_action) return a.last_action > b.last_action;
  return a.usi > b.usi;
}

// Orders zero-padded calls as memcmp does, in two loads; sorting a million
// licenses by call spends most of its time here.
int compare_calls(const char* a, const char* b) {
  static_assert(k_call_capacity == 10);
  if constexpr (std::endian::native != std::endian::little) {
    return std::memcmp(a, b, k_call_capacity);
  }
  uint64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  uint16_t u, v;
  std::memcpy(&u, a + 8, 2);
  std::memcpy(&v, b + 8, 2);
  if (u != v) return __builtin_bswap16(u) < __builtin_bswap16(v) ? -1 : 1;
  return 0;
}

// A call sign that a winning license names as its previous call.
struct replaced_call {
  char call[k_call_capacity];
  uint32_t by;  // index of the naming license in hd
};

struct selection {
  std::vector<uint32_t> winners;        // hd indices, ascending call
  std::vector<replaced_call> replaced;  // ascending call, one per call
};

void select_licenses(uls_tables* t, selection* sel) {
  std::sort(t->hd.begin(), t->hd.end(), [](const license& a, const license& b) {
    int c = compare_calls(a.call, b.call);
    return c != 0 ? c < 0 : wins(a, b);
  });
  for (size_t i = 0; i < t->hd.size(); ++i) {
    if (i == 0 || compare_calls(t->hd[i].call, t->hd[i - 1].call) != 0) {
      sel->winners.push_back(static_cast<uint32_t>(i));
    }
  }
  for (uint32_t w : sel->winners) {
    const license& l = t->hd[w];
    if (l.am == k_none) continue;
    const am_info& a = t->am[l.am];
    if (a.calls == k_none || t->calls[a.calls].previous_len == 0) continue;
    const am_calls& c = t->calls[a.calls];
    replaced_call r;
    std::memset(r.call, 0, sizeof(r.call));
    std::memcpy(r.call, c.previous_call, c.previous_len);
    if (compare_calls(r.call, l.call) == 0) continue;
    r.by = w;
    sel->replaced.push_back(r);
  }
  std::sort(sel->replaced.begin(), sel->replaced.end(),
            [t](const replaced_call& a, const replaced_call& b) {
              int c = compare_calls(a.call, b.call);
              return c != 0 ? c < 0 : wins(t->hd[a.by], t->hd[b.by]);
            });
  sel->replaced.erase(
      std::unique(sel->replaced.begin(), sel->replaced.end(),
                  [](const replaced_call& a, const replaced_call& b) {
                    return compare_calls(a.call, b.call) == 0;
                  }),
      sel->replaced.end());
}

// Whether a call's own license keeps its row against a type X row for it.
bool keeps_row(const license& own, const license& naming) {
  return own.status == 'A' || own.granted > naming.granted;
}

const char* status_words(char code) {
  switch (code) {
    case 'A':
      return "Active";
    case 'C':
      return "Cancelled";
    case 'E':
      return "Expired";
    case 'L':
      return "Pending Legal Status";
    case 'P':
      return "Parent Station Cancelled";
    case 'T':
      return "Terminated";
    case 'X':
      return "Term Pending";
    default:
      return nullptr;
  }
}

std::string_view call_of(const char (&call)[k_call_capacity]) {
  return std::string_view(call, strnlen(call, k_call_capacity));
}

// Storage for the texts of one row that are not in the tables.
struct row_scratch {
  char granted[8], effective[8], expires[8];
  char now_call[4 + k_call_capacity];
};

void license_row(const uls_tables& t, const license& l, row_scratch* s,
                 row_texts* row) {
  row->fill({});
  (*row)[c_call] = std::string_view(l.call, l.call_len);
  if (l.am != k_none) {
    const am_info& a = t.am[l.am];
    if (a.operator_class) (*row)[c_class] = {&a.operator_class, 1};
    if (a.previous_class) (*row)[c_previous_class] = {&a.previous_class, 1};
    if (a.calls != k_none) {
      const am_calls& c = t.calls[a.calls];
      (*row)[c_trustee] = {c.trustee, c.trustee_len};
      (*row)[c_previous_call] = {c.previous_call, c.previous_len};
    }
  }
  if (l.en != k_none) {
    const en_info& e = t.en[l.en];
    if (e.type) (*row)[c_type] = {&e.type, 1};
    const char* p = t.arena.at(e.packed);
    for (int i = 0; i < p_count; ++i) {
      size_t n = std::strlen(p);
      (*row)[k_en_columns[i]] = {p, n};
      p += n + 1;
    }
  }
  (*row)[c_granted] = {s->granted, format_date(l.granted, s->granted)};
  uint32_t effective = l.effective ? l.effective : l.last_action;
  (*row)[c_effective] = {s->effective, format_date(effective, s->effective)};
  (*row)[c_expires] = {s->expires, format_date(l.expires, s->expires)};
  if (const char* words = status_words(l.status)) {
    (*row)[c_status] = words;
  } else if (l.status) {
    (*row)[c_status] = {&l.status, 1};
  }
  if (l.service[0]) (*row)[c_service_code] = {l.service, 2};
}

void replaced_row(const uls_tables& t, const replaced_call& r, row_scratch* s,
                  row_texts* row) {
  row->fill({});
  const license& by = t.hd[r.by];
  (*row)[c_call] = call_of(r.call);
  (*row)[c_type] = "X";
  std::memcpy(s->now_call, "NOW ", 4);
  std::memcpy(s->now_call + 4, by.call, by.call_len);
  (*row)[c_last_name] = {s->now_call, 4u + by.call_len};
}

std::string date_text(uint32_t date) {
  char buf[8];
  return std::string(buf, format_date(date, buf));
}

uint32_t row_date(std::string_view text) {
  if (text.size() != 8) return 0;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v;
}

// The US data's meta entries: `source_key` names the files read (the full
// import's `source`; a daily set's `last_update`).
bool write_meta(callbook_writer* writer, const char* source_key,
                const std::string& source, uint32_t data_date,
                std::string* err) {
  return writer->set_meta(meta_key(k_source_uls, source_key), source, err) &&
         (data_date == 0 ||
          writer->set_meta(meta_key(k_source_uls, k_meta_data_date),
                           date_text(data_date), err)) &&
         writer->set_meta(meta_key(k_source_uls, k_meta_imported_at),
                          iso_time_now(), err);
}

bool full_import(const uls_import_options& options, progress_meter* progress,
                 uls_import_summary* summary, std::string* err) {
  callbook_writer writer;
  if (!writer.create(options.output, err)) return false;
  writer.set_source(k_source_uls);
  writer.set_allow_shrink(options.allow_shrink);
  uls_tables t;
  if (!read_tables(options.source, options.update, &t, summary, progress,
                   err)) {
    return false;
  }
  join_tables(&t, summary);
  if (t.hd.empty()) {
    *err = options.source + ": no usable license records";
    return false;
  }
  selection sel;
  select_licenses(&t, &sel);
  license_map licenses;  // closed before the writer finishes
  if (!licenses.open(writer.connection(), err)) return false;

  const uint64_t total = sel.winners.size() + sel.replaced.size();
  progress->begin("writing callbook", total, k_full_shares[3]);
  row_scratch scratch;
  row_texts row;
  size_t wi = 0, ri = 0;
  while (wi < sel.winners.size() || ri < sel.replaced.size()) {
    const license* own =
        wi < sel.winners.size() ? &t.hd[sel.winners[wi]] : nullptr;
    const replaced_call* rep =
        ri < sel.replaced.size() ? &sel.replaced[ri] : nullptr;
    int order = !own ? 1 : !rep ? -1 : compare_calls(own->call, rep->call);
    if (order == 0) {
      if (keeps_row(*own, t.hd[rep->by])) {
        rep = nullptr;
      } else {
        own = nullptr;
      }
      ++wi;
      ++ri;
    } else if (order < 0) {
      rep = nullptr;
      ++wi;
    } else {
      own = nullptr;
      ++ri;
    }
    if (own) {
      license_row(t, *own, &scratch, &row);
      if (!licenses.add(row[c_call], own->usi, err)) return false;
    } else {
      replaced_row(t, *rep, &scratch, &row);
      ++summary->replaced_rows;
    }
    if (!writer.add_row(row, err)) return false;
    ++summary->rows;
    progress->update(static_cast<uint64_t>(summary->rows),
                     static_cast<uint64_t>(summary->rows));
  }
  progress->end();
  if (!licenses.flush(err)) return false;
  licenses.close();
  if (!writer.keep_other_sources(&summary->kept, err)) return false;
  summary->data_date = t.counts_date ? t.counts_date : t.newest_date;
  if (!write_meta(&writer, k_meta_source,
                  to_cp437("US amateur license data: " + options.source),
                  summary->data_date, err)) {
    return false;
  }
  return writer.finish(err);
}

// The licensee's FRN of a license, "" without EN.
std::string_view frn_of(const uls_tables& t, const license& l) {
  if (l.en == k_none) return {};
  const char* p = t.arena.at(t.en[l.en].packed);
  for (int i = 0; i < p_frn; ++i) p += std::strlen(p) + 1;
  return p;
}

// Whether a daily set's winning license for a call replaces the row the
// callbook has for it.
bool replaces_row(const uls_tables& t, const license& l,
                  const callbook_row& row) {
  const std::string& type = row.texts[c_type];
  const bool active = l.status == 'A';
  if (type == "X") return active;
  const uint32_t granted = row_date(row.texts[c_granted]);
  const std::string_view frn = frn_of(t, l);
  // The same licensee's license, changed: the new state stands.
  if (!frn.empty() && frn == row.texts[c_frn] && l.granted >= granted) {
    return true;
  }
  const bool row_active = row.texts[c_status] == "Active";
  if (active != row_active) return active;
  if (l.granted != granted) return l.granted > granted;
  const uint32_t effective = l.effective ? l.effective : l.last_action;
  return effective >= row_date(row.texts[c_effective]);
}

// Whether a type X row for a call replaces the row the callbook has for it.
bool replaced_by_new_call(const uls_tables& t, const license& naming,
                          const callbook_row& row) {
  if (row.texts[c_type] == "X") return true;
  if (row.texts[c_status] == "Active") {
    // Active under the same FRN: the license itself moved to the new call.
    const std::string_view frn = frn_of(t, naming);
    return !frn.empty() && frn == row.texts[c_frn];
  }
  return row_date(row.texts[c_granted]) <= naming.granted;
}

bool update_import(const uls_import_options& options, progress_meter* progress,
                   uls_import_summary* summary, std::string* err) {
  const std::string& base =
      options.base.empty() ? options.output : options.base;
  callbook_writer writer;
  if (!writer.create_from(base, options.output, err)) return false;
  writer.set_source(k_source_uls);
  writer.set_allow_shrink(options.allow_shrink);
  uls_tables t;
  if (!read_tables(options.source, options.update, &t, summary, progress,
                   err)) {
    return false;
  }
  join_tables(&t, summary);
  long problems = 0;
  for (const uls_file_summary& f : summary->files) problems += f.problems.count;
  if (t.hd.empty() && problems > 0) {
    *err = options.source + ": no usable license records";
    return false;
  }
  license_map licenses;  // closed before the writer finishes
  if (!licenses.open(writer.connection(), err)) return false;
  summary->without_license_table = !licenses.existed();
  // A license of the daily set that now holds another call than the one
  // whose row it made takes that row with it: a full import would give the
  // old call no row from this license. (t.hd is in identifier order.)
  std::vector<std::string> moved_from;
  if (!licenses.each(
          [&](uint32_t usi, std::string_view row_call) {
            auto l = std::lower_bound(
                t.hd.begin(), t.hd.end(), usi,
                [](const license& a, uint32_t u) { return a.usi < u; });
            if (l != t.hd.end() && l->usi == usi &&
                row_call != std::string_view(l->call, l->call_len)) {
              moved_from.emplace_back(row_call);
            }
          },
          err)) {
    return false;
  }
  for (const std::string& old_call : moved_from) {
    if (!writer.delete_row(old_call, err) || !licenses.drop(old_call, err)) {
      return false;
    }
    ++summary->removed_rows;
  }
  bool found = false;

  selection sel;
  select_licenses(&t, &sel);

  progress->begin("applying changes", sel.winners.size(),
                  k_update_shares[3]);
  row_scratch scratch;
  row_texts row;
  callbook_row existing;
  uint64_t done = 0;
  for (uint32_t w : sel.winners) {
    license& l = t.hd[w];
    const std::string_view call(l.call, l.call_len);
    ++done;
    progress->update(done, done);
    if (!writer.find_row(call, &existing, &found, err)) return false;
    if (found) {
      // The row this license made takes its new state; another's row is
      // weighed against it.
      uint32_t maker = 0;
      if (!licenses.license_of(call, &maker, err)) return false;
      if (maker != l.usi && !replaces_row(t, l, existing)) {
        ++summary->kept_rows;
        continue;
      }
    }
    license_row(t, l, &scratch, &row);
    if (!writer.put_row(row, err) || !licenses.set(call, l.usi, err)) {
      return false;
    }
    l.written = true;
    ++summary->rows;
  }
  for (const replaced_call& r : sel.replaced) {
    const license& by = t.hd[r.by];
    if (!by.written) continue;
    if (!writer.find_row(call_of(r.call), &existing, &found, err)) {
      return false;
    }
    if (found && !replaced_by_new_call(t, by, existing)) continue;
    replaced_row(t, r, &scratch, &row);
    if (!writer.put_row(row, err) || !licenses.drop(call_of(r.call), err)) {
      return false;
    }
    ++summary->rows;
    ++summary->replaced_rows;
  }
  progress->end();
  uint32_t data_date = t.counts_date ? t.counts_date : t.newest_date;
  std::string old_date;
  if (!writer.get_meta(meta_key(k_source_uls, k_meta_data_date), &old_date,
                       err)) {
    return false;
  }
  data_date = std::max(data_date, row_date(old_date));
  summary->data_date = data_date;
  if (!write_meta(&writer, k_meta_last_update,
                  to_cp437("US amateur license changes: " + options.source),
                  data_date, err)) {
    return false;
  }
  licenses.close();
  return writer.finish(err);
}

}  // namespace

uint32_t parse_counts_date(std::string_view counts) {
  size_t nl = counts.find('\n');
  std::string_view line = counts.substr(0, nl);
  // Split the line into words of letters or digits, remembering separators.
  struct word {
    std::string_view text;
    char after;  // the byte after it, or 0
  };
  std::vector<word> words;
  size_t i = 0;
  auto alnum = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
  };
  while (i < line.size() && words.size() < 64) {
    if (!alnum(line[i])) {
      ++i;
      continue;
    }
    size_t b = i;
    while (i < line.size() && alnum(line[i])) ++i;
    words.push_back({line.substr(b, i - b), i < line.size() ? line[i] : '\0'});
  }
  auto number = [](std::string_view s, uint32_t* v) {
    if (s.empty() || s.size() > 4) return false;
    *v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      *v = *v * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
  };
  auto valid = [](uint32_t y, uint32_t m, uint32_t d) -> uint32_t {
    char text[16];
    std::snprintf(text, sizeof(text), "%02u/%02u/%04u", m % 100, d % 100,
                  y % 10000);
    return parse_uls_date(text);
  };
  static constexpr const char* k_months[] = {"jan", "feb", "mar", "apr",
                                             "may", "jun", "jul", "aug",
                                             "sep", "oct", "nov", "dec"};
  for (size_t k = 0; k < words.size(); ++k) {
    uint32_t a, b, c;
    if (k + 2 < words.size() && number(words[k].text, &a) &&
        number(words[k + 1].text, &b) && number(words[k + 2].text, &c)) {
      if (words[k].after == '/' && words[k + 1].after == '/' &&
          words[k + 2].text.size() == 4) {
        if (uint32_t d = valid(c, a, b)) return d;  // mm/dd/yyyy
      }
      if (words[k].after == '-' && words[k + 1].after == '-' &&
          words[k].text.size() == 4) {
        if (uint32_t d = valid(a, b, c)) return d;  // yyyy-mm-dd
      }
    }
    std::string_view w = words[k].text;
    if (w.size() < 3) continue;
    for (uint32_t m = 0; m < 12; ++m) {
      bool same = true;
      for (int j = 0; j < 3; ++j) {
        char ch = w[j];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (ch != k_months[m][j]) same = false;
      }
      if (!same) continue;
      // Month name, day, then the first four-digit year after it.
      uint32_t day;
      if (k + 1 >= words.size() || !number(words[k + 1].text, &day) ||
          words[k + 1].text.size() > 2) {
        break;
      }
      for (size_t y = k + 2; y < words.size(); ++y) {
        uint32_t year;
        if (words[y].text.size() == 4 && number(words[y].text, &year)) {
          if (uint32_t d = valid(year, m + 1, day)) return d;
          break;
        }
      }
      break;
    }
  }
  return 0;
}

bool import_uls(const uls_import_options& options, progress_meter* progress,
                uls_import_summary* summary, std::string* err) {
  const auto start = std::chrono::steady_clock::now();
  bool ok = false;
  try {
    ok = options.update ? update_import(options, progress, summary, err)
                        : full_import(options, progress, summary, err);
  } catch (const std::bad_alloc&) {
    // The writer has removed its new file on the way out.
    *err = options.source + ": out of memory while importing";
    ok = false;
  } catch (const std::length_error&) {
    *err = options.source + ": more text than one import can hold";
    ok = false;
  }
  progress->end();
  summary->seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  return ok;
}

}  // namespace kelpo::callbook
