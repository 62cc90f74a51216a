#include "callbook/uls_parser.h"

#include <algorithm>
#include <cstring>

namespace kelpo::callbook {
namespace {

constexpr uls_layout k_en{"EN", 30, 27};
constexpr uls_layout k_am{"AM", 18, 18};
constexpr uls_layout k_hd{"HD", 59, 44};

// What a field of fixed form may hold; text fields are not checked. The
// checks are the widths of the license database's own columns, so a record
// whose fields moved by one fails at least one of them in practice (a city
// where the state belongs, an FRN where the one-letter applicant type
// belongs).
enum class check : uint8_t {
  usi,   // 1 to 9 digits
  date,  // empty or a date's shape: digits and separators
  max1,
  max2,
  max3,
  max9,
  max10,
  max12,
};

struct field_check {
  int pos;
  check what;
};

constexpr field_check k_en_checks[] = {
    {2, check::usi},    {5, check::max10},  {6, check::max2},
    {7, check::max9},   {10, check::max1},  {12, check::max3},
    {13, check::max10}, {14, check::max10}, {18, check::max2},
    {19, check::max10}, {22, check::max3},  {23, check::max10},
    {24, check::max1},  {26, check::max1},  {27, check::date},
    {28, check::max1},  {29, check::max9},  {30, check::max10},
};
constexpr field_check k_am_checks[] = {
    {2, check::usi},    {5, check::max10}, {6, check::max1},
    {7, check::max1},   {8, check::max3},  {9, check::max10},
    {10, check::max1},  {11, check::max1}, {12, check::max1},
    {13, check::max1},  {14, check::max1}, {15, check::max12},
    {16, check::max10}, {17, check::max1},
};
// HD: the call, status, service code, dates and the long run of one-letter
// flags around the certifier's name.
constexpr field_check k_hd_checks[] = {
    {2, check::usi},   {5, check::max10}, {6, check::max1},  {7, check::max2},
    {8, check::date},  {9, check::date},  {10, check::date}, {11, check::max10},
    {12, check::max1}, {13, check::max1}, {14, check::max1}, {15, check::max1},
    {16, check::max1}, {17, check::max1}, {18, check::max1}, {19, check::max1},
    {20, check::max1}, {21, check::max1}, {22, check::max1}, {23, check::max1},
    {24, check::max1}, {25, check::max1}, {26, check::max1}, {27, check::max1},
    {28, check::max1}, {29, check::max1}, {30, check::max1}, {32, check::max1},
    {34, check::max3}, {36, check::max1}, {37, check::max1}, {38, check::max1},
    {39, check::max1}, {40, check::max1}, {41, check::max1}, {42, check::max1},
    {43, check::date}, {44, check::date}, {46, check::max1}, {47, check::max1},
    {48, check::max1}, {49, check::max1}, {50, check::max1}, {51, check::max1},
    {52, check::max1}, {53, check::max1}, {54, check::max1}, {55, check::max1},
    {56, check::max1}, {57, check::max1}, {58, check::max1}, {59, check::max1},
};

// Free-text fields, where a typed '|' can appear.
constexpr int k_en_texts[] = {8, 9, 11, 15, 16, 17, 20, 21, 25};
constexpr int k_am_texts[] = {18};
constexpr int k_hd_texts[] = {31, 33, 35};

struct file_rules {
  const field_check* checks;
  size_t check_count;
  const int* texts;
  size_t text_count;
};

file_rules rules_of(uls_file file) {
  switch (file) {
    case uls_file::en:
      return {k_en_checks, std::size(k_en_checks), k_en_texts,
              std::size(k_en_texts)};
    case uls_file::am:
      return {k_am_checks, std::size(k_am_checks), k_am_texts,
              std::size(k_am_texts)};
    case uls_file::hd:
      break;
  }
  return {k_hd_checks, std::size(k_hd_checks), k_hd_texts,
          std::size(k_hd_texts)};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

size_t limit_of(check what) {
  switch (what) {
    case check::max1:
      return 1;
    case check::max2:
      return 2;
    case check::max3:
      return 3;
    case check::max9:
      return 9;
    case check::max10:
      return 10;
    case check::max12:
      return 12;
    case check::usi:
    case check::date:
      break;
  }
  return 0;
}

bool passes(std::string_view raw, check what) {
  // Most fields are empty or short: trimming can only shorten a field, so a
  // short one passes a length check as it stands.
  if (what != check::usi && raw.size() <= limit_of(what)) return true;
  std::string_view v = trim_field(raw);
  switch (what) {
    case check::usi:
      if (v.empty() || v.size() > 9) return false;
      for (char c : v) {
        if (!is_digit(c)) return false;
      }
      return true;
    case check::date: {
      // A date's shape: digits and separators, as long as a date. A date
      // written another way (2024-11-04) is still in its place; only text
      // there means the fields moved. The importer stores a date that does
      // not read as empty and counts it.
      if (v.size() > 10) return false;
      for (char c : v) {
        if (!is_digit(c) && c != '/' && c != '-' && c != '.') return false;
      }
      return true;
    }
    case check::max1:
      return v.size() <= 1;
    case check::max2:
      return v.size() <= 2;
    case check::max3:
      return v.size() <= 3;
    case check::max9:
      return v.size() <= 9;
    case check::max10:
      return v.size() <= 10;
    case check::max12:
      return v.size() <= 12;
  }
  return false;
}

bool fits(const std::string_view* fields, int count, const file_rules& rules) {
  for (size_t i = 0; i < rules.check_count; ++i) {
    const field_check& c = rules.checks[i];
    std::string_view v =
        c.pos <= count ? fields[c.pos - 1] : std::string_view();
    if (!passes(v, c.what)) return false;
  }
  return true;
}

bool is_blank(char c) {
  return c == ' ' || (static_cast<unsigned char>(c) < 0x20) || c == 0x7F;
}

}  // namespace

const uls_layout& layout_of(uls_file file) {
  switch (file) {
    case uls_file::en:
      return k_en;
    case uls_file::am:
      return k_am;
    case uls_file::hd:
      break;
  }
  return k_hd;
}

const char* file_name_of(uls_file file) {
  switch (file) {
    case uls_file::en:
      return "EN.dat";
    case uls_file::am:
      return "AM.dat";
    case uls_file::hd:
      break;
  }
  return "HD.dat";
}

std::string_view trim_field(std::string_view text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && is_blank(text[b])) ++b;
  while (e > b && is_blank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

uls_scanner::uls_scanner(uls_file file, std::string_view data,
                         line_problems* problems)
    : file_(file),
      layout_(layout_of(file)),
      data_(data),
      width_(layout_of(file).fields),
      problems_(problems) {
  // A UTF-8 byte-order mark before the first record is no part of it.
  if (data_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  newlines_ = static_cast<long>(std::count(data_.begin(), data_.end(), '\n'));
}

uls_scanner::uls_scanner(uls_file file, byte_source* source,
                         line_problems* problems)
    : file_(file),
      layout_(layout_of(file)),
      width_(layout_of(file).fields),
      problems_(problems) {
  source_ = source;
  window_ = std::make_unique_for_overwrite<char[]>(k_scan_window);
  refill();
  if (data_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

void uls_scanner::refill() {
  if (source_ == nullptr || source_done_ ||
      data_.size() - pos_ >= k_scan_lookahead) {
    return;
  }
  char* w = window_.get();
  // What is left of the window, whole lines and the start of the next one,
  // moves to its front.
  const size_t keep = filled_ - pos_;
  std::memmove(w, w + pos_, keep);
  base_ += pos_;
  filled_ = keep;
  pos_ = 0;
  for (;;) {
    while (!source_done_ && filled_ < k_scan_window) {
      const long n = source_->read(w + filled_, k_scan_window - filled_,
                                   &error_);
      if (n <= 0) {
        source_done_ = true;
        break;
      }
      newlines_ += std::count(w + filled_, w + filled_ + n, '\n');
      filled_ += static_cast<size_t>(n);
    }
    size_t whole = filled_;
    if (!source_done_) {
      const void* last = memrchr(w, '\n', filled_);
      whole = last ? static_cast<const char*>(last) - w + 1 : 0;
    }
    if (whole > 0 || filled_ == 0) {
      data_ = std::string_view(w, whole);
      return;
    }
    // A window without a line end: a line far too long to be a record.
    // It is dropped up to its end, and counted.
    problems_->add(line_ + 1, "a line longer than " +
                                  std::to_string(k_scan_window) + " bytes");
    base_ += filled_;
    filled_ = 0;
    bool ended = false;
    while (!ended && !source_done_) {
      const long n = source_->read(w, k_scan_window, &error_);
      if (n <= 0) {
        source_done_ = true;
        break;
      }
      const void* nl = std::memchr(w, '\n', static_cast<size_t>(n));
      if (nl == nullptr) {
        base_ += static_cast<size_t>(n);
        continue;
      }
      // The rest after the line end stays for the next lines.
      const size_t cut = static_cast<const char*>(nl) - w + 1;
      newlines_ += std::count(w + cut, w + n, '\n') + 1;
      ++line_;
      base_ += cut;
      std::memmove(w, w + cut, static_cast<size_t>(n) - cut);
      filled_ = static_cast<size_t>(n) - cut;
      ended = true;
    }
    if (!ended) {
      ++line_;  // the long line ran to the end of the file
      data_ = std::string_view(w, 0);
      return;
    }
  }
}

bool uls_scanner::take_line(std::string_view* line, long* number,
                            bool may_move) {
  for (;;) {
    if (pos_ >= data_.size()) {
      // Blank lines may run past the window: between records it moves on.
      if (!may_move || source_ == nullptr || source_done_) return false;
      refill();
      if (pos_ >= data_.size()) return false;
      continue;
    }
    const char* start = data_.data() + pos_;
    size_t left = data_.size() - pos_;
    const void* nl = std::memchr(start, '\n', left);
    size_t len = nl ? static_cast<const char*>(nl) - start : left;
    pos_ += nl ? len + 1 : len;
    ++line_;
    // The line end is CR LF or LF; a record broken by CR CR LF leaves a
    // second CR at the end of its first part, dropped here too.
    while (len > 0 && start[len - 1] == '\r') --len;
    if (len == 0) continue;  // blank lines carry nothing
    *line = std::string_view(start, len);
    *number = line_;
    return true;
  }
}

bool uls_scanner::peek_line(std::string_view* line) {
  long number;
  if (!take_line(line, &number, false)) return false;
  // Blank lines before the next line are consumed; the line itself is not.
  pos_ = static_cast<size_t>(line->data() - data_.data());
  line_ = number - 1;
  return true;
}

bool uls_scanner::starts_record(std::string_view line) const {
  return line.size() >= 4 && line[0] == layout_.code[0] &&
         line[1] == layout_.code[1] && line[2] == '|' && is_digit(line[3]);
}

int uls_scanner::split(std::string_view text, uls_record* record) const {
  // Fields are short, so a plain scan beats a memchr call per field.
  int n = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* start = p;
  for (; p != end; ++p) {
    if (*p != '|') continue;
    if (n < k_max_uls_fields) {
      record->fields[n] =
          std::string_view(start, static_cast<size_t>(p - start));
    }
    ++n;
    start = p + 1;
  }
  if (n < k_max_uls_fields) {
    record->fields[n] =
        std::string_view(start, static_cast<size_t>(end - start));
  }
  ++n;
  record->count = n < k_max_uls_fields ? n : k_max_uls_fields;
  return n;
}

bool uls_scanner::repair(uls_record* record, int fields_in_text,
                         std::string* why) {
  const file_rules rules = rules_of(file_);
  if (fields_in_text < layout_.oldest_fields) {
    *why = std::to_string(fields_in_text) + " fields, too few for " +
           file_name_of(file_);
    return false;
  }
  if (fits(record->fields, record->count, rules)) return true;
  // One '|' too many inside a text field: try each text field joined with
  // the field after it, and take the join that puts the fixed fields back in
  // place. Of several, prefer the one whose two pieces both hold text and
  // whose '|' is set off by a blank, as a typed one usually is. A '|' with
  // an empty piece beside it is an extra empty field, and is dropped: a
  // separator never becomes text.
  int best = 0;
  int best_score = -1;
  std::string_view merged[k_max_uls_fields];
  const int count = record->count;
  if (fields_in_text - 1 >= layout_.oldest_fields &&
      fields_in_text <= k_max_uls_fields) {
    for (size_t t = 0; t < rules.text_count; ++t) {
      int k = rules.texts[t];  // fields k and k + 1 become field k
      if (k + 1 > count) break;
      for (int i = 0; i < k - 1; ++i) merged[i] = record->fields[i];
      std::string_view a = record->fields[k - 1];
      std::string_view b = record->fields[k];
      merged[k - 1] =
          std::string_view(a.data(), b.data() + b.size() - a.data());
      for (int i = k + 1; i < count; ++i) merged[i - 1] = record->fields[i];
      if (!fits(merged, count - 1, rules)) continue;
      int score =
          (trim_field(a).empty() ? 0 : 2) + (trim_field(b).empty() ? 0 : 2) +
          ((!a.empty() && a.back() == ' ') || (!b.empty() && b.front() == ' ')
               ? 1
               : 0);
      // On a tie of two pieces of text, the later field; where a piece is
      // empty, the earlier, the first place an extra empty field can be.
      if (score > best_score || (score == best_score && score >= 4)) {
        best = k;
        best_score = score;
      }
    }
  }
  if (best_score < 0) {
    *why = "fields out of place (" + std::to_string(fields_in_text) +
           " fields; a '|' inside a field?)";
    return false;
  }
  std::string_view a = record->fields[best - 1];
  std::string_view b = record->fields[best];
  record->fields[best - 1] =
      std::string_view(a.data(), b.data() + b.size() - a.data());
  for (int i = best + 1; i < count; ++i) {
    record->fields[i - 1] = record->fields[i];
  }
  record->count = count - 1;
  // With an empty piece the '|' was one separator too many (an extra empty
  // field), not text typed into a field: the field is the other piece.
  if (trim_field(a).empty()) {
    record->fields[best - 1] = b;
  } else if (trim_field(b).empty()) {
    record->fields[best - 1] = a;
  }
  return true;
}

bool uls_scanner::next(uls_record* record) {
  std::string_view line;
  long number;
  // The window moves only here, between records, where no view into it is
  // held.
  for (refill(); take_line(&line, &number, true); refill()) {
    if (!starts_record(line)) {
      problems_->add(number, std::string("does not begin with \"") +
                                 layout_.code + "|\" and an identifier");
      continue;
    }
    // Gather the lines that continue this record.
    int fields = split(line, record);
    long first_piece = 0;  // line number of the first continuation
    long pieces = 0;
    std::string_view next_line;
    while (peek_line(&next_line) && !starts_record(next_line)) {
      int more = 0;
      for (char c : next_line) more += c == '|';
      if (fields + more > width_) break;  // not a piece of this record
      if (pieces == 0) joined_.assign(line);
      joined_.push_back(' ');
      joined_.append(next_line);
      fields += more;
      long piece_number = 0;
      take_line(&next_line, &piece_number, false);
      if (pieces++ == 0) first_piece = piece_number;
    }
    const bool joined = pieces > 0;
    int in_text = joined ? split(joined_, record) : fields;
    record->line = number;
    if (!repair(record, in_text, &why_)) {
      // Stray lines glued to a whole record spoil it; the record alone may
      // still be good, and then only the stray lines are bad.
      if (!joined) {
        problems_->add(number, why_);
        continue;
      }
      std::string whole_why = why_;
      in_text = split(line, record);
      if (!repair(record, in_text, &why_)) {
        problems_->add(number, whole_why);
        continue;
      }
      for (long i = 0; i < pieces; ++i) {
        problems_->add(first_piece + i, std::string("does not begin with \"") +
                                            layout_.code +
                                            "|\" and an identifier");
      }
      return true;
    }
    // A file of a newer layout has more fields; learn its width from its
    // well-formed records so that broken ones can still be joined.
    if (!joined && in_text == record->count && in_text > width_ &&
        in_text <= k_max_uls_fields) {
      width_ = in_text;
    }
    return true;
  }
  return false;
}

uint32_t parse_uls_date(std::string_view text) {
  text = trim_field(text);
  uint32_t part[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  int p = 0;
  for (char c : text) {
    if (c == '/') {
      if (++p > 2) return 0;
    } else if (is_digit(c)) {
      if (++digits[p] > 4) return 0;
      part[p] = part[p] * 10 + static_cast<uint32_t>(c - '0');
    } else {
      return 0;
    }
  }
  if (p != 2 || digits[0] < 1 || digits[0] > 2 || digits[1] < 1 ||
      digits[1] > 2 || digits[2] != 4) {
    return 0;
  }
  uint32_t month = part[0], day = part[1], year = part[2];
  static constexpr uint32_t k_days[] = {31, 29, 31, 30, 31, 30,
                                        31, 31, 30, 31, 30, 31};
  if (year < 1900 || month < 1 || month > 12 || day < 1 ||
      day > k_days[month - 1]) {
    return 0;
  }
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return 0;
  return year * 10000 + month * 100 + day;
}

size_t format_date(uint32_t date, char out[8]) {
  if (date == 0 || date > 99999999) return 0;
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<char>('0' + date % 10);
    date /= 10;
  }
  return 8;
}

size_t take_call_sign(std::string_view text, char out[k_call_capacity]) {
  text = trim_field(text);
  if (text.empty() || text.size() > k_call_capacity) return 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= 'A' && c <= 'Z') || is_digit(c) || c == '/')) return 0;
    out[i] = c;
  }
  return text.size();
}

}  // namespace kelpo::callbook
