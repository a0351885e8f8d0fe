/*
 * Writes trace events to standard error only when VANDREL_TRACE is exactly "1". The variable is
 * read once and the answer is kept for the process.
 */
#include "shell/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vandrel::shell {

bool traceEnabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("VANDREL_TRACE");
    return value && std::strcmp(value, "1") == 0;
  }();
  return enabled;
}

void trace(const std::string& event) {
  if (!traceEnabled()) return;
  std::fprintf(stderr, "vandrel: %s\n", event.c_str());
  std::fflush(stderr);
}

}  // namespace vandrel::shell
