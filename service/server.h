// The resident lookup service: one thread, an epoll loop over non-blocking
// connections, each with its own buffers, answering queries from the
// callbook. run_service owns everything it opens and releases it on return.
#ifndef KELPO_SERVICE_SERVER_H_
#define KELPO_SERVICE_SERVER_H_

#include "service/options.h"

namespace kelpo::service {

// Claims the socket, drops privileges when asked, opens the callbook and
// serves until SIGTERM, SIGINT or SIGHUP; then removes the socket. Logs
// one line on standard error at the start, at the stop and for each error.
// Returns the exit status: 0 after a stop by signal, 1 when the service
// cannot start or its loop fails.
int run_service(const service_options& options);

}  // namespace kelpo::service

#endif  // KELPO_SERVICE_SERVER_H_
