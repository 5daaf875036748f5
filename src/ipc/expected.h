/*
 * Holds either a result or the failure that took its place, and lets the caller test which before
 * reading it. The side is fixed by the constructor chosen, so a function can return a plain value
 * or a plain failure. Reading the wrong side breaks a precondition that only `assert` checks.
 */
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarnwick::ipc {

// A value or the failure `E` that prevented it: the socket library's failures are
// `IpcError` and `PidFileError`, not the core `Error`, so `core::Result` cannot carry them.
template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  Expected(const T& value) : storage_(std::in_place_index<0>, value) {}
  Expected(T&& value) : storage_(std::in_place_index<0>, std::move(value)) {}
  Expected(const E& error) : storage_(std::in_place_index<1>, error) {}
  Expected(E&& error) : storage_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return storage_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(storage_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(storage_);
  }
  // Moves the value out of a temporary; the object still counts as having a value afterwards.
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(storage_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& {
    assert(!has_value());
    return std::get<1>(storage_);
  }

 private:
  // Index 0 is the value and 1 the failure; `has_value` relies on this order.
  std::variant<T, E> storage_;
};

// Success has nothing to store here, so an empty `error_` means success and default construction
// gives it.
template <typename E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(E error) : error_(std::move(error)) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }

  const E& error() const& {
    assert(error_.has_value());
    return *error_;
  }

 private:
  std::optional<E> error_;
};

}  // namespace tarnwick::ipc
