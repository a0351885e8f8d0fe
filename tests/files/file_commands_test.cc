// readFile, fileExists, deleteFile, makeDir, moveFile and copyFile on real
// trees in temporary folders.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files/file_test_support.h"
#include "platform/base64.h"
#include "services/native/files.h"

namespace vandrel {
namespace {

using namespace vandrel::testing;

// Each wrapper runs one files:: command to its answer on the main loop and returns the answered
// map.
Json readFileMap(const std::string& path) {
  return resultMapOf([&](Reply r) { files::readFile(path, std::move(r)); });
}
Json fileExistsMap(const std::string& path) {
  return resultMapOf([&](Reply r) { files::fileExists(path, std::move(r)); });
}
Json deleteFileMap(const std::string& path) {
  return resultMapOf([&](Reply r) { files::deleteFile(path, std::move(r)); });
}
Json makeDirMap(const std::string& path) {
  return resultMapOf([&](Reply r) { files::makeDir(path, std::move(r)); });
}
Json moveFileMap(const std::string& from, const std::string& to) {
  return resultMapOf([&](Reply r) { files::moveFile(from, to, std::move(r)); });
}
Json copyFileMap(const std::string& from, const std::string& to) {
  return resultMapOf([&](Reply r) { files::copyFile(from, to, std::move(r)); });
}

// The answer of a command that succeeded without a value.
const Json kDone = Json{{"result", nullptr}};

// The failure member holds `prefix` followed by the I/O layer's text, which
// names the path concerned.
void expectFailure(const Json& map, const char* member, const std::string& prefix, const std::string& path) {
  // Asserted so the string conversion below runs only on a present string member.
  ASSERT_TRUE(map.contains(member) && map[member].is_string()) << map.dump();
  std::string text = map[member];
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  // The path is expected in the form path = '<path>' inside the I/O text.
  EXPECT_NE(text.find("path = '" + path + "'"), std::string::npos) << text;
  EXPECT_NE(text.find("OS Error: "), std::string::npos) << text;
}

// The layout most tests start from: a binary file, an empty file, a nested file, links to a file
// and to a folder, and a dangling link. It is removed with its TempDir.
struct Tree {
  TempDir dir;
  Tree() {
    fs::create_directories(dir.path() / "folder" / "inner");
    // The explicit length keeps the bytes after the embedded NUL, including the 0xff byte.
    writeText(dir / "file.txt", std::string("line one\n\0binary\xff", 18));
    writeText(dir / "empty.txt", "");
    writeText(dir / "folder/inner/deep.txt", "deep");
    fs::create_symlink(dir / "file.txt", dir / "link-to-file");
    fs::create_directory_symlink(dir / "folder", dir / "link-to-folder");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
  }
};

// ---- readFile ----

TEST(ReadFile, answers_the_whole_content_in_base64_through_links_too) {
  Tree t;
  // The expected value is the base64 of the bytes actually on disk, so it covers the binary
  // content.
  std::string expected = base64Encode(readText(t.dir / "file.txt"));
  EXPECT_EQ(readFileMap(t.dir / "file.txt"), (Json{{"result", expected}}));
  EXPECT_EQ(readFileMap(t.dir / "link-to-file"), (Json{{"result", expected}}));
  // An empty file answers an empty string, not an error.
  EXPECT_EQ(readFileMap(t.dir / "empty.txt"), (Json{{"result", ""}}));
}

TEST(ReadFile, reads_files_larger_than_one_buffer_and_files_that_report_no_size) {
  Tree t;
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // A varying pattern, so a misplaced or repeated chunk changes the encoding. For example, i = 251
  // gives 1757 + 1 = 1758, stored as 222.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  writeText(t.dir / "big.bin", big);
  EXPECT_EQ(readFileMap(t.dir / "big.bin"), (Json{{"result", base64Encode(big)}}));

  // /proc files say their size is 0 but have content.
  Json status = readFileMap("/proc/self/status");
  // Asserted so the decode below runs only on a string.
  ASSERT_TRUE(status["result"].is_string());
  EXPECT_NE(base64Decode(status["result"].get<std::string>()).find("Name:"), std::string::npos);
}

TEST(ReadFile, a_directory_or_nothing_does_not_exist_as_a_file) {
  Tree t;
  // Directories, links to them, missing paths, dangling links and paths running through a file all
  // give the same error.
  const Json notThere = {{"error", "File does not exist"}};
  for (const std::string& path : {t.dir / "folder", t.dir / "link-to-folder", t.dir / "missing",
                                  t.dir / "dangling", t.dir / "file.txt/below"})
    EXPECT_EQ(readFileMap(path), notThere) << path;
}

// ---- fileExists ----

TEST(FileExists, follows_links_and_counts_every_kind_of_entry) {
  Tree t;
  // A FIFO is neither a file nor a directory, yet it still counts as existing.
  ASSERT_EQ(::mkfifo((t.dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {t.dir / "file.txt", true},     {t.dir / "folder", true},      {t.dir / "link-to-file", true},
      {t.dir / "link-to-folder", true}, {t.dir / "fifo", true},      {t.dir / "dangling", false},
      {t.dir / "missing", false},     {t.dir / "file.txt/x", false}, {"", false},
  };
  // Links are followed, so a dangling link counts as absent; an empty path does too.
  for (const Case& c : cases) EXPECT_EQ(fileExistsMap(c.path), (Json{{"result", c.exists}})) << c.path;
}

// ---- deleteFile ----

TEST(DeleteFile, nothing_there_is_reported_with_the_path_unchanged) {
  Tree t;
  // A missing target is answered under "result", not "error", with the path echoed exactly as
  // given.
  for (const std::string& path : {t.dir / "missing", t.dir / "dangling", std::string("/x")})
    EXPECT_EQ(deleteFileMap(path), (Json{{"result", "File or directory does not exist: " + path}})) << path;
  // A dangling link counts as missing, so it is reported and left in place.
  EXPECT_TRUE(entryExists(t.dir / "dangling"));
}

TEST(DeleteFile, removes_a_file_or_a_link_to_a_file_but_not_the_target) {
  Tree t;
  // Deleting a link removes the link only; its target stays.
  EXPECT_EQ(deleteFileMap(t.dir / "link-to-file"), kDone);
  EXPECT_FALSE(entryExists(t.dir / "link-to-file"));
  EXPECT_TRUE(entryExists(t.dir / "file.txt"));
  EXPECT_EQ(deleteFileMap(t.dir / "file.txt"), kDone);
  EXPECT_FALSE(entryExists(t.dir / "file.txt"));
}

TEST(DeleteFile, removes_only_the_link_to_a_directory_also_when_named_with_a_trailing_slash) {
  // A fresh Tree for each suffix, since each pass removes the link. With trailing slashes a path
  // would normally resolve to the folder itself, yet only the link may go.
  for (const char* suffix : {"", "/", "//"}) {
    Tree t;
    EXPECT_EQ(deleteFileMap(t.dir / "link-to-folder" + suffix), kDone) << suffix;
    EXPECT_FALSE(entryExists(t.dir / "link-to-folder")) << suffix;
    EXPECT_EQ(readText(t.dir / "folder/inner/deep.txt"), "deep") << suffix;
  }
}

// A tree with a hidden file, an empty folder, links leading out of it, a dangling link and a FIFO.
// Removing it has to delete every entry without reaching through the links.
TEST(DeleteFile, removes_a_whole_tree_without_following_the_links_inside_it) {
  Tree t;
  fs::path victim = t.dir.path() / "victim";
  fs::create_directories(victim / "a" / "b" / "c");
  fs::create_directories(victim / "empty");
  writeText((victim / ".hidden").string(), "h");
  writeText((victim / "a" / "b" / "c" / "f.txt").string(), "f");
  fs::create_directory_symlink(t.dir.path() / "folder", victim / "a" / "to-folder");
  fs::create_symlink(t.dir.path() / "file.txt", victim / "a" / "b" / "to-file");
  fs::create_symlink(victim / "gone", victim / "dangling");
  ASSERT_EQ(::mkfifo((victim / "a" / "fifo").c_str(), 0600), 0);

  EXPECT_EQ(deleteFileMap(victim.string()), kDone);
  EXPECT_FALSE(entryExists(victim.string()));
  // The targets of the links inside the removed tree survive.
  EXPECT_EQ(readText(t.dir / "folder/inner/deep.txt"), "deep");
  EXPECT_TRUE(entryExists(t.dir / "file.txt"));
}

// ---- makeDir ----

TEST(MakeDir, creates_every_missing_level) {
  Tree t;
  EXPECT_EQ(makeDirMap(t.dir / "a/b/c"), kDone);
  EXPECT_TRUE(fs::is_directory(t.dir / "a/b/c"));
  // A path below an existing folder, given with a trailing slash, also succeeds.
  EXPECT_EQ(makeDirMap(t.dir / "folder/new/"), kDone);  // below an existing one, trailing "/"
  EXPECT_TRUE(fs::is_directory(t.dir / "folder/new"));
}

TEST(MakeDir, an_existing_directory_or_link_to_one_is_left_as_it_is) {
  Tree t;
  // Existing folders, and a link to one, succeed without being replaced.
  for (const std::string& path : {t.dir / "folder", t.dir / "link-to-folder", t.dir / "folder/inner"}) {
    EXPECT_EQ(makeDirMap(path), kDone) << path;
  }
  EXPECT_TRUE(fs::is_symlink(t.dir / "link-to-folder"));
  EXPECT_EQ(readText(t.dir / "folder/inner/deep.txt"), "deep");
}

TEST(MakeDir, a_file_at_the_path_or_on_the_way_is_a_failure_naming_it) {
  Tree t;
  // Failures come under "result" and name the blocking file, also when it lies partway along a
  // deeper path.
  expectFailure(makeDirMap(t.dir / "file.txt"), "result", "Error making dir: ", t.dir / "file.txt");
  expectFailure(makeDirMap(t.dir / "file.txt/x/y"), "result", "Error making dir: ", t.dir / "file.txt");
  // The rest of the tree is untouched.
  EXPECT_EQ(readText(t.dir / "empty.txt"), "");
  EXPECT_TRUE(fs::is_regular_file(t.dir / "file.txt"));
}

// ---- moveFile ----

TEST(MoveFile, renames_a_file_and_replaces_an_existing_file) {
  Tree t;
  EXPECT_EQ(moveFileMap(t.dir / "file.txt", t.dir / "moved.txt"), kDone);
  EXPECT_FALSE(entryExists(t.dir / "file.txt"));
  EXPECT_EQ(readText(t.dir / "moved.txt").substr(0, 8), "line one");

  writeText(t.dir / "other.txt", "other");
  // Moving onto an existing file replaces it.
  EXPECT_EQ(moveFileMap(t.dir / "other.txt", t.dir / "moved.txt"), kDone);
  EXPECT_EQ(readText(t.dir / "moved.txt"), "other");
  EXPECT_FALSE(entryExists(t.dir / "other.txt"));
}

TEST(MoveFile, directories_and_missing_sources_are_failures_that_change_nothing) {
  Tree t;
  struct Case {
    std::string from, to, namedPath;
  } cases[] = {
      {t.dir / "file.txt", t.dir / "folder", t.dir / "file.txt"},            // onto a directory
      {t.dir / "folder", t.dir / "elsewhere", t.dir / "folder"},             // a directory
      {t.dir / "link-to-folder", t.dir / "elsewhere", t.dir / "link-to-folder"},
      {t.dir / "missing", t.dir / "elsewhere", t.dir / "missing"},
      {t.dir / "file.txt", t.dir / "no/such/dir/x", t.dir / "file.txt"},     // missing destination folder
  };
  // Each case fails under "result" with the moving prefix and names namedPath. When the
  // destination folder is missing, the source is the path named.
  for (const Case& c : cases) {
    expectFailure(moveFileMap(c.from, c.to), "result", "Error moving file: ", c.namedPath);
  }
  // The failed moves left the source file and folder in place and created nothing at "elsewhere".
  EXPECT_TRUE(fs::is_regular_file(t.dir / "file.txt"));
  EXPECT_TRUE(fs::is_directory(t.dir / "folder/inner"));
  EXPECT_FALSE(entryExists(t.dir / "elsewhere"));
}

// ---- copyFile ----

TEST(CopyFile, one_file_under_two_names_is_refused_and_left_alone) {
  Tree t;
  // The hard link gives the same file a second name, which counts as "the same" just like an
  // identical path.
  ASSERT_EQ(::link((t.dir / "file.txt").c_str(), (t.dir / "hard-link").c_str()), 0);
  std::string before = readText(t.dir / "file.txt");
  for (const auto& [from, to] : {std::pair{t.dir / "file.txt", t.dir / "file.txt"},
                                 std::pair{t.dir / "file.txt", t.dir / "hard-link"},
                                 std::pair{t.dir / "hard-link", t.dir / "file.txt"}}) {
    // The refusal comes under "result" and quotes both paths as given.
    EXPECT_EQ(copyFileMap(from, to),
              (Json{{"result", "Source '" + from + "' and destination '" + to + "' are the same"}}));
  }
  EXPECT_EQ(readText(t.dir / "file.txt"), before);
}

TEST(CopyFile, creates_or_replaces_the_destination_with_the_content_and_permissions) {
  Tree t;
  ::chmod((t.dir / "file.txt").c_str(), 0750);
  // The umask is fixed at 022 around the copy. Since 0750 & ~022 is 0750, the mask removes none of
  // the expected bits, and the check sees the source's mode.
  mode_t mask = ::umask(022);
  Json fresh = copyFileMap(t.dir / "file.txt", t.dir / "copy.txt");
  ::umask(mask);
  EXPECT_EQ(fresh, kDone);
  EXPECT_EQ(readText(t.dir / "copy.txt"), readText(t.dir / "file.txt"));
  struct stat status;
  ASSERT_EQ(::stat((t.dir / "copy.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0750u);

  writeText(t.dir / "longer.txt", std::string(100000, 'x'));
  // Copying an empty file onto a longer one leaves the destination empty.
  EXPECT_EQ(copyFileMap(t.dir / "empty.txt", t.dir / "longer.txt"), kDone);
  EXPECT_EQ(readText(t.dir / "longer.txt"), "");
  // The copy leaves no entry with ".vandrel-copy-" in its name in the folder.
  for (const auto& entry : fs::directory_iterator(t.dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".vandrel-copy-"), std::string::npos);
}

TEST(CopyFile, onto_a_link_to_the_source_replaces_the_link_and_keeps_the_source) {
  Tree t;
  std::string before = readText(t.dir / "file.txt");
  // A link to the source is not counted as the same file. The link is replaced by a regular file
  // holding the content, and the source stays as it was.
  EXPECT_EQ(copyFileMap(t.dir / "file.txt", t.dir / "link-to-file"), kDone);
  EXPECT_EQ(readText(t.dir / "file.txt"), before);
  EXPECT_FALSE(fs::is_symlink(t.dir / "link-to-file"));
  EXPECT_EQ(readText(t.dir / "link-to-file"), before);
}

TEST(CopyFile, missing_sources_directories_and_missing_folders_are_failures) {
  Tree t;
  struct Case {
    std::string from, to, namedPath;
  } cases[] = {
      {t.dir / "missing", t.dir / "copy", t.dir / "missing"},
      {t.dir / "missing", t.dir / "empty.txt", t.dir / "missing"},  // the identity test fails on it
      {t.dir / "folder", t.dir / "copy", t.dir / "folder"},
      {t.dir / "file.txt", t.dir / "folder", t.dir / "folder"},
      {t.dir / "file.txt", t.dir / "no/such/dir/copy", t.dir / "no/such/dir/copy"},
  };
  // Each case fails under "result" with the copying prefix, names namedPath and mentions "Cannot
  // copy file to '<to>'".
  for (const Case& c : cases) {
    Json map = copyFileMap(c.from, c.to);
    expectFailure(map, "result", "Error copying file: ", c.namedPath);
    EXPECT_NE(map.dump().find("Cannot copy file to '" + c.to + "'"), std::string::npos) << map.dump();
  }
  // Failed copies leave no destination behind, and the existing destination is unchanged.
  EXPECT_FALSE(entryExists(t.dir / "copy"));
  EXPECT_EQ(readText(t.dir / "empty.txt"), "");
  for (const auto& entry : fs::directory_iterator(t.dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".vandrel-copy-"), std::string::npos);
}

// ---- where writeFile puts relative destinations ----

TEST(ClientPath, relative_paths_go_below_Downloads_when_HOME_is_set_and_not_empty) {
  // With HOME set and non-empty, a relative path is joined as HOME + "/Downloads/" + path, with no
  // normalising: ".." and "~" stay, and a trailing slash on HOME doubles. Absolute paths are kept
  // as they are. An empty or unset HOME leaves the path unchanged.
  struct Case {
    std::optional<std::string> home;
    std::string path, expected;
  } cases[] = {
      {"/home/u", "a/b.txt", "/home/u/Downloads/a/b.txt"},
      {"/home/u", "../x", "/home/u/Downloads/../x"},
      {"/home/u/", "x", "/home/u//Downloads/x"},
      {"/home/u", "/etc/abs", "/etc/abs"},
      {"/home/u", "~/x", "/home/u/Downloads/~/x"},
      {"", "a/b.txt", "a/b.txt"},
      {std::nullopt, "a/b.txt", "a/b.txt"},
      {std::nullopt, "/abs", "/abs"},
  };
  for (const Case& c : cases) {
    // HOME is restored at the end of each iteration.
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(files::clientPath(c.path), c.expected) << (c.home ? *c.home : "(unset)") << " " << c.path;
  }
}

}  // namespace
}  // namespace vandrel
