// Settings store figures: how long the load takes (obtain to its answer) and
// how long one set blocks the main loop, for a file the size the client keeps
// (ten addresses and a flag). A set replaces the file atomically and syncs it;
// the same write without the sync is timed beside it, to show what the sync
// costs on this machine, and so is a plain truncate-and-write in place, the
// write that a crash could leave empty or cut. Runs in a temporary data home, never the user's.
//
// Usage: settings_store_bench [sets]   (default 200)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "shell/settings_store.h"

using Clock = std::chrono::steady_clock;
using vandrel::shell::SettingsStore;

namespace {

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void printFigures(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  std::printf("%-44s n=%zu  mean %.3f ms  median %.3f ms  p95 %.3f ms  max %.3f ms\n", what, times.size(),
              sum / times.size(), times[times.size() / 2], times[times.size() * 95 / 100], times.back());
}

std::vector<std::string> history(int round) {
  std::vector<std::string> list;
  for (int i = 0; i < 10; ++i)
    list.push_back("http://server.example:8080/main/records/" + std::to_string(round * 10 + i) + "?view=list");
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  int sets = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  char* home = g_dir_make_tmp("vandrel-settings-bench-XXXXXX", nullptr);
  if (!home) return 1;
  g_setenv("XDG_DATA_HOME", home, TRUE);

  // A first file, so that the load reads and parses something real.
  std::string directory = SettingsStore::directory();
  std::string first = R"({"vandrel.darkTheme":true,"vandrel.history":[)";
  for (int i = 0; i < 10; ++i) first += (i ? "," : "") + std::string("\"http://server.example/") + std::to_string(i) + "\"";
  first += "]}";
  g_file_set_contents((directory + "/settings.json").c_str(), first.c_str(), -1, nullptr);

  SettingsStore* store = nullptr;
  bool answered = false;
  auto start = Clock::now();
  SettingsStore::obtain([&](SettingsStore* s, const std::string& failure) {
    store = s;
    answered = true;
    if (!s) std::fprintf(stderr, "load failed: %s\n", failure.c_str());
  });
  while (!answered) g_main_context_iteration(nullptr, TRUE);
  std::printf("%-44s %.3f ms\n", "load (obtain to answer, file of 10 addresses)", millisecondsSince(start));
  if (!store) return 1;

  std::vector<double> synced;
  for (int round = 0; round < sets; ++round) {
    auto list = history(round);
    auto begin = Clock::now();
    store->setStringList("history", list);
    synced.push_back(millisecondsSince(begin));
  }
  printFigures("set history (atomic replace, synced)", synced);

  std::vector<double> unsynced;
  std::string scratch = directory + "/scratch.json";
  for (int round = 0; round < sets; ++round) {
    std::string text = vandrel::Json(history(round)).dump();
    auto begin = Clock::now();
    g_file_set_contents_full(scratch.c_str(), text.c_str(), -1, G_FILE_SET_CONTENTS_CONSISTENT, 0666, nullptr);
    unsynced.push_back(millisecondsSince(begin));
  }
  printFigures("same write without the sync (for comparison)", unsynced);

  std::vector<double> inPlace;
  for (int round = 0; round < sets; ++round) {
    std::string text = vandrel::Json(history(round)).dump();
    auto begin = Clock::now();
    g_file_set_contents_full(scratch.c_str(), text.c_str(), -1, G_FILE_SET_CONTENTS_NONE, 0666, nullptr);
    inPlace.push_back(millisecondsSince(begin));
  }
  printFigures("truncate and write in place (for comparison)", inPlace);

  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  g_free(home);
  return 0;
}
