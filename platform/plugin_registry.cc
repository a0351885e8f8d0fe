/*
 * Keeps one process-wide registry: a list of name and plug-in pairs searched in order, where
 * adding a name already present replaces its plug-in in place and keeps its position.
 */
#include "platform/plugin_registry.h"

namespace vandrel {

PluginRegistry& PluginRegistry::global() {
  static PluginRegistry registry;
  return registry;
}

void PluginRegistry::add(std::string name, std::shared_ptr<Plugin> plugin) {
  for (auto& entry : entries_) {
    if (entry.first == name) {
      entry.second = std::move(plugin);
      return;
    }
  }
  entries_.emplace_back(std::move(name), std::move(plugin));
}

std::vector<std::string> PluginRegistry::names() const {
  std::vector<std::string> out;
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

}  // namespace vandrel
