// Test support: a small board in a temporary folder (configuration, system
// file, caller file, message file, country ranges, directory) that the real
// door runs in, and a fake service the test scripts byte for byte.
#ifndef KELPO_TESTING_BOARD_FIXTURE_H_
#define KELPO_TESTING_BOARD_FIXTURE_H_

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace kelpo::testing {

// `s` with every LF written as CR LF, as the door writes its output.
std::string crlf(const std::string& s);

// One caller record of INF.SYS: 360 bytes.
std::string caller_record(const std::string& name, int message_set,
                          const std::string& text_I);

// One caller record of the packet mailbox's inf.sys as its 64-bit build
// writes it: 380 bytes, call sign at 0, language at 109, first name at 159.
std::string caller_record_380(const std::string& call, int language,
                              const std::string& first_name);

// One record of the packet mailbox's white pages wp.sys: 202 bytes (its
// 64-bit build, home mailbox at 40) or 194 (32 bits, home mailbox at 32);
// call sign at 0, first name at 7; `home` is stored as the mailbox does,
// its first '.' a zero byte.
std::string white_pages_record(const std::string& call,
                               const std::string& first_name,
                               const std::string& home, size_t size = 202);

// A system file of "key = value" lines as the packet mailbox keeps it,
// with comments, the board's call sign Q0BBS, city, sysop's first name and
// its data folder `data`.
std::string keyed_system_file(const std::string& data);

// A message file whose block n reads "<Bn>" and whose labels are short
// words, so a test can see which number was used. Labels 1-31 form block 1.
std::string numbered_message_file();

// A field record as the service sends it: the fields in the order given,
// then byte CE and the end mark.
std::string field_record(const std::vector<std::pair<int, std::string>>& fields);

struct board {
  temp_dir dir;
  board();  // writes the default board files
  // Runs the door in the board folder: kelpo <words...>, PATH = `path_env`.
  run_result run(const std::vector<std::string>& args) const;
  std::string path_env = "/nonexistent";
  std::string program = bin_path("kelpo");
  std::string cwd;  // empty: the board folder
  void write(const std::string& name, const std::string& bytes) const {
    dir.write(name, bytes);
  }
  // Rewrites KELPO.CFG with these six settings and message lines.
  void configure(const std::string& directory_on, const std::string& extended_on,
                 const std::vector<std::string>& message_files = {"MSG.TXT"}) const;
  // Writes WP_SYS.NDX and WP.SYS from (call, record number) and texts.
  void directory(const std::vector<std::pair<std::string, int>>& index,
                 const std::vector<std::string>& texts) const;
};

// A service played by the test: listens on int66.sock (or another vector)
// in a folder, sends `greeting`, then answers each query with the next of
// `answers` (raw bytes after the length header, or `raw_answers` sent as
// they stand). Records the requests it saw.
class fake_service {
 public:
  enum class mode { normal, silent, close_after_greeting, stall_on_query };
  fake_service(const std::string& dir, int vector = 0x66);
  ~fake_service();
  fake_service(const fake_service&) = delete;
  fake_service& operator=(const fake_service&) = delete;

  std::string greeting = "CALLTSR";
  mode behaviour = mode::normal;
  // With stall_on_query: the queries answered before the stall.
  size_t answered_before_stall = 0;
  std::vector<std::string> answers;      // each sent with its length header
  std::vector<std::string> raw_answers;  // if set: sent as they stand
  // The answer to every request for suggestions (AX 4), after its length
  // header: none by default.
  std::string suggestions = std::string(1, '\0');
  // The answer to every pattern (AX 5), in the same way.
  std::string patterns = std::string(1, '\0');
  void start();

  struct request {
    int ax, bx, cx, dx;
    std::string key;
  };
  std::vector<request> requests();
  int connections() const { return connections_.load(); }

 private:
  void serve();
  void handle(int fd);
  std::string path_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mu_;
  std::vector<request> requests_;
  std::atomic<int> connections_{0};
  size_t next_answer_ = 0;
};

}  // namespace kelpo::testing

#endif  // KELPO_TESTING_BOARD_FIXTURE_H_
