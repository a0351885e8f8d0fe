#include "services/native/serial_port.h"

#include <cerrno>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/async.h"
#include "platform/base64.h"
#include "platform/serial_library.h"

// writeToComPort: look the port up, open it for reading and writing, set only
// its baud rate, write the bytes once without blocking, close it. Every
// outcome is answered in "result": null when the port took every byte, else a
// text. The library calls block, so they run on one worker thread of their
// own, one command at a time in the order the commands arrived: two commands
// never interleave, and the window is not held up by a slow device.
namespace vandrel::serial_port {
namespace {

constexpr const char* kErrorPrefix = "Error writing to COM port: ";

async::SerialQueue& serialQueue() {
  // Lives for the whole process, like the library it drives.
  static auto* queue = new async::SerialQueue;
  return *queue;
}

// A library call that failed with an error code.
struct LibraryFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string lastLibraryError(const sp::Functions& sp, const char* call, int code) {
  std::string message;
  if (char* text = sp.last_error_message()) {
    message = text;
    sp.free_error_message(text);
  }
  return "serial port error in " + std::string(call) + ": " + message + " (error code " +
         std::to_string(code) + ")";
}

// The library's rule: 0 or more is success; a negative return is a failure
// only when the library then reports a non-zero error code.
int judge(const sp::Functions& sp, const char* call, int returned) {
  if (returned >= 0) return returned;
  int code = sp.last_error_code();
  if (code != 0) throw LibraryFailure(lastLibraryError(sp, call, code));
  return returned;
}

// The library reports the operating system's errno as its error code and never
// clears it, so it is cleared before each call: a code left over from earlier
// work on this thread must not be taken for this call's failure.
template <class Call>
int callJudged(const sp::Functions& sp, const char* name, Call call) {
  errno = 0;
  return judge(sp, name, call());
}

// Releases the port and the configuration on every way out of the command.
class PortSession {
 public:
  explicit PortSession(const sp::Functions& sp) : sp_(sp) {}
  PortSession(const PortSession&) = delete;
  PortSession& operator=(const PortSession&) = delete;
  ~PortSession() {
    close();
    if (config) sp_.free_config(config);
    if (port) sp_.free_port(port);
  }

  void close() {
    if (open) sp_.close(port);  // its result is not examined
    open = false;
  }

  sp::Port* port = nullptr;
  sp::Config* config = nullptr;
  bool open = false;

 private:
  const sp::Functions& sp_;
};

int baudRateArgument(int64_t baudRate) {
  if (baudRate < std::numeric_limits<int>::min() || baudRate > std::numeric_limits<int>::max())
    throw std::out_of_range("the baud rate " + std::to_string(baudRate) + " is out of range");
  return static_cast<int>(baudRate);
}

// The whole command, on the serial worker thread. Empty when every byte was
// taken, else the answer's text.
std::optional<std::string> writeBytes(SerialLibrary& library, const std::string& portName, int64_t baudRate,
                                      const std::string& dataBase64) {
  const sp::Functions& sp = library.functions();
  PortSession session(sp);

  // A look-up that fails without an error code yields no port; the open
  // below then fails.
  callJudged(sp, "sp_get_port_by_name", [&] { return sp.get_port_by_name(portName.c_str(), &session.port); });
  if (!session.port || sp.open(session.port, sp::kModeReadWrite) != sp::kOk)
    return "Failed to open port " + portName;
  session.open = true;

  callJudged(sp, "sp_new_config", [&] { return sp.new_config(&session.config); });
  int baud = baudRateArgument(baudRate);
  callJudged(sp, "sp_set_config_baudrate", [&] { return sp.set_config_baudrate(session.config, baud); });
  callJudged(sp, "sp_set_config", [&] { return sp.set_config(session.port, session.config); });

  // Decoded only now, after the port is open and configured.
  const std::string bytes = base64Decode(dataBase64);
  int written = 0;
  if (!bytes.empty())
    written = callJudged(sp, "sp_nonblocking_write",
                         [&] { return sp.nonblocking_write(session.port, bytes.data(), bytes.size()); });
  session.close();

  if (written < 0 || static_cast<size_t>(written) != bytes.size()) return "Failed to write all bytes to port";
  return std::nullopt;
}

}  // namespace

void writeToComPort(std::string portName, int64_t baudRate, std::string dataBase64, Reply reply) {
  serialQueue().post(
      [library = serialPortLibrary(), portName = std::move(portName), baudRate,
       data = std::move(dataBase64)]() -> std::optional<std::string> {
        try {
          return writeBytes(*library, portName, baudRate, data);
        } catch (const std::exception& e) {
          return kErrorPrefix + std::string(e.what());
        }
      },
      [reply = std::move(reply)](std::optional<std::string> failure) mutable {
        if (failure)
          reply.result(std::move(*failure));
        else
          reply.result(nullptr);
      });
}

}  // namespace vandrel::serial_port
