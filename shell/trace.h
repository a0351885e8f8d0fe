#pragma once

#include <string>

namespace vandrel::shell {

// Start-up and load events for tests and benchmarks: with the environment
// variable VANDREL_TRACE set to 1, each event is one line on standard error,
// "vandrel: <event>". Quiet otherwise.
bool traceEnabled();
void trace(const std::string& event);

}  // namespace vandrel::shell
