#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/plugin_registry.h"

// libserialport, loaded at run time. The library is found when the first
// serial command needs it:
//   LIBSERIALPORT_PATH names a file       that file
//   LIBSERIALPORT_PATH names a directory  libserialport.so inside it, else libserialport.so.0
//   LIBSERIALPORT_PATH unset or empty     libserialport.so from the system's library
//                                         search path, else libserialport.so.0 (Debian's
//                                         run-time package ships only the versioned name)
// A LIBSERIALPORT_PATH that names nothing is a load failure. A failed load is
// tried again by the next command; a loaded library stays for the life of the
// process.
namespace vandrel {

// The parts of libserialport's C interface that the serial port writer uses.
// The structures are opaque; the numbers are the library's own.
namespace sp {
struct Port;
struct Config;
constexpr int kOk = 0;
constexpr int kModeReadWrite = 3;

struct Functions {
  int (*get_port_by_name)(const char* portname, Port** port);
  void (*free_port)(Port* port);
  int (*open)(Port* port, int mode);
  int (*close)(Port* port);
  int (*new_config)(Config** config);
  void (*free_config)(Config* config);
  int (*set_config_baudrate)(Config* config, int baudrate);
  int (*set_config)(Port* port, const Config* config);
  int (*nonblocking_write)(Port* port, const void* buf, size_t count);
  int (*last_error_code)();
  char* (*last_error_message)();
  void (*free_error_message)(char* message);
};
}  // namespace sp

struct SerialLibraryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The serial-port plug-in: owns the loaded library and its function table.
class SerialLibrary : public Plugin {
 public:
  // The library's functions, loading the library first if needed. Every
  // function is looked up once, when the library is loaded, so a library
  // that lacks one is refused before any port is touched. Throws
  // SerialLibraryError when the file cannot be found or loaded. Safe to call
  // from any thread.
  const sp::Functions& functions();

  // The files that a load tries, in order, as the environment says now.
  // Throws SerialLibraryError when LIBSERIALPORT_PATH names nothing.
  static std::vector<std::string> candidateFiles();

 private:
  std::mutex mutex_;
  std::unique_ptr<sp::Functions> functions_;
};

// A fresh, not yet loaded serial-port plug-in, for the launcher to register
// under the name "serial_port".
std::shared_ptr<Plugin> makeSerialPortPlugin();

// The registered "serial_port" plug-in, or the process's own default when
// none is registered. Call on the main loop (the registry is not locked).
std::shared_ptr<SerialLibrary> serialPortLibrary();

}  // namespace vandrel
