#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// Failure texts of the file commands and the listing. Each names what was
// attempted, the path and the operating system's message, in one form:
//   Cannot open file, path = '/x/y' (OS Error: No such file or directory, errno = 2)
namespace vandrel::files {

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

}  // namespace vandrel::files
