#include "services/native/listing.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "platform/async.h"
#include "platform/json.h"
#include "services/native/file_system.h"

namespace vandrel::listing {
namespace {

using files::DirListing;
using files::FileFailure;
using files::UniqueFd;
using files::forEachEntry;
using files::listedAsDirectory;
using files::openListing;

// One listed entry.
struct FileInfo {
  std::string path;  // relative to the listed directory, "/"-joined
  bool isDirectory = false;
  std::string modifiedDateTime;
  int64_t fileSize = -1;

  Json toJson() const {
    return Json{{"path", path}, {"isDirectory", isDirectory}, {"modifiedDateTime", modifiedDateTime},
                {"fileSize", fileSize}};
  }
};

constexpr const char* kUnreadableTime = "1970-01-01T00:00:00.000Z";
constexpr const char* kListingFailed = "Directory listing failed";

// ISO-8601 in the local time zone, milliseconds, no zone designator.
std::string localDateTime(const timespec& time) {
  struct tm local;
  if (!::localtime_r(&time.tv_sec, &local)) return kUnreadableTime;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(time.tv_nsec / 1000000));
  return text;
}

// File names are bytes; the page gets text. A name that is not UTF-8 keeps
// its place in the listing with U+FFFD for each byte that is not.
std::string displayName(const char* name) {
  if (g_utf8_validate(name, -1, nullptr)) return name;
  char* valid = g_utf8_make_valid(name, -1);
  std::string text(valid);
  g_free(valid);
  return text;
}

std::string joined(const std::string& parent, const std::string& name) {
  if (parent.empty()) return name;
  return parent.back() == '/' ? parent + name : parent + "/" + name;
}

// One listFiles command: the recursion flag and the one growing list of
// records shared by every level of the walk.
class Walk {
 public:
  Walk(std::string root, bool recursive) : root_(std::move(root)), recursive_(recursive) {}

  // Lists the open directory `dirFd` (whose relative path is `prefix`, "" for
  // the listed directory) and, when recursive, its sub-tree, depth first and
  // in pre-order: each directory's record comes right before its content.
  // Takes ownership of `dirFd`. Throws FileFailure when a directory cannot
  // be opened or read, at any depth.
  void listDir(UniqueFd dirFd, const std::string& prefix) {
    const std::string dirPath = joined(root_, prefix);
    DirListing listing = openListing(std::move(dirFd), kListingFailed, dirPath);
    const int fd = ::dirfd(listing.get());
    forEachEntry(listing.get(), kListingFailed, dirPath, [&](const dirent& entry) {
      const std::string name = displayName(entry.d_name);
      const std::string relative = prefix.empty() ? name : prefix + "/" + name;
      records_.push_back(describe(fd, entry.d_name, relative));
      if (recursive_ && listedAsDirectory(fd, entry)) {
        // Opened without following links, should the entry have been
        // replaced by a link since it was listed.
        UniqueFd child(::openat(fd, entry.d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) throw FileFailure(kListingFailed, joined(dirPath, entry.d_name), errno);
        listDir(std::move(child), relative);
      }
    });
  }

  Json recordsAsJson() const {
    Json array = Json::array();
    for (const FileInfo& record : records_) array.push_back(record.toJson());
    return array;
  }

 private:
  // The entry's status with links followed; a status that cannot be read
  // (a dangling link, a vanished entry, one that may not be examined) still
  // gives a record.
  static FileInfo describe(int dirFd, const char* name, const std::string& relative) {
    struct stat status;
    if (::fstatat(dirFd, name, &status, 0) != 0) return FileInfo{relative, false, kUnreadableTime, -1};
    return FileInfo{relative, S_ISDIR(status.st_mode), localDateTime(status.st_mtim),
                     static_cast<int64_t>(status.st_size)};
  }

  std::string root_;
  bool recursive_;
  std::vector<FileInfo> records_;
};

// What the walk hands back to the main loop.
struct ListingOutcome {
  enum class Kind { Records, NotFound, Failure };
  Kind kind;
  Json records;
  std::string failure;
};

ListingOutcome listTree(const std::string& path, bool recursive) {
  try {
    ::tzset();  // follow a change of the machine's time zone since the last listing
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
      int error = errno;
      if (files::meansNothingThere(error)) return {ListingOutcome::Kind::NotFound, nullptr, {}};
      throw FileFailure("Cannot check directory", path, error);
    }
    if (!S_ISDIR(status.st_mode)) return {ListingOutcome::Kind::NotFound, nullptr, {}};
    // The listed directory may be reached through a link.
    UniqueFd root(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) throw FileFailure(kListingFailed, path, errno);
    Walk walk(path, recursive);
    walk.listDir(std::move(root), "");
    return {ListingOutcome::Kind::Records, walk.recordsAsJson(), {}};
  } catch (const std::exception& e) {
    return {ListingOutcome::Kind::Failure, nullptr, e.what()};
  }
}

}  // namespace

void listFiles(std::string path, bool recursive, Reply reply) {
  // One command, one worker thread: the whole walk runs there, and the main
  // loop only gets the finished list.
  async::inBackground([path, recursive] { return listTree(path, recursive); },
                      [path, reply = std::move(reply)](ListingOutcome outcome) mutable {
                        switch (outcome.kind) {
                          case ListingOutcome::Kind::Records:
                            reply.result(std::move(outcome.records));
                            return;
                          case ListingOutcome::Kind::NotFound:
                            reply.error("Path '" + path + "' not found");
                            return;
                          case ListingOutcome::Kind::Failure:
                            reply.fail(std::move(outcome.failure));
                            return;
                        }
                      });
}

}  // namespace vandrel::listing
