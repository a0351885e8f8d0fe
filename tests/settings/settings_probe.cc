// settings_probe: drives the settings store of one fresh process from a
// script. The store loads once per process and remembers the application
// identifier, so each test case runs in a probe of its own.
//
// Standard input: one JSON array per line, a step [name, arguments...]. Each
// step answers with one line {"reply": ...} on standard output; anything the
// store itself prints appears on standard output before the reply of the step
// that caused it. Steps:
//   ["createApp", id]          a GApplication with that identifier (the default)
//   ["dropApp"]                releases it again
//   ["obtain"]                 {"store": bool, "failure": text, "inline": bool}
//   ["obtainTwice"]            two calls before the loop runs: {"same", "inline", "stores"}
//   ["getStringList", key] / ["getBool", key]
//                              {"value": v} | {"absent": true} | {"typeError": text}
//   ["setStringList", key, [strings]] / ["setBool", key, bool]   {"written": bool}
//   ["setStringListBytes", key, [hex]]  as setStringList, each string given as hex bytes
//   ["directory"]              {"directory": path} | {"failure": text}
//   ["writeFile", path, text]  ["removeTree", path]  ["setenv", name, value]  ["unsetenv", name]
//   ["limitFileSize", bytes]   writes past that size fail (EFBIG), even for root
//   ["dropToNobody"]           runs the rest of the script as the user nobody
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <gio/gio.h>

#include "platform/json.h"
#include "shell/settings_store.h"

using vandrel::Json;
using vandrel::shell::SettingsStore;
using vandrel::shell::SettingsTypeError;

namespace {

SettingsStore* store = nullptr;
GApplication* app = nullptr;

// Runs the main loop until `done` holds; false after ten seconds.
template <class Done>
bool spinUntil(Done done) {
  bool late = false;
  guint timer = g_timeout_add_seconds(
      10,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  while (!done() && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(timer);
  return done();
}

Json obtain() {
  bool answered = false;
  Json reply;
  SettingsStore::obtain([&](SettingsStore* s, const std::string& failure) {
    answered = true;
    store = s;
    reply = {{"store", s != nullptr}, {"failure", failure}};
  });
  bool inlineAnswer = answered;
  if (!spinUntil([&] { return answered; })) return {{"timeout", true}};
  reply["inline"] = inlineAnswer;
  return reply;
}

Json obtainTwice() {
  SettingsStore* got[2] = {nullptr, nullptr};
  int answers = 0;
  for (auto& slot : got) {
    SettingsStore::obtain([&, target = &slot](SettingsStore* s, const std::string&) {
      *target = s;
      ++answers;
    });
  }
  bool inlineAnswer = answers > 0;
  if (!spinUntil([&] { return answers == 2; })) return {{"timeout", true}};
  store = got[0];
  return {{"same", got[0] == got[1]}, {"inline", inlineAnswer}, {"stores", got[0] != nullptr && got[1] != nullptr}};
}

template <class Get>
Json read(Get get) {
  if (!store) return {{"noStore", true}};
  try {
    auto value = get();
    if (!value) return {{"absent", true}};
    return {{"value", *value}};
  } catch (const SettingsTypeError& e) {
    return {{"typeError", e.what()}};
  }
}

Json dropToNobody() {
  struct passwd* nobody = getpwnam("nobody");
  if (!nobody) return {{"failure", "no user nobody"}};
  if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
    return {{"failure", g_strerror(errno)}};
  return "ok";
}

Json limitFileSize(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
  struct rlimit limit = {bytes, bytes};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return {{"failure", g_strerror(errno)}};
  return "ok";
}

// Bytes that need not be UTF-8, which a JSON step cannot carry as text.
std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

Json runStep(const Json& step) {
  const std::string name = step.at(0);
  if (name == "createApp") {
    app = g_application_new(step.at(1).get<std::string>().c_str(), G_APPLICATION_NON_UNIQUE);
    return g_application_get_default() == app ? Json("ok") : Json({{"failure", "not the default"}});
  }
  if (name == "dropApp") {
    g_clear_object(&app);
    return g_application_get_default() == nullptr ? Json("ok") : Json({{"failure", "still a default"}});
  }
  if (name == "obtain") return obtain();
  if (name == "obtainTwice") return obtainTwice();
  if (name == "getStringList") return read([&] { return store->getStringList(step.at(1)); });
  if (name == "getBool") return read([&] { return store->getBool(step.at(1)); });
  if (name == "setStringList") return {{"written", store->setStringList(step.at(1), step.at(2))}};
  if (name == "setStringListBytes") {
    std::vector<std::string> list;
    for (const auto& hex : step.at(2)) list.push_back(fromHex(hex));
    return {{"written", store->setStringList(step.at(1), list)}};
  }
  if (name == "setBool") return {{"written", store->setBool(step.at(1), step.at(2).get<bool>())}};
  if (name == "directory") {
    try {
      return {{"directory", SettingsStore::directory()}};
    } catch (const std::exception& e) {
      return {{"failure", e.what()}};
    }
  }
  if (name == "writeFile") {
    std::ofstream(step.at(1).get<std::string>(), std::ios::binary | std::ios::trunc) << step.at(2).get<std::string>();
    return "ok";
  }
  if (name == "removeTree") {
    std::filesystem::remove_all(step.at(1).get<std::string>());
    return "ok";
  }
  if (name == "setenv") return g_setenv(step.at(1).get<std::string>().c_str(), step.at(2).get<std::string>().c_str(), TRUE) ? "ok" : "failed";
  if (name == "unsetenv") {
    g_unsetenv(step.at(1).get<std::string>().c_str());
    return "ok";
  }
  if (name == "limitFileSize") return limitFileSize(step.at(1).get<rlim_t>());
  if (name == "dropToNobody") return dropToNobody();
  return {{"failure", "unknown step " + name}};
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    Json reply;
    try {
      reply = runStep(Json::parse(line));
    } catch (const std::exception& e) {
      reply = {{"failure", std::string("bad step: ") + e.what()}};
    }
    std::printf("%s\n", Json({{"reply", reply}}).dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    std::fflush(stdout);
  }
  g_clear_object(&app);
  return 0;
}
