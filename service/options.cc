#include "service/options.h"

#include <cstdint>

#include "common/arguments.h"

namespace kelpo::service {

const char k_usage[] =
    "Usage: kelpo-service --callbook FILE --dir DIR [options]\n"
    "\n"
    "The lookup service of the KELPO door. Keep it running beside the board:\n"
    "the door asks it for every call sign a caller looks up, and for similar\n"
    "call signs when one is not in the callbook. It runs in the foreground\n"
    "and writes its start, its stop and any trouble to standard error.\n"
    "\n"
    "  --callbook FILE         the callbook made by kelpo-callbook. The service\n"
    "                          starts without it and the door tells callers the\n"
    "                          callbook is not available until it is there; a\n"
    "                          new import is taken up at once, no restart.\n"
    "  --dir DIR               the board folder that holds KELPO.CFG; the\n"
    "                          service makes its socket there (int66.sock).\n"
    "  --vector N              the service's interrupt of KELPO.CFG's first\n"
    "                          line, decimal as there (102) or hex (0x66,\n"
    "                          66h); default 102, that is 66 hex.\n"
    "  --socket-mode OCTAL     permissions of the socket (default 0660): the\n"
    "                          user the board runs the door as must be able\n"
    "                          to write to it.\n"
    "  --user NAME             when started as root: run as this user, with its\n"
    "                          groups. DIR must be writable by the user, so\n"
    "                          that the socket is removed at the stop.\n"
    "  --idle-timeout SECONDS  close a connection silent this long (default 30;\n"
    "                          0: never).\n"
    "  --max-connections N     doors served at once (default 1024); more are\n"
    "                          turned away.\n"
    "  --max-per-user N        connections one user may hold (default three\n"
    "                          quarters of --max-connections, so that one\n"
    "                          user cannot lock out the others). A user at\n"
    "                          this share loses its longest silent connection\n"
    "                          to each new one.\n"
    "  --threads N             threads answering lookups (default: half the\n"
    "                          processors, 1 to 4).\n"
    "  --help                  show this text.\n"
    "  --version               show the release number.\n"
    "\n"
    "Only one service runs per board folder: a second one refuses to start\n"
    "while the first is running, and replaces a socket left behind by one that\n"
    "is gone. SIGTERM and SIGINT stop the service and remove its socket;\n"
    "SIGHUP (a closed terminal, systemctl reload) does not stop it.\n"
    "\n"
    "Exit status: 0 after a stop by signal, 1 when the service cannot start\n"
    "or fails, 2 for a mistake on the command line.\n";

bool parse_vector(std::string_view text, int* out) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return common::parse_number(text.substr(2), 16, 0, 255, out);
  }
  if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H')) {
    return common::parse_number(text.substr(0, text.size() - 1), 16, 0, 255,
                                out);
  }
  return common::parse_number(text, 10, 0, 255, out);
}

bool parse_options(const std::vector<std::string_view>& args,
                   service_options* out, std::string* err) {
  service_options o;
  common::argument_reader in(std::vector<std::string>(args.begin(), args.end()));
  std::string name;
  while (in.next(&name)) {
    if (name == "--help") {
      if (in.has_inline_value()) {
        *err = "--help takes no value";
        return false;
      }
      o.help = true;
      continue;
    }
    const bool known = name == "--callbook" || name == "--dir" ||
                       name == "--vector" || name == "--socket-mode" ||
                       name == "--user" || name == "--idle-timeout" ||
                       name == "--max-connections" ||
                       name == "--max-per-user" || name == "--threads";
    if (!known) {
      *err = "unknown option '" + name + "'";
      return false;
    }
    std::string value;
    if (!in.value(&value)) {
      *err = name + " needs a value";
      return false;
    }
    const std::string shown = name + " '" + value + "'";
    if (name == "--callbook" || name == "--dir" || name == "--user") {
      if (value.empty()) {
        *err = name + " needs a value";
        return false;
      }
      (name == "--callbook" ? o.callbook
       : name == "--dir"    ? o.dir
                            : o.user) = value;
    } else if (name == "--vector") {
      if (!parse_vector(value, &o.vector)) {
        *err = shown + ": not a vector number 0 to 255 (102, 0x66 or 66h)";
        return false;
      }
    } else if (name == "--socket-mode") {
      int mode;
      if (!common::parse_number(value, 8, 0, 0777, &mode)) {
        *err = shown + ": not an octal mode 0 to 0777";
        return false;
      }
      o.socket_mode = static_cast<unsigned>(mode);
    } else if (name == "--idle-timeout") {
      if (!common::parse_number(value, 10, 0, 1000000, &o.idle_timeout)) {
        *err = shown + ": not a number of seconds 0 to 1000000";
        return false;
      }
    } else if (name == "--threads") {
      if (!common::parse_number(value, 10, 1, 64, &o.threads)) {
        *err = shown + ": not a number of threads 1 to 64";
        return false;
      }
    } else {
      if (!common::parse_number(value, 10, 1, 1000000,
                                name == "--max-per-user" ? &o.max_per_user
                                                         : &o.max_connections)) {
        *err = shown + ": not a number 1 to 1000000";
        return false;
      }
    }
  }
  if (!o.help && o.callbook.empty()) {
    *err = "--callbook FILE is required";
    return false;
  }
  if (!o.help && o.dir.empty()) {
    *err = "--dir DIR is required";
    return false;
  }
  *out = std::move(o);
  return true;
}

std::string socket_path(const service_options& options) {
  char name[16];
  wire::socket_name(name, sizeof name, options.vector);
  std::string path = options.dir;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

}  // namespace kelpo::service
