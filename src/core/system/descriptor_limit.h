#pragma once

#include <cstdint>
#include <string>

#include "core/base/result.h"

// How many descriptors this process may hold open.
namespace tarnwick::core {

// Raises the soft limit on open descriptors to the hard one, so that a program that serves many
// connections is held to what the administrator allows rather than to the usual 1024. Gives the
// soft limit now in force; a failure says why, and leaves the limit as it was.
TextResult<std::uint64_t> raise_descriptor_limit();

}  // namespace tarnwick::core
