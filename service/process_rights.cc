#include "service/process_rights.h"

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/log_line.h"

namespace kelpo::service {

bool find_user(const std::string& user, const std::string& program,
               user_ids* ids, bool* change, std::string* err) {
  errno = 0;
  const passwd* pw = ::getpwnam(user.c_str());
  if (pw == nullptr) {
    *err = "no user '" + user + "'" +
           (errno != 0 ? ": " + common::system_error(errno) : "");
    return false;
  }
  ids->uid = pw->pw_uid;
  ids->gid = pw->pw_gid;
  *change = true;
  if (::geteuid() != 0) {
    *change = false;
    if (::geteuid() == ids->uid) return true;
    *err = "--user " + user + " needs " + program + " to be started as root";
    return false;
  }
  return true;
}

bool become_user(const std::string& user, const user_ids& ids,
                 std::string* err) {
  if (::initgroups(user.c_str(), ids.gid) != 0 || ::setgid(ids.gid) != 0 ||
      ::setuid(ids.uid) != 0) {
    *err = "cannot become user '" + user + "': " + common::system_error(errno);
    return false;
  }
  if (ids.uid != 0 && ::setuid(0) == 0) {
    *err = "still able to regain root after becoming '" + user + "'";
    return false;
  }
#if defined(__SANITIZE_ADDRESS__)
  // The leak check at exit inspects the process's threads through ptrace,
  // which a process that changed its user refuses unless it stays dumpable;
  // without this a sanitizer build spins at exit instead of ending.
  ::prctl(PR_SET_DUMPABLE, 1);
#endif
  return true;
}

int fit_descriptor_limit(int connections, long others,
                         std::string* warning) {
  rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return connections;
  const rlim_t want =
      static_cast<rlim_t>(connections) + static_cast<rlim_t>(others);
  if (rl.rlim_cur < want) {
    rl.rlim_cur =
        rl.rlim_max == RLIM_INFINITY ? want : std::min(want, rl.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &rl);
    ::getrlimit(RLIMIT_NOFILE, &rl);
  }
  if (rl.rlim_cur >= want) return connections;
  const int fit =
      rl.rlim_cur > static_cast<rlim_t>(others)
          ? static_cast<int>(rl.rlim_cur - static_cast<rlim_t>(others))
          : 1;
  *warning = "the descriptor limit " + std::to_string(rl.rlim_cur) +
             " allows " + std::to_string(fit) + " connections, not " +
             std::to_string(connections);
  return fit;
}

}  // namespace kelpo::service
