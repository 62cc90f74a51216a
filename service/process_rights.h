// The rights a server process settles as it starts, shared by kelpo-service
// and kelpo-http: room in the descriptor table for its connections, and the
// change from root to the user it is to run as.
#ifndef KELPO_SERVICE_PROCESS_RIGHTS_H_
#define KELPO_SERVICE_PROCESS_RIGHTS_H_

#include <sys/types.h>

#include <string>

namespace kelpo::service {

struct user_ids {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Looks `user` up. *change is true when the process runs as root, false
// when it is not root and runs as that user already. False with *err when
// there is no such user, or when the process runs as neither root nor that
// user (`program` names what needs root).
bool find_user(const std::string& user, const std::string& program,
               user_ids* ids, bool* change, std::string* err);

// Takes the user's groups, group and user id, and checks that root cannot
// be regained. Call it before any thread exists, so that every thread runs
// as the user. False with *err on any failure.
bool become_user(const std::string& user, const user_ids& ids,
                 std::string* err);

// Raises the soft limit of open descriptors, where the hard limit allows,
// to `connections` plus `others`. Returns how many connections fit (at
// least 1): `connections` when all do, and otherwise fewer, with *warning
// saying so.
int fit_descriptor_limit(int connections, long others, std::string* warning);

}  // namespace kelpo::service

#endif  // KELPO_SERVICE_PROCESS_RIGHTS_H_
