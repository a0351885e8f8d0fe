#include "services/native/file_system.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vandrel::files {

std::string osFailureText(std::string_view attempted, std::string_view path, int error) {
  char buffer[256];
  const char* message = strerror_r(error, buffer, sizeof buffer);  // the GNU form returns the text
  std::string text(attempted);
  text += ", path = '";
  text += path;
  text += "' (OS Error: ";
  text += message;
  text += ", errno = " + std::to_string(error) + ")";
  return text;
}

bool meansNothingThere(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::release() { return std::exchange(fd_, -1); }

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close reports EINTR: never retry.
  int result = ::close(std::exchange(fd_, -1));
  return result == 0 || errno == EINTR ? 0 : errno;
}

DirListing openListing(UniqueFd dirFd, std::string_view attempted, const std::string& path) {
  DIR* dir = ::fdopendir(dirFd.get());
  if (!dir) throw FileFailure(attempted, path, errno);  // dirFd still owns the descriptor and closes it
  dirFd.release();
  return DirListing(dir);
}

bool listedAsDirectory(int dirFd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  // Some file systems leave the type out of the listing: ask for it.
  struct stat status;
  return ::fstatat(dirFd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace vandrel::files
