#pragma once

#include <chrono>
#include <functional>

#include "services/native/reply.h"

namespace vandrel::testing {

// Runs the default main context until `done()` holds or `timeout` passes;
// true when `done()` held.
bool spinUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs the main loop for about `duration`, letting pending work progress.
void spinFor(std::chrono::milliseconds duration);

// Starts a command with a fresh reply and runs the main loop until it has
// answered. A command that does not answer within `timeout` fails the test
// (the outcome then has completed false and failure "no answer").
CommandOutcome awaitCommand(const std::function<void(Reply)>& start,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace vandrel::testing
