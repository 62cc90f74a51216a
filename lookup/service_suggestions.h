// Near-miss suggestions in the door: after "not in the callbook", the call
// signs of the callbook that are one edit from the key, under label 32.
#ifndef KELPO_LOOKUP_SERVICE_SUGGESTIONS_H_
#define KELPO_LOOKUP_SERVICE_SUGGESTIONS_H_

#include <cstddef>

namespace kelpo {

// The label that heads the list of suggestions.
inline constexpr int k_suggestions_label = 32;

// When the message file has a label 32 with some text, asks the service
// for the call signs similar to g_lookup_key and, if there are any, appends
// label 32, the list and a newline to `reply` (capacity `cap`). Otherwise
// `reply` stays as it is and the service is not asked.
void append_suggestions(char* reply, size_t cap);

}  // namespace kelpo

#endif  // KELPO_LOOKUP_SERVICE_SUGGESTIONS_H_
