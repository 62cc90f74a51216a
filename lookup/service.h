// The resident lookup service as the door sees it: detection, and the three
// calls that select the drive, hand over the reply buffer and query a key.
// The answer of a query lands in g_reply_record; a call that cannot reach
// the service leaves it as it was.
#ifndef KELPO_LOOKUP_SERVICE_H_
#define KELPO_LOOKUP_SERVICE_H_

namespace kelpo {

// Starts connecting on the detection vector, so that the service's greeting
// is on its way while the turn reads its files. Optional.
void service_open_early();
// Whether the service answers on the detection vector (66 hex) with its
// greeting.
bool service_present();
// Selects the drive: the letter, upper-cased, minus 'A', as a 16-bit word.
void service_select_drive(char letter);
// Tells the service the size of the reply record.
void service_set_reply_buffer();
// Queries g_lookup_key and copies the answer into g_reply_record.
void service_query();

}  // namespace kelpo

#endif  // KELPO_LOOKUP_SERVICE_H_
