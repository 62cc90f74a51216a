// One lookup: the caller's text becomes the key, the service is asked, and
// its answer becomes a status block or a report, followed by what the local
// directory knows about the key.
#ifndef KELPO_LOOKUP_LOOKUP_FLOW_H_
#define KELPO_LOOKUP_LOOKUP_FLOW_H_

#include <cstddef>

#include "config/run_context.h"

namespace kelpo {

// Upper-cases `command` in place and looks it up, appending the answer to
// the empty text `reply` (capacity `cap`). 0 when the reply is a status
// message, 1 otherwise; -1 with *err when a board file the lookup needs
// (countrys, the directory) cannot be opened, the reply then incomplete.
int lookup_callsign(char* command, char* reply, size_t cap, file_error* err);

}  // namespace kelpo

#endif  // KELPO_LOOKUP_LOOKUP_FLOW_H_
