// One lookup: the caller's text becomes the key, the service is asked, and
// its answer becomes a status block or a report, followed by what the local
// directory knows about the key.
#ifndef KELPO_LOOKUP_LOOKUP_FLOW_H_
#define KELPO_LOOKUP_LOOKUP_FLOW_H_

#include <cstddef>

namespace kelpo {

// Upper-cases `command` in place and looks it up, appending the answer to
// the empty text `reply` (capacity `cap`). 0 when the reply is a status
// message, 1 otherwise.
int lookup_callsign(char* command, char* reply, size_t cap);

}  // namespace kelpo

#endif  // KELPO_LOOKUP_LOOKUP_FLOW_H_
