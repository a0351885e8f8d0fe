/*
 * Loads libserialport with dlopen on first use and resolves the functions it needs into one table.
 * functions() takes the mutex, asks candidateFiles() which files to try from LIBSERIALPORT_PATH,
 * opens the first that loads and looks up every function. A missing symbol closes the handle and
 * rethrows, so functions_ stays empty and the next call tries again. Once the table is built the
 * handle is never closed, so its function pointers stay valid.
 */
#include "platform/serial_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>

namespace vandrel {
namespace {

constexpr const char* kLibraryName = "libserialport.so";
constexpr const char* kVersionedLibraryName = "libserialport.so.0";

// Reports whether stat succeeds on path, following symbolic links; isDirectory is written only
// when it does.
bool exists(const std::string& path, bool* isDirectory = nullptr) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(info.st_mode);
  return true;
}

// dlopen searches the system's path for a name without a slash; a file named
// by the environment is meant as a path, even a relative one.
std::string asPath(const std::string& file) {
  return file.find('/') == std::string::npos ? "./" + file : file;
}

template <class F>
void lookUp(void* handle, const char* name, F*& slot) {
  // Clears any earlier error first, so the dlerror after a null dlsym reports this lookup and not
  // a stale one.
  dlerror();
  void* address = dlsym(handle, name);
  if (!address) {
    const char* reason = dlerror();
    throw SerialLibraryError(std::string("the serial port library has no function ") + name + ": " +
                             (reason ? reason : "not found"));
  }
  slot = reinterpret_cast<F*>(address);
}

sp::Functions lookUpAll(void* handle) {
  sp::Functions f{};
  lookUp(handle, "sp_get_port_by_name", f.get_port_by_name);
  lookUp(handle, "sp_free_port", f.free_port);
  lookUp(handle, "sp_open", f.open);
  lookUp(handle, "sp_close", f.close);
  lookUp(handle, "sp_new_config", f.new_config);
  lookUp(handle, "sp_free_config", f.free_config);
  lookUp(handle, "sp_set_config_baudrate", f.set_config_baudrate);
  lookUp(handle, "sp_set_config", f.set_config);
  lookUp(handle, "sp_nonblocking_write", f.nonblocking_write);
  lookUp(handle, "sp_last_error_code", f.last_error_code);
  lookUp(handle, "sp_last_error_message", f.last_error_message);
  lookUp(handle, "sp_free_error_message", f.free_error_message);
  return f;
}

// Opens the first candidate that loads; the failure names every attempt.
void* openLibrary(const std::vector<std::string>& candidates) {
  std::string reasons;
  for (const auto& file : candidates) {
    // RTLD_NOW resolves all of the library's symbols here, so a library with an unresolvable
    // dependency fails in this loop rather than at a later call.
    if (void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    const char* reason = dlerror();
    // Two failed candidates give "first reason; second reason" in the thrown text.
    reasons += (reasons.empty() ? "" : "; ") + std::string(reason ? reason : file + ": not loaded");
  }
  throw SerialLibraryError("cannot load the serial port library: " + reasons);
}

}  // namespace

std::vector<std::string> SerialLibrary::candidateFiles() {
  const char* configured = std::getenv("LIBSERIALPORT_PATH");
  if (!configured || !*configured) return {kLibraryName, kVersionedLibraryName};

  std::string path = configured;
  bool isDirectory = false;
  if (!exists(path, &isDirectory))
    throw SerialLibraryError("cannot load the serial port library: LIBSERIALPORT_PATH names nothing that exists: " +
                             path);
  if (!isDirectory) return {asPath(path)};

  std::string directory = asPath(path);
  // A directory given as "libs" becomes "./libs/", so the candidates read
  // "./libs/libserialport.so".
  if (directory.back() != '/') directory += '/';
  // The unversioned name comes only with the development package.
  if (!exists(directory + kLibraryName) && exists(directory + kVersionedLibraryName))
    return {directory + kVersionedLibraryName};
  return {directory + kLibraryName};
}

const sp::Functions& SerialLibrary::functions() {
  std::lock_guard lock(mutex_);
  // Checked under the lock, so two threads never load the library twice.
  if (!functions_) {
    void* handle = openLibrary(candidateFiles());
    try {
      functions_ = std::make_unique<sp::Functions>(lookUpAll(handle));
    } catch (...) {
      dlclose(handle);
      throw;
    }
    // The handle stays open for the life of the process.
  }
  return *functions_;
}

std::shared_ptr<Plugin> makeSerialPortPlugin() { return std::make_shared<SerialLibrary>(); }

std::shared_ptr<SerialLibrary> serialPortLibrary() {
  // A plug-in of another type under this name gives null from find, and so the default is
  // returned.
  return PluginRegistry::global().findOrDefault<SerialLibrary>("serial_port");
}

}  // namespace vandrel
