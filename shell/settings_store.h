#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/json.h"

namespace vandrel::shell {

// A stored value has another type than the one asked for.
class SettingsTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The client's remembered settings: named values in one small JSON file,
// settings.json, in the user's data directory. The file is read once per
// process; reads are then served from memory and every change is written
// through by replacing the whole file atomically. Members of the file that the
// client does not use are carried along unchanged and in their place.
//
// Keys used by the client: "history" (list of strings, oldest first) and
// "darkTheme" (bool). In the file each key carries the prefix "vandrel.".
//
// Main loop only.
class SettingsStore {
 public:
  // Gets the process-wide loaded store. The first call starts the load, calls
  // made while it runs wait for the same load, later calls get the same store
  // without loading again. A failed load hands every waiting caller nullptr
  // and the failure text, and leaves the store unloaded so the next call loads
  // again. `done` always runs later on the main loop, never inside obtain().
  using Obtained = std::function<void(SettingsStore* store, const std::string& failure)>;
  static void obtain(Obtained done);

  // Served from memory. std::nullopt when absent; throws SettingsTypeError
  // when the stored value has another type.
  std::optional<std::vector<std::string>> getStringList(const std::string& key) const;
  std::optional<bool> getBool(const std::string& key) const;

  // Memory first, then the whole file image written through (atomically);
  // false, and the line "Error saving preferences to disk: <failure>" on
  // standard output, when the write fails. Memory keeps the value either way.
  bool setStringList(const std::string& key, const std::vector<std::string>& value);
  bool setBool(const std::string& key, bool value);

  // The settings directory as the next load or write will use it (derived
  // afresh, created when missing). Throws std::runtime_error with the failure
  // text when it cannot be derived or created.
  static std::string directory();

 private:
  explicit SettingsStore(Json image) : image_(std::move(image)) {}
  static SettingsStore load();
  static void finishLoad();
  const Json* find(const std::string& key) const;
  bool set(const std::string& key, Json value);

  // Every member of the settings file as loaded, under its full name, in file
  // order; members first set in this run are appended.
  Json image_;
};

}  // namespace vandrel::shell
