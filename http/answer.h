// The answer of kelpo-http for one call sign: looked up in the callbook
// through the service's reader (portable calls, replaced calls), then
// written as JSON in UTF-8. Owns nothing beyond the texts it copies.
#ifndef KELPO_HTTP_ANSWER_H_
#define KELPO_HTTP_ANSWER_H_

#include <string>
#include <string_view>
#include <vector>

#include "callbook/pattern_search.h"
#include "callbook/reader.h"
#include "callbook/suggestions.h"
#include "http/prefix_answer.h"

namespace kelpo::http {

enum class answer_kind {
  found,        // row answers; it may be expired or cancelled
  not_found,    // nor any portable part of it
  deceased,     // type D: only the call is told
  withheld,     // type L: only the call is told
  unavailable,  // the callbook is missing, unreadable or damaged
};

struct call_answer {
  answer_kind kind = answer_kind::not_found;
  callbook::callbook_row row;  // found, deceased, withheld (CP437 texts)
  // The call that answers for a replaced (type X) call asked for; empty
  // when the call asked for answers itself.
  std::string replaced_by;
  std::string trustee_name;  // the trustee's own name, when in the callbook
  std::vector<std::string> suggestions;  // near misses of a call not found
  std::string error;                     // unavailable: names the file
  prefix_answer prefix;  // found and not found, with a board given
};

// Looks `key` up as the door does, by the rule of lookup/replaced_call.h:
// a replaced call is followed once to the call its row names ("NOW
// Q1NEW"), whose row answers unless it is deceased or withheld (a replaced
// row answers as it stands); a club's trustee is looked up for the
// trustee's name.
call_answer look_up_call(callbook::reader& reader, std::string_view key);

// Whether `answer` (for `key`) is one that near misses could help: a key
// not in the callbook, other than a replaced call whose successor is
// missing.
bool wants_suggestions(const call_answer& answer);
// Sets answer->suggestions from `near`.
void add_suggestions(const callbook::suggestion_index& near,
                     std::string_view key, call_answer* answer);

// The JSON object for an answer (without a trailing newline):
//   status "VALID" for a found row whose status is empty or Active and
//   that is no replaced call, "INVALID" otherwise (not found, expired,
//   cancelled, deceased ...);
//   type PERSON, CLUB, MILITARY or RACES; current and previous
//   {callsign, operClass} with the class in words; trustee {callsign,
//   name}; name; address {line1, line2, attn}; location {latitude,
//   longitude, gridsquare}; otherInfo {grantDate, effectiveDate,
//   expiryDate, frn} with dates as MM/DD/YYYY.
//   Added: replacedBy, licenseStatus (the status in words when there is
//   one), listing ("deceased", "withheld"), source and, for Canadian rows,
//   qualifications; suggestions for a call not found when there are any;
//   for a call found or not found, from its prefix: entity, cqZone,
//   ituZone, continent, and heading (degrees) and distanceKm from the
//   board's locator, each when known.
// Texts are converted from CP437 to UTF-8 and escaped for JSON.
std::string answer_json(const call_answer& answer);

// The JSON object for the call signs matching `pattern` (as asked):
//   pattern (upper-cased), count (how many match), complete (false when
//   the search ran past its time bound: count is then how many it found),
//   callsigns (the best of them, active licenses first, then in call sign
//   order, at most 24).
std::string pattern_json(std::string_view pattern,
                         const callbook::pattern_found& found);

// {"error": text}
std::string error_json(std::string_view text);

// The operator class in words: E EXTRA, A ADVANCED, G GENERAL,
// P TECHNICIAN PLUS, T TECHNICIAN, N NOVICE; the empty text otherwise.
std::string_view class_words(std::string_view letter);

}  // namespace kelpo::http

#endif  // KELPO_HTTP_ANSWER_H_
