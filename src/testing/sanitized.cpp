#include "testing/sanitized.h"

#include <dlfcn.h>

namespace tarnwick::testing {

// Every program of the sanitizer build links the address sanitizer's run-time; this library
// itself is built alike in both builds, so it asks the loaded program rather than its compiler.
bool sanitized_build() { return ::dlsym(RTLD_DEFAULT, "__asan_init") != nullptr; }

}  // namespace tarnwick::testing
