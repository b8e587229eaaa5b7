#include "pyapi/guard.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "base/parallel.h"

namespace qx::pyapi {

int& lock_count() {
  thread_local int count = 0;
  // Thread-local blocks are allocated on first use, and a failure there ends the process: they
  // are made on the thread's first entry, before any work, and not first by a bad_alloc.
  parallel::prepare_this_thread();
  return count;
}

LockCount::LockCount() : count_(lock_count()) {
  // A negative count marks a section where attaching to the interpreter is forbidden.
  if (count_ < 0) std::abort();
  ++count_;
}

void raise_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::length_error&) {
    PyErr_NoMemory();  // a container asked to grow past what it can address
  } catch (const std::exception& e) {
    Error::internal(std::string("internal fault: ") + e.what()).restore();
  } catch (...) {
    Error::internal("unknown internal fault").restore();
  }
}

}  // namespace qx::pyapi
