#include "services/native/network.h"

// Not built yet: answers as an unknown command.
namespace vandrel::network {
namespace { void notBuilt(Reply& r) { r.fail("Unsupported operation: Unknown command: " + r.command()); } }
void sendTCP(std::string, int64_t, std::string, int64_t, Reply reply) { notBuilt(reply); }
void sendUDP(std::string, int64_t, std::string, Reply reply) { notBuilt(reply); }
void writeToSocket(std::string, int64_t, std::string, std::string, Reply reply) { notBuilt(reply); }
void ping(std::string, Reply reply) { notBuilt(reply); }
}
