#include "shell/settings_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

#include <gio/gio.h>

#include "platform/async.h"

namespace vandrel::shell {
namespace {

constexpr const char* kFileName = "settings.json";
constexpr const char* kKeyPrefix = "vandrel.";

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

std::string memberName(const std::string& key) { return kKeyPrefix + key; }

// The user's data home: $XDG_DATA_HOME when set and not empty, else
// $HOME/.local/share. Read from the environment on every call.
std::string dataHome() {
  const char* xdg = g_getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return xdg;
  const char* home = g_getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/share";
  throw std::runtime_error("neither XDG_DATA_HOME nor HOME is set, so there is no data directory");
}

// The running program's file name without its extension, symbolic links
// resolved. Remembered once found.
std::string executableName() {
  static std::string remembered;
  if (!remembered.empty()) return remembered;
  GError* raw = nullptr;
  GCharPtr target(g_file_read_link("/proc/self/exe", &raw));
  GErrorPtr error(raw);
  if (!target) throw std::runtime_error(std::string("cannot find the program's name: ") + error->message);
  std::string name = GCharPtr(g_path_get_basename(target.get())).get();
  // The kernel marks an executable that was replaced (by a rebuild, say)
  // while the program runs; the name is still the one it was started under.
  constexpr std::string_view kDeleted = " (deleted)";
  if (name.ends_with(kDeleted)) name.erase(name.size() - kDeleted.size());
  auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  remembered = name;
  return remembered;
}

// The running application's identifier, remembered once found; the
// executable's name while there is none.
std::string directoryName() {
  static std::string rememberedId;
  if (rememberedId.empty()) {
    GApplication* app = g_application_get_default();
    const char* id = app ? g_application_get_application_id(app) : nullptr;
    if (id && *id) rememberedId = id;
  }
  return rememberedId.empty() ? executableName() : rememberedId;
}

bool isDirectory(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR); }

std::string filePath() { return SettingsStore::directory() + "/" + kFileName; }

std::string readFileText(const std::string& path) {
  char* contents = nullptr;
  gsize length = 0;
  GError* raw = nullptr;
  if (!g_file_get_contents(path.c_str(), &contents, &length, &raw)) {
    GErrorPtr error(raw);
    throw std::runtime_error(error->message);
  }
  std::string text(contents, length);
  g_free(contents);
  return text;
}

// The file image from the settings file's text: its members when it holds a
// JSON object, none for an empty text or any other JSON value.
Json parseImage(const std::string& path, const std::string& text) {
  if (text.empty()) return Json::object();
  Json parsed;
  try {
    parsed = parseBrowserJson(text);
  } catch (const Json::exception& e) {
    throw std::runtime_error("the settings file " + path + " is not valid JSON: " + e.what());
  }
  if (!parsed.is_object()) return Json::object();
  for (const auto& [name, value] : parsed.items()) {
    if (value.is_null())
      throw std::runtime_error("the settings file " + path + " holds null for \"" + name + "\"");
  }
  return parsed;
}

// Replaces the file with `contents` through a temporary file in the same
// directory and a rename, so that a crash or a full disk leaves either the
// old file or the new one, never a cut one. A file that is a symbolic link is
// replaced by a regular file. An existing file keeps its permission bits.
void replaceFile(const std::string& path, const std::string& contents) {
  int mode = 0666;
  struct stat existing;
  if (stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;
  GError* raw = nullptr;
  auto flags = static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE);
  if (!g_file_set_contents_full(path.c_str(), contents.data(), static_cast<gssize>(contents.size()), flags, mode,
                                &raw)) {
    GErrorPtr error(raw);
    throw std::runtime_error(error->message);
  }
}

// The loaded store, or the load in progress with the callers waiting for it.
struct StoreState {
  std::unique_ptr<SettingsStore> loaded;
  bool loading = false;
  std::vector<SettingsStore::Obtained> waiting;
};

StoreState& state() {
  static StoreState* s = new StoreState();  // alive until the process ends
  return *s;
}

}  // namespace

std::string SettingsStore::directory() {
  std::string home = dataHome();
  std::string named = home + "/" + directoryName();
  if (isDirectory(named)) return named;
  std::string byExecutable = home + "/" + executableName();
  if (isDirectory(byExecutable)) return byExecutable;
  // Private to the user, as the XDG base directory rules ask of new data
  // directories.
  if (g_mkdir_with_parents(named.c_str(), 0700) != 0)
    throw std::runtime_error("cannot create the settings directory " + named + ": " + g_strerror(errno));
  return named;
}

SettingsStore SettingsStore::load() {
  std::string path = filePath();
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return SettingsStore(Json::object());
  return SettingsStore(parseImage(path, readFileText(path)));
}

void SettingsStore::obtain(Obtained done) {
  StoreState& s = state();
  if (s.loaded) {
    async::postToMain([store = s.loaded.get(), done = std::move(done)] { done(store, ""); });
    return;
  }
  s.waiting.push_back(std::move(done));
  if (s.loading) return;
  s.loading = true;
  // The file is a few hundred bytes: it is read on the main loop, but later,
  // so that no caller's continuation runs inside obtain().
  async::postToMain(finishLoad);
}

void SettingsStore::finishLoad() {
  StoreState& s = state();
  std::string failure;
  try {
    s.loaded.reset(new SettingsStore(load()));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  s.loading = false;
  // Taken out first: a continuation may call obtain() again, which after a
  // failure starts a new load.
  auto waiting = std::move(s.waiting);
  s.waiting.clear();
  for (auto& done : waiting) done(s.loaded.get(), failure);
}

const Json* SettingsStore::find(const std::string& key) const {
  auto member = image_.find(memberName(key));
  return member == image_.end() ? nullptr : &*member;
}

std::optional<std::vector<std::string>> SettingsStore::getStringList(const std::string& key) const {
  const Json* value = find(key);
  if (!value) return std::nullopt;
  bool allStrings = value->is_array();
  for (const auto& item : *value) allStrings = allStrings && item.is_string();
  if (!allStrings) throw SettingsTypeError("the setting \"" + key + "\" is not a list of strings: " + value->dump());
  return value->get<std::vector<std::string>>();
}

std::optional<bool> SettingsStore::getBool(const std::string& key) const {
  const Json* value = find(key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) throw SettingsTypeError("the setting \"" + key + "\" is not a boolean: " + value->dump());
  return value->get<bool>();
}

bool SettingsStore::setStringList(const std::string& key, const std::vector<std::string>& value) {
  return set(key, Json(value));
}

bool SettingsStore::setBool(const std::string& key, bool value) { return set(key, Json(value)); }

bool SettingsStore::set(const std::string& key, Json value) {
  image_[memberName(key)] = std::move(value);  // in place when present, else appended
  try {
    // Text that is not valid UTF-8 is written with U+FFFD in its place, so
    // that one bad value cannot block every later write of the file.
    replaceFile(filePath(), image_.dump(-1, ' ', false, Json::error_handler_t::replace));
    return true;
  } catch (const std::exception& e) {
    std::printf("Error saving preferences to disk: %s\n", e.what());
    std::fflush(stdout);
    return false;
  }
}

}  // namespace vandrel::shell
