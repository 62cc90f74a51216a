/*
 * Walks a copied argument list with one cursor, next_, and converts digit strings to bounded
 * integers. next() parks the text after '=' for value(), so value() has to come before the
 * following next(), which discards it. A parked value is handed out without moving the cursor;
 * otherwise value() consumes the next argument, whatever it looks like.
 */
#include "common/arguments.h"

#include <cstdint>
#include <utility>

namespace kelpo::common {

argument_reader::argument_reader(int argc, char** argv, int first) {
  for (int i = first; i < argc; ++i) args_.emplace_back(argv[i]);
}

bool argument_reader::next(std::string* arg) {
  inline_ = false;
  inline_value_.clear();
  if (next_ >= args_.size()) return false;
  given_ = next_;
  *arg = args_[next_++];
  if (arg->size() > 2 && arg->compare(0, 2, "--") == 0) {
    const size_t eq = arg->find('=');
    if (eq != std::string::npos) {
      inline_value_ = arg->substr(eq + 1);
      arg->resize(eq);
      // A flag apart from the text lets "--dir=" yield an empty value instead of swallowing the
      // next argument.
      inline_ = true;
    }
  }
  return true;
}

bool argument_reader::value(std::string* out) {
  if (inline_) {
    *out = inline_value_;
    return true;
  }
  if (next_ >= args_.size()) return false;
  *out = args_[next_++];
  return true;
}

std::vector<std::string> argument_reader::rest() {
  std::vector<std::string> out(args_.begin() + static_cast<long>(next_),
                               args_.end());
  next_ = args_.size();
  return out;
}

bool parse_number(std::string_view text, int base, uint64_t low, uint64_t high,
                  uint64_t* out) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    // Past `high` the number is refused before it can wrap.
    const uint64_t b = static_cast<uint64_t>(base);
    // For base 10 and v = 1844674407370955161, digit 5 passes and reaches UINT64_MAX, while 6
    // lowers the quotient to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / b) return false;
    v = v * b + static_cast<uint64_t>(d);
    if (v > high) return false;
  }
  if (v < low) return false;
  *out = v;
  return true;
}

bool parse_number(std::string_view text, int base, int low, int high,
                  int* out) {
  uint64_t v;
  // A negative bound would become a huge unsigned one when cast.
  if (low < 0 || high < low ||
      !parse_number(text, base, static_cast<uint64_t>(low),
                    static_cast<uint64_t>(high), &v)) {
    return false;
  }
  *out = static_cast<int>(v);
  return true;
}

}  // namespace kelpo::common
