/// Threads kept for reuse. Starting a thread costs several times more than
/// handing work to one that waits (on a virtual machine some 50 µs against 10),
/// and every request starts several: its session, its Zent connection, the
/// server's side of that connection. A task runs on a thread that has finished
/// its last task and waits, or on a new one; a thread that waits longer than
/// the idle limit ends, so an idle process goes back to its own threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace threads {

class CThreadCache {
 public:
  /// The end of one task, to wait for: std::thread's join without the thread.
  class Handle {
   public:
    Handle() = default;
    Handle(Handle&&) noexcept = default;
    Handle& operator=(Handle&&) noexcept;
    ~Handle() = default;  // dropping a handle detaches the task
    bool joinable() const { return done_ != nullptr; }
    /// Waits until the task has returned. REQUIRES: not called by the task itself.
    void join();

   private:
    friend class CThreadCache;
    struct Done;
    explicit Handle(std::shared_ptr<Done> done) : done_(std::move(done)) {}
    std::shared_ptr<Done> done_;
  };

  /// The process's cache. It is never destroyed: waiting threads may outlive
  /// every static object and simply end with the process.
  static CThreadCache& instance();

  explicit CThreadCache(std::chrono::milliseconds idleLimit = std::chrono::milliseconds(1000),
                        std::size_t maxWaiting = 64);
  CThreadCache(const CThreadCache&) = delete;
  CThreadCache& operator=(const CThreadCache&) = delete;
  /// Waits for the running tasks' end; no task may be started meanwhile.
  ~CThreadCache();

  /// Runs `task` on a waiting thread or a new one. Throws std::system_error
  /// when no thread can be started, as std::thread does; a task that throws
  /// ends the process, as on a std::thread.
  Handle run(std::function<void()> task);
  /// Ends every waiting thread now (a stopping service lets its threads go).
  void endWaiting();
  /// Threads that wait for a task.
  std::size_t waiting() const;
  /// Threads that exist: running a task or waiting.
  std::size_t threads() const;

 private:
  struct Slot;  // one waiting thread
  void work(std::function<void()> task, std::shared_ptr<Handle::Done> done);

  const std::chrono::milliseconds idleLimit_;
  const std::size_t maxWaiting_;
  mutable std::mutex mutex_;
  std::condition_variable allEnded_;
  std::vector<std::shared_ptr<Slot>> waiting_;  // the most recently finished last
  std::size_t threads_ = 0;
  bool closing_ = false;
};

}  // namespace threads
