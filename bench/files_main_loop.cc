// The file services alone, without the bridge: a readFile and a writeFile of
// one big file, each run on the main loop while a 5 ms timer ticks on it.
// Prints when each answered and the longest gap between two ticks, which is
// the longest time the main loop was held up while the command ran.
// Usage: files_main_loop_bench <big file> <file to write>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <glib.h>

#include "platform/base64.h"
#include "services/native/files.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Ticks {
  Clock::time_point last = Clock::now();
  double longestGap = 0;

  static gboolean tick(gpointer data) {
    auto* self = static_cast<Ticks*>(data);
    auto now = Clock::now();
    self->longestGap = std::max(self->longestGap, std::chrono::duration<double>(now - self->last).count());
    self->last = now;
    return G_SOURCE_CONTINUE;
  }
};

template <class Start>
void measure(const char* name, Start start) {
  Ticks ticks;
  bool answered = false;
  std::string outcome;
  const auto begin = Clock::now();
  guint timer = g_timeout_add(5, &Ticks::tick, &ticks);
  start(vandrel::Reply(name, [&](vandrel::CommandOutcome o) {
    answered = true;
    const vandrel::Json& result = o.resultMap.contains("result") ? o.resultMap["result"] : o.resultMap;
    outcome = result.is_string() ? std::to_string(result.get_ref<const std::string&>().size()) + " Base64 characters"
                                 : o.resultMap.dump();
  }));
  const double call = std::chrono::duration<double>(Clock::now() - begin).count();
  while (!answered) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(timer);
  std::printf("  %-9s answered after %6.3f s (the call returned after %.3f s); longest main-loop gap %.3f s; %s\n",
              name, std::chrono::duration<double>(Clock::now() - begin).count(), call, ticks.longestGap,
              outcome.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <big file> <file to write>\n", argv[0]);
    return 2;
  }
  const std::string source = argv[1], destination = argv[2];
  measure("readFile", [&](vandrel::Reply r) { vandrel::files::readFile(source, std::move(r)); });

  std::ifstream in(source, std::ios::binary);
  std::string content = vandrel::base64Encode(std::string(std::istreambuf_iterator<char>(in), {}));
  measure("writeFile", [&](vandrel::Reply r) {
    vandrel::files::writeFile("", destination, std::move(content), false, std::move(r));
  });
  return 0;
}
