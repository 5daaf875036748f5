#pragma once

#include <glib-object.h>

#include <utility>

namespace tarnwick::gui::gtk {

// Owns one reference to a GObject and drops it when it goes.
template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already owns (a constructor's or a getter marked "full").
  static Ref adopt(T* object) {
    Ref ref;
    ref.object_ = object;
    return ref;
  }
  // Adds a reference of its own to an object that someone else owns.
  static Ref share(T* object) { return adopt(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr); }

  Ref(const Ref& other) : object_(other.object_ != nullptr ? static_cast<T*>(g_object_ref(other.object_)) : nullptr) {}
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_ != nullptr) g_object_unref(object_);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace tarnwick::gui::gtk
