// The resident lookup service as the door sees it: detection, and the calls
// that select the drive, hand over the reply buffer, query a key, ask for
// the call signs similar to it and for those that match a pattern.
// The answer of a query lands in g_reply_record; a call that cannot reach
// the service leaves it as it was.
#ifndef KELPO_LOOKUP_SERVICE_H_
#define KELPO_LOOKUP_SERVICE_H_

#include <cstddef>

namespace kelpo {

// Starts connecting on the detection vector, so that the service's greeting
// is on its way while the turn reads its files. Optional. With
// `first_key`, the text the turn will look up, and when calls go to the
// same vector, its query goes too, with the drive and the reply size the
// lookup will set: the answer then waits for the lookup, which sends
// nothing when its first query is the same.
void service_open_early(const char* first_key = nullptr);
// Whether the service answers on the detection vector (66 hex) with its
// greeting.
bool service_present();
// Selects the drive: the letter, upper-cased, minus 'A', as a 16-bit word.
void service_select_drive(char letter);
// Tells the service the size of the reply record.
void service_set_reply_buffer();
// Queries g_lookup_key and copies the answer into g_reply_record. False,
// with the record as it was, when no answer came (the service broke off,
// stalled past the run's budget or answered out of step).
bool service_query();
// Asks for the call signs similar to g_lookup_key and copies the answer's
// text (blank-separated call signs, possibly none) into `out`, capacity
// `cap`, cut to fit. Returns its length: 0 also when the service cannot be
// reached or does not know the request.
size_t service_suggest(char* out, size_t cap);
// Asks for the call signs that match the pattern in g_lookup_key and copies
// the answer's text (a count, then blank-separated call signs; empty when
// nothing could be searched) into `out` as service_suggest does.
size_t service_search(char* out, size_t cap);

}  // namespace kelpo

#endif  // KELPO_LOOKUP_SERVICE_H_
