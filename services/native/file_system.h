#pragma once

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <dirent.h>

// Small POSIX helpers shared by the file commands and the listing.
namespace vandrel::files {

// Failure texts name what was attempted, the path and the operating system's
// message, in one form:
//   Cannot open file, path = '/x/y' (OS Error: No such file or directory, errno = 2)

std::string osFailureText(std::string_view attempted, std::string_view path, int error);

// Thrown inside the blocking file work; caught before the work hands its
// result back to the main loop.
struct FileFailure : std::runtime_error {
  FileFailure(std::string_view attempted, std::string_view path, int error)
      : std::runtime_error(osFailureText(attempted, path, error)) {}
};

// Errors of a status probe that mean "nothing is there": a missing entry, a
// path through something that is not a directory, a link that points nowhere
// (also in a loop). Any other probe error is a failure of its own.
bool meansNothingThere(int error);

// An owned file descriptor, closed when it goes out of scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  // Closes now and returns close's own errno, or 0.
  int close();

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirListing = std::unique_ptr<DIR, DirCloser>;

// A listing of the open directory `dirFd`, which it takes over (and closes
// even when it fails). `path` and `attempted` name a failure.
DirListing openListing(UniqueFd dirFd, std::string_view attempted, const std::string& path);

// Calls `visit(const dirent&)` for each entry of the listing but "." and
// "..", in the order the system gives them. A failed read throws.
template <class Visit>
void forEachEntry(DIR* dir, std::string_view attempted, const std::string& path, Visit visit) {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) throw FileFailure(attempted, path, errno);
      return;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") visit(*entry);
  }
}

// Whether the entry, as listed, is a directory itself (not a link to one).
bool listedAsDirectory(int dirFd, const dirent& entry);

}  // namespace vandrel::files
