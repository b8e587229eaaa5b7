#include "base/parallel.h"

#include <pthread.h>
#include <sys/mman.h>

#include <condition_variable>
#include <new>
#include <system_error>

namespace qx::parallel {

namespace {

constinit const ThreadLocals* g_locals = nullptr;
thread_local bool t_prepared = false;

void make_thread_locals() noexcept {
  t_prepared = true;  // this library's block
  volatile int runtime = std::uncaught_exceptions();  // the C++ runtime's block
  (void)runtime;
  for (const ThreadLocals* l = g_locals; l; l = l->next) {
    try {
      l->make();
    } catch (...) {
      // made on first use instead
    }
  }
}

struct Worker {
  std::mutex m;
  std::condition_variable cv;
  Thread::Job* job = nullptr;
  bool finished = false;
  // Start: the starter lets the thread go on (or refuses it), the thread says it is ready.
  bool go = false;
  bool refused = false;
  bool ready = false;
};

void serve(Worker& w) {
  {
    std::unique_lock l(w.m);
    w.cv.wait(l, [&] { return w.go; });
    if (w.refused) {
      w.ready = true;
      w.cv.notify_all();
      return;
    }
  }
  make_thread_locals();
  std::unique_lock l(w.m);
  w.ready = true;
  w.cv.notify_all();
  for (;;) {
    w.cv.wait(l, [&] { return w.job != nullptr; });
    Thread::Job* job = w.job;
    l.unlock();
    job->run();
    l.lock();
    w.job = nullptr;
    w.finished = true;
    w.cv.notify_all();
  }
}

// A little address space is free: what a new thread's thread-local blocks need.
bool room_left() noexcept {
  constexpr size_t kRoom = size_t{1} << 20;
  void* p = mmap(nullptr, kRoom, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  munmap(p, kRoom);
  return true;
}

// A pool thread, or none. Threads start one at a time, each making its thread-local blocks
// only once its stack is mapped and room is left beside it.
Worker* launch() noexcept {
  Worker* w = new (std::nothrow) Worker;
  if (!w) return nullptr;
  try {
    std::thread([w] { serve(*w); }).detach();
  } catch (...) {
    delete w;
    return nullptr;
  }
  const bool room = room_left();
  std::unique_lock l(w->m);
  w->go = true;
  w->refused = !room;
  w->cv.notify_all();
  w->cv.wait(l, [&] { return w->ready; });
  return room ? w : nullptr;  // a refused thread has ended; its few bytes stay
}

struct Pool {
  std::mutex m;
  std::vector<Worker*> idle;
  bool started = false;
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: its threads outlive static destruction
  return *p;
}

void start_pool() noexcept {
  Pool& p = pool();
  std::lock_guard l(p.m);
  if (p.started) return;
  p.started = true;
  static bool forks_handled = false;
  if (!forks_handled) {
    // A child of fork has none of the threads: it starts its own pool on first use.
    forks_handled = pthread_atfork([] { pool().m.lock(); }, [] { pool().m.unlock(); },
                                   [] {
                                     Pool& c = pool();
                                     c.idle.clear();
                                     c.started = false;
                                     c.m.unlock();
                                   }) == 0;
  }
  // As many threads as slices of one piece of work, and as many again for work that runs
  // beside it (compression during a save, tasks of an open).
  const unsigned n = 2 * std::max(2u, std::thread::hardware_concurrency()) - 1;
  try {
    p.idle.reserve(n);  // a thread given back never allocates
  } catch (...) {
    return;
  }
  for (unsigned i = 0; i < n; ++i) {
    Worker* w = launch();
    if (!w) break;
    p.idle.push_back(w);
  }
}

}  // namespace

ThreadLocals::ThreadLocals(void (*m)()) noexcept : make(m), next(g_locals) { g_locals = this; }

void prepare_this_thread() noexcept {
  if (t_prepared) return;
  make_thread_locals();
  start_pool();
}

Thread Thread::start(std::unique_ptr<Job> job) {
  start_pool();
  Pool& p = pool();
  Worker* w = nullptr;
  {
    std::lock_guard l(p.m);
    if (!p.idle.empty()) {
      w = p.idle.back();
      p.idle.pop_back();
    }
  }
  if (!w) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  {
    std::lock_guard l(w->m);
    w->job = job.get();
    w->finished = false;
  }
  w->cv.notify_all();
  Thread t;
  t.job_ = std::move(job);
  t.worker_ = w;
  return t;
}

void Thread::join() noexcept {
  if (!worker_) return;
  Worker& w = *static_cast<Worker*>(worker_);
  {
    std::unique_lock l(w.m);
    w.cv.wait(l, [&] { return w.finished; });
  }
  worker_ = nullptr;
  job_.reset();
  Pool& p = pool();
  std::lock_guard l(p.m);
  p.idle.push_back(&w);
}

}  // namespace qx::parallel
