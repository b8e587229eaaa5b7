/*
 * Exercises the thread pool: sliced loops, tasks, per-thread objects and use after fork.
 * nested_slices does the heavy work for two tests and reports failure as 0, so a child process can
 * turn it into an exit status.
 */
#include "base/parallel.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/task.h"

namespace qx::parallel {
namespace {

// Slices nested inside slices, far more than the pool has threads: each runs once, on some thread.
size_t nested_slices() {
  std::atomic<size_t> ran{0};
  std::mutex m;
  std::set<std::thread::id> threads;
  // An outer slice finishes only after its 64 inner ones, so threads that wait must not stall the
  // pool.
  run_slices(64, [&](unsigned) {
    run_slices(64, [&](unsigned) {
      ++ran;
      std::lock_guard l(m);
      threads.insert(std::this_thread::get_id());
    });
  });
  // More than one thread is demanded only where the machine reports at least two;
  // hardware_concurrency may also return 0 for unknown.
  return ran == 64 * 64 && (std::thread::hardware_concurrency() < 2 || threads.size() > 1) ? ran.load() : 0;
}

TEST(Parallel, EverySliceRunsOnceAndTheFirstFailureIsThrownAfterAll) {
  EXPECT_EQ(nested_slices(), 64u * 64u);
  std::atomic<int> ran{0};
  EXPECT_THROW(run_slices(8,
                          [&](unsigned i) {
                            // Counted before the throw, so slice 3 is among the 8.
                            ++ran;
                            if (i == 3) throw std::bad_alloc();
                          }),
               std::bad_alloc);
  EXPECT_EQ(ran, 8);
}

TEST(Parallel, TasksGiveTheirResultOrTheirException) {
  std::vector<Task<int>> tasks;
  for (int i = 0; i < 100; ++i) tasks.push_back(start([i] { return i * 2; }));
  int sum = 0;
  for (auto& t : tasks) sum += t.get();
  // Twice the sum of 0 to 99, 2 * 4950.
  EXPECT_EQ(sum, 9900);
  auto failing = start([]() -> int { throw std::runtime_error("no"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(Parallel, EachThreadHasItsOwnObject) {
  struct Tag;
  int* mine = &per_thread<int, Tag>();
  int* theirs = nullptr;
  start_thread([&] { theirs = &per_thread<int, Tag>(); }).join();
  EXPECT_NE(mine, theirs);
}

TEST(Parallel, AChildOfForkRunsSlicesOnThreadsOfItsOwn) {
  // Starts the pool in the parent first; fork copies only the calling thread.
  ASSERT_EQ(nested_slices(), 64u * 64u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);  // a child waiting for its parent's threads would wait for ever
    // _exit skips the exit handlers and buffered output inherited from the parent.
    _exit(nested_slices() == 64u * 64u ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace qx::parallel
