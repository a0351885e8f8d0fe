#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vandrel {

// A native plug-in: an object that the launcher registers with the view and
// that client_core's parts look up by name (browser, printing, serial port,
// file drop).
class Plugin {
 public:
  virtual ~Plugin() = default;
};

// The view's plug-in registry. The launcher fills it in its fixed order;
// a part that finds no plug-in of its name (the headless runner, a test)
// falls back to its own default implementation.
class PluginRegistry {
 public:
  static PluginRegistry& global();

  void add(std::string name, std::shared_ptr<Plugin> plugin);

  template <class T>
  std::shared_ptr<T> find(const std::string& name) const {
    for (const auto& [entryName, plugin] : entries_)
      if (entryName == name) return std::dynamic_pointer_cast<T>(plugin);
    return nullptr;
  }

  // The plug-in registered under `name`, else one process-wide `Default`:
  // what a part uses where no launcher registered its plug-in.
  template <class T, class Default = T>
  std::shared_ptr<T> findOrDefault(const std::string& name) const {
    if (auto registered = find<T>(name)) return registered;
    static const std::shared_ptr<T> processDefault = std::make_shared<Default>();
    return processDefault;
  }

  // The registered names, in registration order.
  std::vector<std::string> names() const;

 private:
  std::vector<std::pair<std::string, std::shared_ptr<Plugin>>> entries_;
};

}  // namespace vandrel
