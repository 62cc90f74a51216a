// Test support for kelpo-http: the built server as a child process on a
// port the system chose, curl as its client, and raw bytes on a socket for
// what no client would send.
#ifndef KELPO_HTTP_HTTP_TESTING_H_
#define KELPO_HTTP_HTTP_TESTING_H_

#include <memory>
#include <string>
#include <vector>

#include "reliability/support.h"

namespace kelpo::http {

// kelpo-http on `callbook`, listening on 127.0.0.1 at a port of the
// system's choosing, logging to `log`. Killed when destroyed.
class http_server {
 public:
  http_server(const std::string& callbook, const std::string& log,
              const std::vector<std::string>& more_args = {});
  // Waits until the log names the port; false when the server has ended
  // first.
  bool ready();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT/" + path
  std::string url(const std::string& path) const;
  std::string log() const { return process_.log(); }
  reliability::child_process& process() { return process_; }

 private:
  reliability::child_process process_;
  int port_ = 0;
};

struct http_reply {
  int status = 0;  // 0: no answer
  std::string content_type;
  std::string body;
};

// GET `url` with curl (the path sent as it stands, no dot folding).
http_reply curl(const std::string& url,
                const std::vector<std::string>& more_args = {});

// A blocking TCP connection to 127.0.0.1:port, or -1.
int connect_loopback(int port);

// Sends `bytes` on a connection of its own and reads until the server
// closes it: the status of the answer's first line, 0 when there was none.
int raw_request_status(int port, const std::string& bytes);

}  // namespace kelpo::http

#endif  // KELPO_HTTP_HTTP_TESTING_H_
