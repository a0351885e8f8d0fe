#pragma once

#include <optional>
#include <string>

#include "services/native/reply.h"

namespace vandrel::command_runner {

// Starts one program (never through a shell). Start and decoding failures
// are not caught: they fail the reply, and the bridge answers them.
void runCommand(std::string command, std::optional<std::string> workingDirectory, bool wait, Reply reply);

}  // namespace vandrel::command_runner
