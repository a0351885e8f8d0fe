#pragma once

#include <memory>
#include <string>

#include <gio/gio.h>

// Owning handles for the GLib objects that the services hold across
// asynchronous steps (the window's widgets use the shared GObjectPtr of the
// browser adapter, which also sinks floating references).
namespace vandrel::gio {

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The message of an error that a GIO call reported, or `fallback` for none.
inline std::string messageOf(const GError* error, const char* fallback = "unknown failure") {
  return error && error->message ? error->message : fallback;
}

// Hands a shared owner to a C callback as its user data; `takeShared`
// in the callback gets it back and frees the holder. Each asynchronous step
// keeps the state it works on alive until its callback has run.
template <class T>
gpointer holdShared(std::shared_ptr<T> owner) {
  return new std::shared_ptr<T>(std::move(owner));
}

template <class T>
std::shared_ptr<T> takeShared(gpointer data) {
  auto* holder = static_cast<std::shared_ptr<T>*>(data);
  std::shared_ptr<T> owner = std::move(*holder);
  delete holder;
  return owner;
}

}  // namespace vandrel::gio
