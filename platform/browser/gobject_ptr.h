#pragma once

#include <glib-object.h>

#include <utility>

namespace vandrel {

// Owns one reference to a GObject. Adopting a floating reference sinks it, so
// a widget created with gtk_*_new and kept in a GObjectPtr survives being
// removed from its container.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (or sinks a floating one).
  static GObjectPtr adopt(T* object) {
    GObjectPtr ptr;
    if (object && g_object_is_floating(object)) g_object_ref_sink(object);
    ptr.object_ = object;
    return ptr;
  }
  // Adds a reference of its own to an object someone else owns.
  static GObjectPtr share(T* object) {
    GObjectPtr ptr;
    if (object) ptr.object_ = static_cast<T*>(g_object_ref(object));
    return ptr;
  }
  GObjectPtr(const GObjectPtr& other) : object_(other.object_ ? static_cast<T*>(g_object_ref(other.object_)) : nullptr) {}
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() { reset(); }

  void reset() {
    if (object_) g_object_unref(std::exchange(object_, nullptr));
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// Owns a GError.
class GErrorPtr {
 public:
  GErrorPtr() = default;
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() { g_clear_error(&error_); }
  GError** out() { return &error_; }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  const char* message() const { return error_ ? error_->message : ""; }

 private:
  GError* error_ = nullptr;
};

}  // namespace vandrel
