// generate_uls: writes a synthetic set of the public US amateur license files
// (EN.dat, AM.dat, HD.dat and `counts`) of any size, for the benchmarks.
// The same seed and size always give the same bytes, and a smaller set is a
// prefix of a larger one with the same seed: license i depends only on the
// licenses before it. Names, towns and streets are invented.
//
// Beside the license files it writes the inputs of the other benchmarks:
//   directory.tsv  CALL<TAB>note lines for kelpo-directory (--directory N)
//   keys.txt       query keys as callers type them (--keys N): calls of
//                  every status, replaced calls, portable and foreign forms,
//                  lower case, and calls that are not in the set
//   summary.txt    key=value lines: counts, and the call sign of the turn
//                  record (a full active individual, in the directory)
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Random numbers: splitmix64, fast and fully determined by the seed.

struct rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // A value in [0, n).
  uint32_t below(uint32_t n) {
    return static_cast<uint32_t>(((next() >> 32) * n) >> 32);
  }
  // True with probability per_million / 1e6.
  bool chance(uint32_t per_million) { return below(1000000) < per_million; }
  template <size_t n>
  const char* pick(const char* const (&list)[n]) {
    return list[below(n)];
  }
};

// ---------------------------------------------------------------------------
// Dates as days since 1970-01-01 (proleptic Gregorian).

int64_t days_from_civil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct civil {
  int y;
  unsigned m, d;
};

civil civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int y = static_cast<int>(yoe) + static_cast<int>(era) * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// The same day `years` later; 29 February becomes 28 February.
int64_t add_years(int64_t day, int years) {
  civil c = civil_from_days(day);
  if (c.m == 2 && c.d == 29) c.d = 28;
  return days_from_civil(c.y + years, c.m, c.d);
}

// The date the set claims to be exported on.
const int64_t k_data_day = days_from_civil(2025, 5, 4);

// ---------------------------------------------------------------------------
// An output buffer per file, written out in large blocks.

class out_file {
 public:
  out_file() = default;
  out_file(const out_file&) = delete;
  out_file& operator=(const out_file&) = delete;
  ~out_file() { close(nullptr); }

  bool open(const std::string& path, std::string* err) {
    path_ = path;
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_) {
      *err = path + ": " + std::strerror(errno);
      return false;
    }
    buf_.reserve(k_block + 4096);
    return true;
  }
  bool close(std::string* err) {
    if (!f_) return true;
    bool ok = flush() && std::fclose(f_) == 0 && !failed_;
    f_ = nullptr;
    if (!ok && err) *err = path_ + ": write failed: " + std::strerror(errno);
    return ok;
  }

  void put(std::string_view s) { buf_.append(s); }
  void put(char c) { buf_.push_back(c); }
  void field(std::string_view s) {
    buf_.push_back('|');
    buf_.append(s);
  }
  void empty_fields(int n) { buf_.append(static_cast<size_t>(n), '|'); }
  void number(uint64_t v) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n) buf_.push_back(tmp[--n]);
  }
  // `v` in exactly `width` digits with leading zeros.
  void padded(uint64_t v, int width) {
    char tmp[24];
    for (int i = width - 1; i >= 0; --i) {
      tmp[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    buf_.append(tmp, static_cast<size_t>(width));
  }
  void date(int64_t day) {
    civil c = civil_from_days(day);
    padded(c.m, 2);
    buf_.push_back('/');
    padded(c.d, 2);
    buf_.push_back('/');
    padded(static_cast<uint64_t>(c.y), 4);
  }
  void end_line() {
    buf_.append("\r\n");
    if (buf_.size() >= k_block) flush();
  }

 private:
  static constexpr size_t k_block = 1 << 20;
  bool flush() {
    if (!buf_.empty() &&
        std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) {
      failed_ = true;
    }
    buf_.clear();
    return !failed_;
  }
  std::FILE* f_ = nullptr;
  std::string path_;
  std::string buf_;
  bool failed_ = false;
};

// The record the turn benchmarks look up: a full active individual.
constexpr std::string_view k_turn_call = "WT4URN";
constexpr std::string_view k_turn_previous = "KD4OLD";

// ---------------------------------------------------------------------------
// Call signs in the US formats. Each format's space is walked in a scrambled
// but fixed order, so every call sign is handed out once.

const char k_letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Two-letter prefixes: K, N and W with any second letter, and AA to AL.
constexpr uint32_t k_two_letter_prefixes = 26 * 3 + 12;

void two_letter_prefix(uint32_t i, char* out) {
  if (i < 78) {
    out[0] = "KNW"[i / 26];
    out[1] = k_letters[i % 26];
  } else {
    out[0] = 'A';
    out[1] = k_letters[i - 78];
  }
}

enum call_format { f1x2, f2x1, f2x2, f1x3, f2x3, k_formats };

struct format_info {
  uint64_t space;
  uint32_t weight;  // parts per thousand of the call signs handed out
  char group;       // the AM group code of the format
};

constexpr format_info k_format_info[k_formats] = {
    {3ULL * 10 * 26 * 26, 10, 'A'},
    {uint64_t{k_two_letter_prefixes} * 10 * 26, 10, 'A'},
    {uint64_t{k_two_letter_prefixes} * 10 * 26 * 26, 80, 'B'},
    {3ULL * 10 * 26 * 26 * 26, 150, 'C'},
    {uint64_t{k_two_letter_prefixes} * 10 * 26 * 26 * 26, 750, 'D'},
};

uint64_t gcd(uint64_t a, uint64_t b) {
  while (b) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

struct call_sign {
  char text[8] = {};
  uint8_t length = 0;
  char group = 'D';
  uint8_t district = 0;  // the digit
  std::string_view view() const { return {text, length}; }
};

class call_allocator {
 public:
  call_allocator() {
    for (int f = 0; f < k_formats; ++f) {
      uint64_t m = k_format_info[f].space;
      uint64_t a = 2654435761ULL % m;
      while (gcd(a, m) != 1) ++a;
      step_[f] = a;
      offset_[f] = (m * 7) / 13;
    }
  }

  // A call sign that was never handed out, drawn in the format mix.
  call_sign next(rng* r) {
    uint32_t roll = r->below(1000);
    int f = 0;
    for (uint32_t acc = 0; f < k_formats - 1; ++f) {
      acc += k_format_info[f].weight;
      if (roll < acc) break;
    }
    // A format that has run out hands over to the longest one. main()
    // keeps the set small enough for that one never to run out.
    if (used_[f] >= k_format_info[f].space) f = f2x3;
    uint64_t m = k_format_info[f].space;
    uint64_t index = (used_[f]++ * step_[f] % m + offset_[f]) % m;
    call_sign c = decode(static_cast<call_format>(f), index);
    // The turn record's calls are fixed; never hand them out again.
    if (c.view() == k_turn_call || c.view() == k_turn_previous) return next(r);
    return c;
  }

  static call_sign decode(call_format f, uint64_t index) {
    call_sign c;
    char* p = c.text;
    auto letters = [&](int n) {
      char tmp[3];
      for (int i = n - 1; i >= 0; --i) {
        tmp[i] = k_letters[index % 26];
        index /= 26;
      }
      for (int i = 0; i < n; ++i) *p++ = tmp[i];
    };
    uint32_t prefix;
    if (f == f1x2 || f == f1x3) {
      prefix = static_cast<uint32_t>(index % 3);
      index /= 3;
      *p++ = "KNW"[prefix];
    } else {
      prefix = static_cast<uint32_t>(index % k_two_letter_prefixes);
      index /= k_two_letter_prefixes;
      two_letter_prefix(prefix, p);
      p += 2;
    }
    c.district = static_cast<uint8_t>(index % 10);
    index /= 10;
    *p++ = static_cast<char>('0' + c.district);
    letters(f == f2x1 ? 1 : (f == f1x2 || f == f2x2) ? 2 : 3);
    c.length = static_cast<uint8_t>(p - c.text);
    c.group = k_format_info[f].group;
    // The 2x2 calls with an A prefix belong to the first group.
    if (f == f2x2 && c.text[0] == 'A') c.group = 'A';
    return c;
  }

 private:
  uint64_t used_[k_formats] = {};
  uint64_t step_[k_formats] = {};
  uint64_t offset_[k_formats] = {};
};

// ---------------------------------------------------------------------------
// Invented names and places.

const char* const k_first_names[] = {
    "James",     "Mary",      "Robert",   "Patricia",  "John",      "Jennifer",
    "Michael",   "Linda",     "David",    "Elizabeth", "William",   "Barbara",
    "Richard",   "Susan",     "Joseph",   "Jessica",   "Thomas",    "Sarah",
    "Charles",   "Karen",     "Daniel",   "Nancy",     "Matthew",   "Lisa",
    "Anthony",   "Betty",     "Mark",     "Margaret",  "Donald",    "Sandra",
    "Steven",    "Ashley",    "Paul",     "Kimberly",  "Andrew",    "Emily",
    "Joshua",    "Donna",     "Kenneth",  "Michelle",  "Kevin",     "Carol",
    "Brian",     "Amanda",    "George",   "Dorothy",   "Timothy",   "Melissa",
    "Ronald",    "Deborah",   "Edward",   "Stephanie", "Jason",     "Rebecca",
    "Jeffrey",   "Sharon",    "Ryan",     "Laura",     "Jacob",     "Cynthia",
    "Gary",      "Kathleen",  "Nicholas", "Amy",       "Eric",      "Angela",
    "Jonathan",  "Shirley",   "Stephen",  "Anna",      "Larry",     "Brenda",
    "Justin",    "Pamela",    "Scott",    "Emma",      "Brandon",   "Nicole",
    "Benjamin",  "Helen",     "Samuel",   "Samantha",  "Gregory",   "Katherine",
    "Alexander", "Christine", "Frank",    "Debra",     "Patrick",   "Rachel",
    "Raymond",   "Carolyn",   "Jack",     "Janet",     "Dennis",    "Catherine",
    "Jerry",     "Maria",     "Tyler",    "Heather",   "Aaron",     "Diane",
    "Alden",     "Imogen",    "Percival", "Rosalind",  "Cornelius", "Winifred",
    "Ezekiel",   "Dalia",     "Orrin",    "Ines",
};

const char* const k_name_heads[] = {
    "Ash",  "Bram",  "Cal",   "Dun", "El",   "Fen",  "Gar",  "Hal",
    "Ing",  "Kes",   "Lark",  "Mar", "Nor",  "Oak",  "Pem",  "Quill",
    "Rad",  "Sel",   "Thorn", "Ul",  "Vel",  "Wren", "Yar",  "Zel",
    "Bir",  "Cress", "Dal",   "Eld", "Fair", "Glen", "Hart", "Kett",
    "Lind", "Mel",   "Pen",   "Red", "Sut",  "Tam",  "Whit", "Wex",
};
const char* const k_name_tails[] = {
    "bury", "ford", "grove", "ham",   "ley",   "more",  "ridge", "son",
    "ton",  "well", "wick",  "worth", "dale",  "field", "gate",  "hurst",
    "land", "mere", "stead", "by",    "combe", "erton", "ing",   "shaw",
};
const char* const k_place_tails[] = {
    "ton",       "ville",  " Falls",    " Springs", "burg",    "port",
    " Junction", " Ridge", " Crossing", "field",    " Hollow", " Center",
    " Heights",  " Bend",  " Flats",    " Gap",     "wood",    " Harbor",
};
const char* const k_street_names[] = {
    "Oak",      "Maple",   "Cedar",  "Pine",     "Elm",       "Larkspur",
    "Juniper",  "Birch",   "Willow", "Hickory",  "Sagebrush", "Quarry",
    "Mill",     "Church",  "Ridge",  "Lake",     "Hill",      "Spring",
    "Meadow",   "Orchard", "Ferry",  "Canyon",   "Mesa",      "Prairie",
    "Tamarind", "Wren",    "Heron",  "Sycamore", "Chestnut",  "Walnut",
    "Park",     "Main",    "High",   "Market",   "River",
};
const char* const k_street_types[] = {"St",  "Ave",  "Rd",   "Ln", "Dr",
                                      "Ct",  "Way",  "Blvd", "Pl", "Cir",
                                      "Trl", "Loop", "Pkwy", "Row"};
const char* const k_suffixes[] = {"Jr", "Sr", "II", "III", "IV", "Jr."};
const char* const k_club_kinds[] = {
    "Amateur Radio Club",
    "Amateur Radio Society",
    "Radio Club",
    "Repeater Association",
    "ARC",
    "Amateur Radio Association",
    "DX Association",
    "Contest Club",
    "Emergency Radio Group",
};

struct state_info {
  const char* code;
  uint16_t zip_low, zip_high;  // first three digits of its ZIP codes
  uint16_t weight;
};

const state_info k_states[] = {
    {"CA", 900, 961, 110}, {"TX", 750, 799, 75}, {"FL", 320, 349, 65},
    {"NY", 100, 149, 45},  {"PA", 150, 196, 40}, {"OH", 430, 458, 35},
    {"IL", 600, 629, 30},  {"MI", 480, 499, 30}, {"NC", 270, 289, 32},
    {"GA", 300, 319, 28},  {"WA", 980, 994, 35}, {"VA", 201, 246, 30},
    {"AZ", 850, 865, 28},  {"CO", 800, 816, 25}, {"TN", 370, 385, 22},
    {"IN", 460, 479, 20},  {"MO", 630, 658, 20}, {"OR", 970, 979, 20},
    {"MA", 10, 27, 18},    {"NJ", 70, 89, 18},   {"WI", 530, 549, 18},
    {"MN", 550, 567, 18},  {"SC", 290, 299, 15}, {"AL", 350, 369, 14},
    {"KY", 400, 427, 13},  {"LA", 700, 714, 11}, {"OK", 730, 749, 12},
    {"MD", 206, 219, 14},  {"UT", 840, 847, 11}, {"CT", 60, 69, 9},
    {"IA", 500, 528, 9},   {"NV", 889, 898, 10}, {"AR", 716, 729, 8},
    {"KS", 660, 679, 8},   {"NM", 870, 884, 8},  {"MS", 386, 397, 6},
    {"ID", 832, 838, 7},   {"NE", 680, 693, 5},  {"NH", 30, 38, 6},
    {"ME", 39, 49, 6},     {"WV", 247, 268, 5},  {"MT", 590, 599, 5},
    {"HI", 967, 968, 4},   {"VT", 50, 59, 3},    {"DE", 197, 199, 3},
    {"RI", 28, 29, 3},     {"SD", 570, 577, 3},  {"ND", 580, 588, 2},
    {"AK", 995, 999, 3},   {"WY", 820, 831, 2},  {"PR", 6, 9, 2},
    {"DC", 200, 205, 1},   {"GU", 969, 969, 1},  {"VI", 8, 8, 1},
};

const uint32_t k_state_weight_total = [] {
  uint32_t t = 0;
  for (const state_info& s : k_states) t += s.weight;
  return t;
}();

const state_info& pick_state(rng* r) {
  uint32_t roll = r->below(k_state_weight_total);
  for (const state_info& s : k_states) {
    if (roll < s.weight) return s;
    roll -= s.weight;
  }
  return k_states[0];
}

std::string invented_surname(rng* r) {
  std::string s = r->pick(k_name_heads);
  s += r->pick(k_name_tails);
  if (r->chance(15000)) {
    s += '-';
    s += r->pick(k_name_heads);
    s += r->pick(k_name_tails);
  }
  if (s.size() > 20) s.resize(20);
  return s;
}

std::string invented_place(rng* r) {
  std::string s = r->pick(k_name_heads);
  s += r->pick(k_place_tails);
  if (s.size() > 20) s.resize(20);
  return s;
}

void upper_ascii(std::string* s) {
  for (char& c : *s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

void lower_ascii(std::string* s) {
  for (char& c : *s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// ---------------------------------------------------------------------------
// One license.

enum class holder { individual, club, military, races };

struct license {
  uint64_t usi = 0;
  call_sign call;
  holder kind = holder::individual;
  char status = 'A';
  bool vanity = false;
  char op_class = 0;        // 0: none (stations)
  char previous_class = 0;  // 0: none
  call_sign previous;       // length 0: none
  bool systematic = false;  // the previous call was changed by the system
  int64_t granted = 0, expires = 0, cancelled = 0, last_action = 0;
  std::string first, middle, last, suffix, entity;
  std::string street, city, zip, po_box, attention, email;
  const char* state = "CA";
  std::string trustee_call, trustee_name;
  uint64_t frn = 0;
  bool broken_line = false;  // the street holds a line break (CR CR LF)
  bool no_am = false;        // an inconsistent set: no AM row
};

struct person {
  std::string call;
  std::string name;  // "First M Last"
};

struct counters {
  uint64_t licenses = 0, individuals = 0, clubs = 0, military = 0, races = 0;
  uint64_t active = 0, expired = 0, cancelled = 0, terminated = 0;
  uint64_t vanity = 0, previous_calls = 0, reissued = 0;
};

char pick_class(rng* r) {
  // Roughly the mix of a current license set.
  uint32_t roll = r->below(1000);
  if (roll < 500) return 'T';
  if (roll < 720) return 'G';
  if (roll < 935) return 'E';
  if (roll < 975) return 'A';
  if (roll < 990) return 'N';
  return 'P';
}

class generator {
 public:
  explicit generator(uint64_t seed) : r_{seed} {}

  // Fills `out` with license number `i`; a reissued call sign gives two
  // licenses (the old holder's, then the new one's), so this may fill two.
  int make(uint64_t i, license out[2]) {
    if (i == 0) {
      make_turn_record(&out[0]);
      return 1;
    }
    if (r_.chance(30000) && recent_.size() > 16) {
      // A call sign that was held before: the old holder's license ended,
      // and a new holder got the call as a vanity call.
      call_sign c = calls_.next(&r_);
      make_one(&out[0], c);
      out[0].status = r_.chance(600000) ? 'C' : 'E';
      set_dates(&out[0]);
      make_one(&out[1], c);
      out[1].kind = holder::individual;
      out[1].status = 'A';
      out[1].vanity = true;
      out[1].previous = calls_.next(&r_);
      set_dates(&out[1]);
      fill_individual(&out[1]);
      return 2;
    }
    make_one(&out[0], calls_.next(&r_));
    return 1;
  }

  std::vector<std::string> previous_calls;  // every replaced call, in order
  call_allocator& allocator() { return calls_; }
  rng& random() { return r_; }

 private:
  uint64_t next_usi() {
    usi_ += 1 + r_.below(3);
    return usi_;
  }

  void make_turn_record(license* l) {
    *l = license{};
    l->usi = next_usi();
    const char* text = "WT4URN";
    std::memcpy(l->call.text, text, 6);
    l->call.length = 6;
    l->call.group = 'D';
    l->call.district = 4;
    l->kind = holder::individual;
    l->status = 'A';
    l->vanity = true;
    l->op_class = 'E';
    l->previous_class = 'G';
    std::memcpy(l->previous.text, k_turn_previous.data(),
                k_turn_previous.size());
    l->previous.length = static_cast<uint8_t>(k_turn_previous.size());
    l->granted = days_from_civil(2021, 3, 17);
    l->expires = add_years(l->granted, 10);
    l->last_action = l->granted;
    l->first = "Harriet";
    l->middle = "Q";
    l->last = "Pemberton-Lindqvist";
    l->suffix = "Jr";
    l->street = "4417 Old Mill Row";
    l->city = "Saltmarsh Crossing";
    l->state = "NC";
    l->zip = "287991234";
    l->email = "harriet.pemberton@example.invalid";
    l->frn = 99000001;
    recent_.push_back({"WT4URN", "Harriet Q Pemberton-Lindqvist"});
  }

  void make_one(license* l, call_sign c) {
    *l = license{};
    l->usi = next_usi();
    l->call = c;
    l->frn = 1000000 + r_.below(40000000);
    uint32_t roll = r_.below(10000);
    l->kind = roll < 230   ? holder::club
              : roll < 240 ? holder::military
              : roll < 270 ? holder::races
                           : holder::individual;
    roll = r_.below(1000);
    l->status = roll < 600 ? 'A' : roll < 740 ? 'E' : roll < 975 ? 'C' : 'T';
    l->vanity = r_.chance(l->kind == holder::individual ? 110000 : 300000);
    if (l->vanity && r_.chance(800000)) {
      l->previous = calls_.next(&r_);
    } else if (!l->vanity && l->kind == holder::individual &&
               r_.chance(90000)) {
      // A systematic change, as after an upgrade to a shorter call.
      l->previous = calls_.next(&r_);
      l->systematic = true;
    }
    set_dates(l);
    if (l->kind == holder::individual) {
      fill_individual(l);
    } else {
      fill_station(l);
    }
    l->broken_line = r_.chance(4);
    l->no_am = r_.chance(10);
  }

  void set_dates(license* l) {
    const int64_t ten_years = add_years(k_data_day, -10);
    switch (l->status) {
      case 'A':
        l->granted =
            ten_years + 1 +
            r_.below(static_cast<uint32_t>(k_data_day - ten_years - 1));
        l->expires = add_years(l->granted, 10);
        break;
      case 'E':
        // Expired within the two years of grace.
        l->expires = k_data_day - 1 - r_.below(730);
        l->granted = add_years(l->expires, -10);
        break;
      case 'T':
        l->expires = k_data_day - 731 - r_.below(1500);
        l->granted = add_years(l->expires, -10);
        break;
      default: {  // cancelled
        int64_t first = days_from_civil(1995, 1, 1);
        l->granted =
            first + r_.below(static_cast<uint32_t>(k_data_day - 60 - first));
        l->expires = add_years(l->granted, 10);
        int64_t end = std::min(l->expires, k_data_day) - 1;
        l->cancelled = l->granted + 30 +
                       r_.below(static_cast<uint32_t>(
                           std::max<int64_t>(end - l->granted - 30, 1)));
        break;
      }
    }
    l->last_action = l->cancelled ? l->cancelled : l->granted;
    if (l->status == 'E') l->last_action = l->expires + 2;
  }

  void fill_address(license* l) {
    const state_info& s = pick_state(&r_);
    l->state = s.code;
    char zip[16];
    unsigned z3 = s.zip_low + r_.below(s.zip_high - s.zip_low + 1u);
    if (r_.chance(250000)) {
      std::snprintf(zip, sizeof zip, "%03u%02u%04u", z3, r_.below(100),
                    r_.below(10000));
    } else {
      std::snprintf(zip, sizeof zip, "%03u%02u", z3, r_.below(100));
    }
    l->zip = zip;
    l->city = invented_place(&r_);
    if (r_.chance(30000)) {
      l->po_box = std::to_string(1 + r_.below(9999));
    } else {
      l->street = std::to_string(1 + r_.below(r_.chance(500000) ? 999 : 29999));
      l->street += ' ';
      l->street += r_.pick(k_street_names);
      l->street += ' ';
      l->street += r_.pick(k_street_types);
      if (r_.chance(80000)) {
        l->street += r_.chance(500000) ? " Apt " : " Unit ";
        l->street += std::to_string(1 + r_.below(400));
      }
    }
  }

  void fill_individual(license* l) {
    l->kind = holder::individual;
    l->op_class = pick_class(&r_);
    if (r_.chance(250000)) l->previous_class = l->op_class == 'E' ? 'A' : 'T';
    l->first = r_.pick(k_first_names);
    if (r_.chance(600000)) l->middle = std::string(1, k_letters[r_.below(26)]);
    l->last = invented_surname(&r_);
    if (r_.chance(30000)) l->suffix = r_.pick(k_suffixes);
    // A few names carry a nickname in quotes or a Latin-1 letter.
    if (r_.chance(500)) l->first = "Theodore \"Ted\"";
    if (r_.chance(2000)) l->last = "Mu\xf1oz";
    if (r_.chance(2000))
      l->first =
          "Ren\xe9"
          "e";
    fill_address(l);
    bool old = l->granted < days_from_civil(2005, 1, 1);
    if (!old && r_.chance(350000)) {
      l->email = l->first.substr(0, 12) + "." + l->last.substr(0, 12);
      l->email += std::to_string(r_.below(100));
      l->email += "@example.invalid";
      lower_ascii(&l->email);
      for (char& c : l->email) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '"' || c == ' ')
          c = 'x';
      }
    }
    if (old) {
      // Older records were filed in capitals.
      upper_ascii(&l->first);
      upper_ascii(&l->last);
      upper_ascii(&l->street);
      upper_ascii(&l->city);
    }
    if (l->status == 'A' && recent_.size() < 4096) {
      recent_.push_back({std::string(l->call.view()),
                         l->first + (l->middle.empty() ? "" : " " + l->middle) +
                             " " + l->last});
    } else if (l->status == 'A') {
      person& p = recent_[r_.below(4096)];
      p.call = std::string(l->call.view());
      p.name = l->first + " " + l->last;
    }
  }

  void fill_station(license* l) {
    fill_address(l);
    std::string place = l->city;
    switch (l->kind) {
      case holder::club:
        l->entity =
            r_.chance(300000) ? invented_surname(&r_) + " Valley" : place;
        l->entity += ' ';
        l->entity += r_.pick(k_club_kinds);
        break;
      case holder::military:
        l->entity =
            "Camp " + invented_surname(&r_) + " Recreation Radio Station";
        break;
      default:
        l->entity = invented_surname(&r_) + " County RACES";
        break;
    }
    if (recent_.empty())
      recent_.push_back({"WT4URN", "Harriet Q Pemberton-Lindqvist"});
    const person& t = recent_[r_.below(static_cast<uint32_t>(recent_.size()))];
    l->trustee_call = t.call;
    l->trustee_name = t.name;
    if (r_.chance(600000)) {
      l->attention = "Attn " + t.name;
      if (l->attention.size() > 35) l->attention.resize(35);
    }
  }

  rng r_;
  call_allocator calls_;
  uint64_t usi_ = 100000;
  std::vector<person> recent_;
};

// ---------------------------------------------------------------------------
// Writing the rows.

void write_en(out_file& f, const license& l) {
  f.put("EN|");
  f.number(l.usi);
  f.empty_fields(2);
  f.field(l.call.view());
  f.field("L");
  f.put("|L");
  f.padded(l.frn % 100000000, 8);
  f.put('|');
  if (l.kind == holder::individual) {
    f.put(l.last);
    f.put(", ");
    f.put(l.first);
    if (!l.middle.empty()) {
      f.put(' ');
      f.put(l.middle);
    }
    if (!l.suffix.empty()) {
      f.put(' ');
      f.put(l.suffix);
    }
    f.field(l.first);
    f.field(l.middle);
    f.field(l.last);
    f.field(l.suffix);
  } else {
    f.put(l.entity);
    f.empty_fields(4);
  }
  f.empty_fields(2);  // phone, fax
  f.field(l.email);
  if (l.broken_line && !l.street.empty()) {
    // A line break typed into the street: CR CR LF inside the record.
    f.field(l.street);
    f.put("\r\r\nRear Entrance");
  } else {
    f.field(l.street);
  }
  f.field(l.city);
  f.field(l.state);
  f.field(l.zip);
  f.field(l.po_box);
  f.field(l.attention);
  f.field("000");
  f.put('|');
  f.padded(l.frn, 10);
  f.field(l.kind == holder::individual ? "I"
          : l.kind == holder::club     ? "B"
          : l.kind == holder::military ? "M"
                                       : "R");
  f.empty_fields(6);
  f.end_line();
}

void write_am(out_file& f, const license& l) {
  f.put("AM|");
  f.number(l.usi);
  f.empty_fields(2);
  f.field(l.call.view());
  f.put('|');
  if (l.op_class) f.put(l.op_class);
  f.put('|');
  f.put(l.call.group);
  f.put('|');
  f.put(static_cast<char>('0' + l.call.district));
  f.field(l.trustee_call);
  f.field(l.trustee_call.empty() ? "" : "Y");
  f.empty_fields(2);
  f.field(l.systematic ? "Y" : "");
  f.field(l.vanity && l.previous.length ? "Y" : "");
  f.field(l.vanity && l.previous.length ? "A" : "");
  f.field(l.previous.view());
  f.put('|');
  if (l.previous_class) f.put(l.previous_class);
  f.field(l.trustee_name);
  f.end_line();
}

void write_hd(out_file& f, const license& l) {
  f.put("HD|");
  f.number(l.usi);
  f.put('|');
  f.padded(l.usi * 7 % 10000000000ULL, 10);
  f.put('|');
  f.field(l.call.view());
  f.put('|');
  f.put(l.status);
  f.field(l.vanity ? "HV" : "HA");
  f.put('|');
  f.date(l.granted);
  f.put('|');
  f.date(l.expires);
  f.put('|');
  if (l.cancelled) f.date(l.cancelled);
  f.empty_fields(8);  // 11..18
  f.field("N");       // 19
  f.empty_fields(9);  // 20..28
  f.field("N");       // 29
  f.empty_fields(1);  // 30
  // 31..34: the certifier, the licensee or the station's trustee.
  if (l.kind == holder::individual) {
    f.field(l.first);
    f.field(l.middle);
    f.field(l.last);
    f.field(l.suffix);
  } else {
    std::string_view name = l.trustee_name;
    size_t space = name.rfind(' ');
    f.field(space == std::string_view::npos ? name
                                            : name.substr(0, name.find(' ')));
    f.empty_fields(1);
    f.field(space == std::string_view::npos ? "" : name.substr(space + 1));
    f.empty_fields(1);
  }
  f.empty_fields(8);  // 35..42
  f.put('|');
  f.date(l.granted);  // 43
  f.put('|');
  f.date(l.last_action);  // 44
  f.empty_fields(15);     // 45..59
  f.end_line();
}

// ---------------------------------------------------------------------------

struct options {
  uint64_t licenses = 1500000;
  uint64_t seed = 1;
  uint64_t directory = 100000;
  uint64_t keys = 100000;
  std::string dir;
};

int usage() {
  std::fprintf(stderr,
               "usage: generate_uls [--licenses N] [--seed N] [--directory N] "
               "[--keys N] DIR\n"
               "Writes EN.dat, AM.dat, HD.dat, counts, directory.tsv, keys.txt "
               "and summary.txt into DIR.\n"
               "Defaults: 1500000 licenses (at most 10000000), seed 1, 100000 "
               "directory entries, 100000 keys.\n");
  return 2;
}

bool parse_count(const char* text, uint64_t* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || end == text || *end || text[0] == '-') return false;
  *out = v;
  return true;
}

// A key as a caller might type it for call sign `c`.
std::string portable_form(rng* r, std::string_view c) {
  static const char* const k_after[] = {"/P",  "/M",  "/QRP", "/4",
                                        "/AM", "/MM", "/7"};
  static const char* const k_before[] = {"VE3/", "KH6/", "KL7/",
                                         "DL/",  "F/",   "VP9/"};
  std::string s;
  if (r->chance(650000)) {
    s = std::string(c) + r->pick(k_after);
  } else {
    s = std::string(r->pick(k_before)) + std::string(c);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    uint64_t* target = a == "--licenses"    ? &o.licenses
                       : a == "--seed"      ? &o.seed
                       : a == "--directory" ? &o.directory
                       : a == "--keys"      ? &o.keys
                                            : nullptr;
    if (target) {
      if (i + 1 >= argc || !parse_count(argv[i + 1], target)) return usage();
      ++i;
    } else if (!a.empty() && a[0] != '-' && o.dir.empty()) {
      o.dir = argv[i];
    } else {
      return usage();
    }
  }
  // Each license takes about 1.2 call signs of the 17 million the formats
  // hold, and the 2x3 calls (15.8 million) must not run out.
  constexpr uint64_t k_max_licenses = 10000000;
  if (o.dir.empty() || o.licenses == 0 || o.licenses > k_max_licenses)
    return usage();

  std::string err;
  out_file en, am, hd;
  if (!en.open(o.dir + "/EN.dat", &err) || !am.open(o.dir + "/AM.dat", &err) ||
      !hd.open(o.dir + "/HD.dat", &err)) {
    std::fprintf(stderr, "generate_uls: %s\n", err.c_str());
    return 1;
  }

  generator g(o.seed);
  counters n;
  // Call signs sampled for the directory and the keys, by reservoir.
  rng pick{o.seed ^ 0x5bd1e995ULL};
  std::vector<std::string> sample;  // calls with a license
  const uint64_t sample_size = std::max(o.directory, o.keys);
  sample.reserve(static_cast<size_t>(std::min(sample_size, o.licenses)));
  std::vector<std::string> replaced;  // previous calls
  uint64_t seen = 0;
  auto remember = [&](std::string_view call) {
    ++seen;
    if (sample.size() < sample_size) {
      sample.emplace_back(call);
    } else {
      uint64_t j = pick.next() % seen;
      if (j < sample_size) sample[static_cast<size_t>(j)] = std::string(call);
    }
  };

  license batch[2];
  for (uint64_t i = 0; n.licenses < o.licenses; ++i) {
    int made = g.make(i, batch);
    if (made == 2) ++n.reissued;
    for (int k = 0; k < made && n.licenses < o.licenses; ++k) {
      const license& l = batch[k];
      write_hd(hd, l);
      write_en(en, l);
      if (!l.no_am) write_am(am, l);
      ++n.licenses;
      switch (l.kind) {
        case holder::individual:
          ++n.individuals;
          break;
        case holder::club:
          ++n.clubs;
          break;
        case holder::military:
          ++n.military;
          break;
        case holder::races:
          ++n.races;
          break;
      }
      switch (l.status) {
        case 'A':
          ++n.active;
          break;
        case 'E':
          ++n.expired;
          break;
        case 'C':
          ++n.cancelled;
          break;
        default:
          ++n.terminated;
          break;
      }
      if (l.vanity) ++n.vanity;
      if (l.previous.length) {
        ++n.previous_calls;
        if (replaced.size() < sample_size)
          replaced.emplace_back(l.previous.view());
      }
      if (k == 0 && l.call.view() != "WT4URN") remember(l.call.view());
    }
  }
  if (!en.close(&err) || !am.close(&err) || !hd.close(&err)) {
    std::fprintf(stderr, "generate_uls: %s\n", err.c_str());
    return 1;
  }

  // The export date, as the first line of the real `counts` file gives it.
  {
    out_file counts;
    if (!counts.open(o.dir + "/counts", &err)) {
      std::fprintf(stderr, "generate_uls: %s\n", err.c_str());
      return 1;
    }
    counts.put("File Creation Date: Sun May  4 12:00:00 EDT 2025");
    counts.end_line();
    counts.put(std::to_string(n.licenses) + " " + o.dir + "/HD.dat");
    counts.end_line();
    if (!counts.close(&err)) {
      std::fprintf(stderr, "generate_uls: %s\n", err.c_str());
      return 1;
    }
  }

  // Calls that are certainly not in the set: a Q prefix is never handed out.
  auto missing_call = [&](rng* r) {
    std::string s = "Q";
    s += k_letters[r->below(26)];
    s += static_cast<char>('0' + r->below(10));
    for (int k = 0; k < 3; ++k) s += k_letters[r->below(26)];
    return s;
  };

  rng keys_rng{o.seed * 31 + 7};
  // The directory: the turn's call sign first, then sampled calls, topped up
  // with calls outside the set when the set is smaller than the directory.
  {
    FILE* f = std::fopen((o.dir + "/directory.tsv").c_str(), "wb");
    if (!f) {
      std::fprintf(stderr, "generate_uls: %s/directory.tsv: %s\n",
                   o.dir.c_str(), std::strerror(errno));
      return 1;
    }
    std::fprintf(f, "# %llu entries made by generate_uls\n",
                 static_cast<unsigned long long>(o.directory));
    static const char* const k_notes[] = {
        "Member since 1998; Tuesday net control.",
        "Ask about the 2 m repeater.",
        "QSL via the bureau.",
        "Board sysop.",
        "Runs the Thursday swap meet.",
        "Elmer for new hams - call any evening.",
        "Field Day chair.",
        "Active on 40 m CW most mornings.",
        "Moved out of state in 2023.",
    };
    std::vector<std::string> used;
    used.reserve(static_cast<size_t>(o.directory));
    std::fprintf(
        f, "WT4URN\tBoard sysop; ask her about the Sunday net on 146.52.\n");
    uint64_t written = 1;
    rng fill{o.seed * 131 + 3};
    for (size_t k = 0; written < o.directory; ++k) {
      std::string c;
      if (k < sample.size()) {
        c = sample[k];
      } else {
        // Outside the set: 2x3 calls in a Q series, all distinct.
        uint64_t v = k - sample.size();
        c = "Q";
        c += k_letters[v % 26];
        v /= 26;
        c += static_cast<char>('0' + v % 10);
        v /= 10;
        for (int d = 0; d < 3; ++d) {
          c += k_letters[v % 26];
          v /= 26;
        }
      }
      std::fprintf(f, "%s\t%s\n", c.c_str(), fill.pick(k_notes));
      ++written;
    }
    if (std::fclose(f) != 0) {
      std::fprintf(stderr, "generate_uls: directory.tsv: write failed\n");
      return 1;
    }
  }

  // Query keys: mostly calls in the set, then replaced calls, portable and
  // foreign forms, lower case, and calls that are not there.
  {
    FILE* f = std::fopen((o.dir + "/keys.txt").c_str(), "wb");
    if (!f) {
      std::fprintf(stderr, "generate_uls: %s/keys.txt: %s\n", o.dir.c_str(),
                   std::strerror(errno));
      return 1;
    }
    rng& r = keys_rng;
    for (uint64_t k = 0; k < o.keys; ++k) {
      uint32_t roll = r.below(1000);
      std::string key;
      const std::string& any =
          sample[r.below(static_cast<uint32_t>(sample.size()))];
      if (roll < 700 || (roll < 780 && replaced.empty())) {
        key = any;
      } else if (roll < 780) {
        key = replaced[r.below(static_cast<uint32_t>(replaced.size()))];
      } else if (roll < 880) {
        key = portable_form(&r, any);
      } else if (roll < 930) {
        key = any;
        lower_ascii(&key);
      } else {
        key = missing_call(&r);
      }
      std::fprintf(f, "%s\n", key.c_str());
    }
    if (std::fclose(f) != 0) {
      std::fprintf(stderr, "generate_uls: keys.txt: write failed\n");
      return 1;
    }
  }

  FILE* s = std::fopen((o.dir + "/summary.txt").c_str(), "wb");
  if (!s) {
    std::fprintf(stderr, "generate_uls: %s/summary.txt: %s\n", o.dir.c_str(),
                 std::strerror(errno));
    return 1;
  }
  auto line = [&](const char* k, uint64_t v) {
    std::fprintf(s, "%s=%llu\n", k, static_cast<unsigned long long>(v));
  };
  line("licenses", n.licenses);
  line("individuals", n.individuals);
  line("clubs", n.clubs);
  line("military", n.military);
  line("races", n.races);
  line("active", n.active);
  line("expired", n.expired);
  line("cancelled", n.cancelled);
  line("terminated", n.terminated);
  line("vanity", n.vanity);
  line("previous_calls", n.previous_calls);
  line("reissued_calls", n.reissued);
  line("directory_entries", o.directory);
  line("keys", o.keys);
  std::fprintf(s, "turn_call=WT4URN\n");
  std::fprintf(s, "sample_call=%s\n",
               sample.empty() ? "WT4URN" : sample[0].c_str());
  std::fprintf(s, "replaced_call=%s\n",
               replaced.empty() ? "" : replaced[0].c_str());
  std::fprintf(s, "missing_call=QZ9ZZZ\n");
  if (std::fclose(s) != 0) return 1;
  return 0;
}
