#include "services/native/serial_port.h"

// Not built yet: answers as an unknown command.
namespace vandrel::serial_port {
namespace { void notBuilt(Reply& r) { r.fail("Unsupported operation: Unknown command: " + r.command()); } }
void writeToComPort(std::string, int64_t, std::string, Reply reply) { notBuilt(reply); }
}
