#include "driver/run_context.h"

namespace kelpo {

run_context g_run;
char g_lookup_key[k_lookup_key_capacity];
unsigned char g_reply_record[k_reply_record_size];
char g_version_text[4];

}  // namespace kelpo
