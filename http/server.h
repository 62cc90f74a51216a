// kelpo-http's server: binds the address, drops root, and answers requests
// on libmicrohttpd's thread pool, each thread with a callbook reader of
// its own. The server owns the listening socket and the readers.
#ifndef KELPO_HTTP_SERVER_H_
#define KELPO_HTTP_SERVER_H_

#include "http/options.h"

namespace kelpo::http {

// The page served at "/" (HTML with its CSS and script inline).
extern const char k_page[];

// Runs until SIGTERM or SIGINT. Returns the exit status: 0 after a stop by
// signal, 1 when the server cannot start.
int run_server(const http_options& options);

}  // namespace kelpo::http

#endif  // KELPO_HTTP_SERVER_H_
