/*
 * Implements the shared test helpers. TempDir makes a unique folder under the system temp
 * directory and removes it with everything in it on destruction. Whole-file binary reads and
 * writes throw on failure, and entryExists uses lstat so links are not followed. ScopedEnv saves a
 * variable's old value and restores it in its destructor. resultMapOf waits for one command
 * through awaitCommand and fails the test when the command does not complete.
 */
#include "files/file_test_support.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vandrel::testing {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "vandrel-files-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so a writable buffer is needed.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Give back any permission a test took away, so the folder can go.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Linked directories are skipped so chmod, which follows links, changes nothing outside the
    // folder.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0755);
  }
  // Errors are ignored so the destructor never throws.
  fs::remove_all(path_, ignored);
}

void writeText(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool entryExists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // The old value is saved before the change so the destructor can restore it, or unset the
  // variable if there was none.
  if (const char* old = std::getenv(name)) saved_ = old;
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (saved_)
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

Json resultMapOf(const std::function<void(Reply)>& start) {
  CommandOutcome outcome = awaitCommand(start);
  // EXPECT rather than ASSERT, so the map is still returned after a failure.
  EXPECT_TRUE(outcome.completed) << "the command failed: " << outcome.failure;
  return outcome.resultMap;
}

}  // namespace vandrel::testing
