// The locks and waits of the scan's threads. Every hold of them is a few hundred
// nanoseconds (a path parsed, a chunk buffer claimed, a flag set), and with a dozen threads
// taking them thousands of times a second a waiter that went to sleep at once cost a
// system call on both sides: ScanMutex spins a little before it sleeps (glibc's adaptive
// mutex where there is one, a plain one elsewhere). PERF NOTES: the gcc sources as
// 115,980 files (src-files) took less time, and less system time, than with std::mutex
// (bench/RESULTS.md, "Figures behind the scan's tuning").
#pragma once

#include <pthread.h>

#include <mutex>

namespace platform {

class ScanMutex {
 public:
  ScanMutex();
  ~ScanMutex();
  ScanMutex(const ScanMutex&) = delete;
  ScanMutex& operator=(const ScanMutex&) = delete;

  void lock() { pthread_mutex_lock(&Mutex); }
  bool try_lock() { return pthread_mutex_trylock(&Mutex) == 0; }
  void unlock() { pthread_mutex_unlock(&Mutex); }

 private:
  friend class ScanCondition;
  pthread_mutex_t Mutex;
};

class ScanCondition {
 public:
  ScanCondition() { pthread_cond_init(&Condition, nullptr); }
  ~ScanCondition() { pthread_cond_destroy(&Condition); }
  ScanCondition(const ScanCondition&) = delete;
  ScanCondition& operator=(const ScanCondition&) = delete;

  // Waits, with `hold` held, until ready() is true.
  template <typename Ready>
  void wait(std::unique_lock<ScanMutex>& hold, Ready ready) {
    while (!ready()) pthread_cond_wait(&Condition, &hold.mutex()->Mutex);
  }
  void notify_one() { pthread_cond_signal(&Condition); }
  void notify_all() { pthread_cond_broadcast(&Condition); }

 private:
  pthread_cond_t Condition;
};

}  // namespace platform
