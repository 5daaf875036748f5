#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace tarnwick::desktop {

// A value made by its first user and kept, value or error text, for the life of its owner:
// concurrent first users wait for the one that makes it, and a stored error is never retried.
template <typename T>
class OnceValue {
 public:
  using Value = core::Result<T, std::string>;

  const Value& get(const std::function<Value()>& make) {
    std::call_once(flag_, [&] { value_.emplace(make()); });
    return *value_;
  }

 private:
  std::once_flag flag_;
  std::optional<Value> value_;
};

}  // namespace tarnwick::desktop
