// The resident lookup service: a main thread that owns the socket and the
// signals, and worker threads (service/worker.h) that each accept callers
// from the socket (service/admission.h) and answer them from the callbook;
// the index of near calls is built beside them (service/near_calls.h).
// run_service owns everything it opens and releases it on return.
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
