#include "services/native/command_runner.h"

// Not built yet: answers as an unknown command.
namespace vandrel::command_runner {
namespace { void notBuilt(Reply& r) { r.fail("Unsupported operation: Unknown command: " + r.command()); } }
void runCommand(std::string, std::optional<std::string>, bool, Reply reply) { notBuilt(reply); }
}
