#include "pyapi/guard.h"

#include <cstdlib>
#include <exception>
#include <new>

namespace qx::pyapi {

int& lock_count() {
  thread_local int count = 0;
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
  } catch (const std::exception& e) {
    Error::internal(e.what()).restore();
  } catch (...) {
    Error::internal("unknown internal fault").restore();
  }
}

}  // namespace qx::pyapi
