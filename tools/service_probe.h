// The sysop check's conversation with kelpo-service: connect to a socket,
// read the greeting, and (when asked) select the drive, set the reply size
// and query one key, as the door does, telling each way it can fail apart.
#ifndef KELPO_TOOLS_SERVICE_PROBE_H_
#define KELPO_TOOLS_SERVICE_PROBE_H_

#include <string>

namespace kelpo::tools {

struct probe_result {
  bool greeted = false;
  std::string failure;  // why there was no greeting or no answer
  bool answered = false;
  std::string reply;  // the answer's bytes up to its end mark
};

// `key` empty: greeting only. Waits at most 2 seconds for the greeting and
// 5 seconds in all.
probe_result probe_service(const std::string& socket_path, int drive,
                           const std::string& key);

// A field of a field record (marker 181..205), empty when absent.
std::string reply_field(const std::string& reply, int marker);
// One line on what a reply is: a text answer as it stands, or the call sign
// and fields of a record.
std::string describe_reply(const std::string& reply);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_SERVICE_PROBE_H_
