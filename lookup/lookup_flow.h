// One lookup: the caller's text becomes the key, the service is asked, and
// its answer becomes a status block or a report, followed by what the local
// directory knows about the key.
#ifndef KELPO_LOOKUP_LOOKUP_FLOW_H_
#define KELPO_LOOKUP_LOOKUP_FLOW_H_

#include <cstddef>

#include "config/run_context.h"

namespace kelpo {

// What an answer in g_reply_record comes to, by the rule of
// lookup/replaced_call.h: done (a block ended the reply: a status text, a
// deceased holder or a withheld listing), a record to report, or a
// replaced call to follow. `successor`: the answer is the new call's.
enum class answer_step { done, report, follow };
answer_step examine_answer(char* reply, size_t cap, bool successor);

// Upper-cases `command` in place and looks it up, appending the answer to
// the empty text `reply` (capacity `cap`). 0 when the reply is a status
// message, 1 otherwise; -1 with *err when a board file the lookup needs
// (countrys, the directory) cannot be opened, the reply then incomplete.
int lookup_callsign(char* command, char* reply, size_t cap, file_error* err);

}  // namespace kelpo

#endif  // KELPO_LOOKUP_LOOKUP_FLOW_H_
