// Answering: the worker threads of kelpo-service. Each serves its share of
// the connections with its own epoll set, its own buffers and its own
// connection to the callbook. Each also waits on the service's socket and
// accepts callers itself (service/admission.h), so that a caller is
// greeted and its first query answered in one wake-up; a busier worker
// hands a new caller to the least busy one. What all threads share lives
// in shared_state.
#ifndef KELPO_SERVICE_WORKER_H_
#define KELPO_SERVICE_WORKER_H_

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "callbook/reader.h"
#include "callbook/pattern_search.h"
#include "callbook/suggestions.h"
#include "service/near_calls.h"
#include "service/options.h"
#include "service/session.h"

namespace kelpo::service {

class admission;
class worker;

// Room to read many pipelined requests at once; any request fits.
inline constexpr size_t k_in_capacity = 4096;
// Answers queue here while a caller is slow to read them; when no room for
// one more answer is left, the connection's requests wait in the kernel.
inline constexpr size_t k_out_capacity = 8192;
static_assert(k_in_capacity >= k_longest_request);
static_assert(k_out_capacity >= k_longest_answer + wire::k_greeting_size);

// What all threads share: the count of open connections, the state of the
// callbook as the log last told it, and the index of near calls.
struct shared_state {
  std::atomic<int> connections{0};

  std::mutex health_mutex;
  // Read without the lock by a worker that has only good news.
  std::atomic<bool> logged_available{false};
  uint64_t failed_queries = 0;  // since it was last logged available
  int64_t last_failure_ms = 0;
  bool failed_file_known = false;  // the file of the last failure
  callbook::reader::file_id failed_file;

  const near_call_index* near = nullptr;
  // Who may connect, and the socket they connect to.
  admission* doors = nullptr;
};

// What admission knows about a connection it let in: whose it is, which
// worker serves it, and when it was last active. The worker marks it
// closed; admission asks for it to be closed by setting `evict`.
struct peer_slot {
  uid_t uid = 0;
  worker* owner = nullptr;
  std::atomic<int64_t> last_active{0};
  std::atomic<bool> closed{false};
  std::atomic<bool> evict{false};
};

struct handed_connection {
  int fd = -1;
  std::shared_ptr<peer_slot> peer;
};

struct connection {
  int fd = -1;
  session state;
  uint32_t events = 0;     // as registered with epoll
  bool peer_done = false;  // the caller will send nothing more
  int64_t last_active = 0;
  std::shared_ptr<peer_slot> peer;
  size_t in_len = 0;
  size_t out_pos = 0, out_len = 0;
  unsigned char in[k_in_capacity];
  unsigned char out[k_out_capacity];

  size_t out_room() const { return k_out_capacity - (out_len - out_pos); }
};

// One thread serving its share of the connections with its own epoll set
// and its own connection to the callbook. Connections arrive by its own
// accepting, or from another worker through hand_over().
class worker {
 public:
  worker(const service_options& options, shared_state* shared)
      : o_(options), shared_(shared) {}
  ~worker();
  worker(const worker&) = delete;
  worker& operator=(const worker&) = delete;

  bool init(std::string* err);
  void start() {
    thread_ = std::thread([this] { loop(); });
  }
  // From another worker: this one serves the connection from now on (it
  // has been greeted and counted).
  void hand_over(handed_connection h);
  // From admission, for a connection given to this worker.
  void count_connection() { load_.fetch_add(1, std::memory_order_relaxed); }
  void uncount_connection() { load_.fetch_sub(1, std::memory_order_relaxed); }
  // From admission: close the connections whose peer_slot says evict.
  void evict_marked() {
    evict_pending_.store(true);
    wake();
  }
  void stop_and_join();
  int load() const { return load_.load(std::memory_order_relaxed); }
  // The worker's callbook state after init(), for the start line.
  const callbook::reader& reader() const { return *reader_; }
  bool failed() const { return failed_.load(); }

 private:
  void wake();
  void loop();
  void take_handed_over();
  // Accepts the callers waiting on the socket; serves at once those it
  // keeps, so that a query sent with the connection is answered now.
  void accept_callers();
  // Serves `h` from now on: its slot, or k_no_slot when it could not be
  // added (it is closed then).
  size_t add_connection(handed_connection h);
  void touch(connection& c) {
    c.last_active = now_;
    c.peer->last_active.store(now_, std::memory_order_relaxed);
  }
  // The answer to a request for suggestions, into record_.
  size_t suggest(std::string_view key);
  // The answer to a pattern, into record_.
  size_t search_pattern(std::string_view key);
  // Takes the near-call index's current indexes when they have changed.
  void follow_indexes();
  // Counts the outcome of the query just answered, for report_health().
  void note_query();
  // Tells the log about a change of the callbook's state seen in the last
  // batch of requests, once for all workers.
  void report_health();
  void serve(size_t slot, uint32_t revents);
  // Answers the complete requests in `in` while answers fit; false on a
  // malformed request. *consumed: whether any request was taken.
  bool process(connection& c, bool* consumed);
  // Sends what is queued; false when the connection is broken.
  bool flush(connection& c);
  void update_events(size_t slot);
  void close_connection(size_t slot);
  void sweep_idle();

  const service_options& o_;
  shared_state* shared_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int> load_{0};
  std::atomic<bool> evict_pending_{false};
  std::mutex handed_mutex_;
  std::vector<handed_connection> handed_;  // guarded by handed_mutex_
  std::vector<handed_connection> taking_;  // the loop's copy
  std::unique_ptr<callbook::reader> reader_;
  std::vector<std::unique_ptr<connection>> slots_;
  std::vector<size_t> free_slots_;
  int64_t now_ = 0;
  int64_t last_sweep_ = 0;
  std::array<char, callbook::k_record_capacity> record_{};
  // This worker's copy of the index of near calls, and its version.
  std::shared_ptr<const callbook::suggestion_index> index_;
  std::shared_ptr<const callbook::pattern_index> patterns_;
  uint64_t index_version_ = 0;
  // The current batch's queries: failed, succeeded, and the first failure.
  uint64_t batch_failed_ = 0;
  bool batch_succeeded_ = false;
  std::string batch_error_;
  bool batch_file_known_ = false;
  callbook::reader::file_id batch_file_;
};

}  // namespace kelpo::service

#endif  // KELPO_SERVICE_WORKER_H_
