#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/json.h"
#include "services/native/reply.h"
#include "support/main_loop.h"

// Helpers shared by the file and listing tests: a fresh temporary folder per
// test, whole-file reads and writes, and the outcome of one command.
namespace vandrel::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  // The path of `relative` below the folder, as a string for the commands.
  std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

 private:
  fs::path path_;
};

void writeText(const std::string& path, const std::string& bytes);
std::string readText(const std::string& path);
bool entryExists(const std::string& path);  // the entry itself, links not followed

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Runs one command to its answer and returns its result map; a command that
// fails instead (the bridge's error path) fails the test.
Json resultMapOf(const std::function<void(Reply)>& start);

}  // namespace vandrel::testing
