#include "testing/sanitized.h"

namespace tarnwick::testing {

// This library is built with the code under test, instrumented in the sanitizer build.
bool sanitized_build() {
#ifdef __SANITIZE_ADDRESS__
  return true;
#else
  return false;
#endif
}

}  // namespace tarnwick::testing
