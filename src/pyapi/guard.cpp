#include "pyapi/guard.h"

#include <cstdlib>
#include <exception>
#include <new>

namespace qx::pyapi {

int& lock_count() {
  thread_local int count = 0;
  return count;
}

LockCount::LockCount() {
  int& c = lock_count();
  // A negative count marks a section where attaching to the interpreter is forbidden.
  if (c < 0) std::abort();
  ++c;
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
