#pragma once
// A small fixed-size pool of worker threads: the shell's asynchronous task
// runtime. Tasks run in the order they were posted, each on one of the
// workers; with more than one worker, tasks may run concurrently.
//
// Thread rules:
//   - post() may be called from any thread, including from a running task.
//   - shutdown() and the destructor may be called from any thread except a
//     worker of this pool (a worker cannot join itself). They stop accepting
//     tasks, let the workers finish every task already queued, and join them.
//     Calling shutdown() again is harmless.
//   - A task posted after shutdown has begun is dropped: post() returns false
//     and the task is destroyed on the calling thread without running.
//   - A task that throws is ended there; the exception is discarded so that
//     one bad task neither kills its worker nor the process.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelmora::support {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  // Starts `threads` workers (at least one).
  explicit WorkerPool(std::size_t threads = default_thread_count());
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`. Returns false, without running it, once shutdown began.
  bool post(Task task);

  void shutdown();

  std::size_t thread_count() const { return m_threads.size(); }

  // A few threads: the work is short (decompressing small pages), so more
  // workers than cores would only add contention.
  static std::size_t default_thread_count();

 private:
  void run();

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Task> m_tasks;
  bool m_stopping = false;
  std::mutex m_join_mutex;  // serialises concurrent shutdown() calls
  std::vector<std::thread> m_threads;
};

}  // namespace kelmora::support
