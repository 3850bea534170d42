/*
 * Hands work from any calling thread to a single detached thread through a locked queue, and
 * blocks the caller on a future until that piece has run. Work runs one piece at a time, in the
 * order queued.
 */
#include "python/spawning_thread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

namespace scachain {

namespace {

class SpawningThread {
 public:
  SpawningThread() : thread_([this] { serve(); }) { thread_.detach(); }

  void run(const std::function<void()>& work) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    done.get();
  }

 private:
  [[noreturn]] void serve() {
    for (;;) {
      std::packaged_task<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs unlocked, so others can queue meanwhile; an exception lands in the future and leaves
      // the loop running.
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> tasks_;
  // Declared last: serve() uses the members above at once.
  std::thread thread_;
};

}  // namespace

void on_spawning_thread(const std::function<void()>& work) {
  // Never destroyed: it serves until the process ends.
  static SpawningThread* const spawner = new SpawningThread;
  spawner->run(work);
}

}  // namespace scachain
