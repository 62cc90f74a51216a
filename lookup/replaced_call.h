// Following a replaced call: the one rule that the door and kelpo-http
// share for what a record's type means and where a replaced call leads.
// After a record of type X (whose field 186 reads "NOW " and the new call)
// the new call's answer is examined once: type D is a deceased holder and
// type L a withheld listing, neither of which is shown through the old
// call; any other record, type X included, is reported as it stands, so a
// chain of replaced calls costs one hop and never loops.
#ifndef KELPO_LOOKUP_REPLACED_CALL_H_
#define KELPO_LOOKUP_REPLACED_CALL_H_

#include <cstddef>
#include <string_view>

#include "service/protocol.h"

namespace kelpo {

enum class record_step {
  report,    // the record is reported as it stands
  deceased,  // type D: only the fact is told (block 17)
  withheld,  // type L: only the fact is told (block 18)
  follow,    // type X: the new call is looked up (block 12 first)
};

// The step for the first answer's record, by the first letter of its type
// (0 when it has none).
constexpr record_step first_record_step(char type) {
  switch (type) {
    case wire::k_type_deceased:
      return record_step::deceased;
    case wire::k_type_withheld:
      return record_step::withheld;
    case wire::k_type_replaced:
      return record_step::follow;
    default:
      return record_step::report;
  }
}

// The step for the new call's record: never a second hop.
constexpr record_step successor_record_step(char type) {
  const record_step s = first_record_step(type);
  return s == record_step::follow ? record_step::report : s;
}

// The new call's key holds at most this many characters.
inline constexpr size_t k_successor_call_length = 6;

// The new call that a replaced call's field 186 names: the word after its
// last blank (the whole text when it has none), cut to
// k_successor_call_length characters. Empty when the text ends in a blank.
constexpr std::string_view successor_call(std::string_view last_name) {
  const size_t blank = last_name.rfind(' ');
  if (blank != std::string_view::npos) last_name.remove_prefix(blank + 1);
  return last_name.substr(0, k_successor_call_length);
}

}  // namespace kelpo

#endif  // KELPO_LOOKUP_REPLACED_CALL_H_
