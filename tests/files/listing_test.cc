// listFiles on real trees: records, walk order, links, times and failures.
#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "files/file_test_support.h"
#include "services/native/listing.h"

namespace vandrel {
namespace {

using namespace vandrel::testing;

// Runs listing::listFiles through awaitCommand and hands back the finished outcome, so each test
// gets the whole answer in one call with the path and flag passed through unchanged.
CommandOutcome list(const std::string& path, bool recursive) {
  return awaitCommand([&](Reply r) { listing::listFiles(path, recursive, std::move(r)); });
}

// The records of a successful listing, by path.
std::map<std::string, Json> recordsByPath(const Json& array) {
  // Keyed by the relative path, so a duplicated path keeps only its last record; the tests that
  // count entries use pathsOf instead.
  std::map<std::string, Json> byPath;
  for (const Json& record : array) byPath[record["path"]] = record;
  return byPath;
}

// Keeps the listing's order and any duplicates, which the order and count checks depend on.
std::vector<std::string> pathsOf(const Json& array) {
  std::vector<std::string> paths;
  for (const Json& record : array) paths.push_back(record["path"]);
  return paths;
}

// A depth-first pre-order walk: every record's parent directory is an
// ancestor still "open" on the stack, and once a directory's content has been
// left, nothing of it comes again.
void expectPreOrder(const std::vector<std::string>& paths) {
  std::vector<std::string> open;
  std::set<std::string> closed;
  for (const std::string& path : paths) {
    size_t slash = path.rfind('/');
    std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
    // Closes every open path that is not this record's parent. A top-level record has the parent
    // "", which matches no open path, so the stack empties. For example, after "sub", "sub/deeper"
    // and "sub/deeper/c.txt", the record "empty-dir" closes all three.
    while (!open.empty() && open.back() != parent) {
      closed.insert(open.back());
      open.pop_back();
    }
    // Past the popping, a nested record is accepted only when its parent is directly on top. Any
    // parent already left was popped, so this check fails as well, and the next line names the
    // reason.
    EXPECT_TRUE(parent.empty() || (!open.empty() && open.back() == parent))
        << path << " does not follow its directory";
    EXPECT_FALSE(closed.count(parent)) << path << " comes after its directory was left";
    // Every path is pushed, files included, because only a later record can show whether it was a
    // directory; a file is simply popped again.
    open.push_back(path);
  }
}

// Fixed sizes matter below: "alpha" is 5 bytes and "bravo!" is 6. The links are of three kinds:
// one to a directory, one to a file, and one to "gone", which is never created.
struct SampleTree {
  TempDir dir;
  SampleTree() {
    fs::create_directories(dir.path() / "sub" / "deeper");
    fs::create_directories(dir.path() / "empty-dir");
    writeText(dir / "a.txt", "alpha");
    writeText(dir / ".hidden", "h");
    writeText(dir / "sub/b.txt", "bravo!");
    writeText(dir / "sub/deeper/c.txt", "c");
    fs::create_directory_symlink(dir.path() / "sub", dir.path() / "link-to-sub");
    fs::create_symlink(dir.path() / "a.txt", dir.path() / "link-to-a");
    fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  }
};

// Hidden names and all three links appear as entries of their own. The size check catches a
// duplicate that the set comparison would hide.
TEST(ListFiles, lists_the_direct_entries_only_when_not_recursive) {
  SampleTree t;
  CommandOutcome outcome = list(t.dir.path().string(), false);
  ASSERT_TRUE(outcome.completed);
  std::vector<std::string> paths = pathsOf(outcome.resultMap["result"]);
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()),
            (std::set<std::string>{"a.txt", ".hidden", "sub", "empty-dir", "link-to-sub", "link-to-a", "dangling"}));
  EXPECT_EQ(paths.size(), 7u);
}

// sub/b.txt appears once: a second copy reached through link-to-sub would make the count 11, so
// the link is listed but not entered.
TEST(ListFiles, walks_the_whole_tree_depth_first_in_pre_order_without_entering_links) {
  SampleTree t;
  CommandOutcome outcome = list(t.dir.path().string(), true);
  ASSERT_TRUE(outcome.completed);
  std::vector<std::string> paths = pathsOf(outcome.resultMap["result"]);
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()),
            (std::set<std::string>{"a.txt", ".hidden", "sub", "sub/b.txt", "sub/deeper", "sub/deeper/c.txt",
                                   "empty-dir", "link-to-sub", "link-to-a", "dangling"}));
  EXPECT_EQ(paths.size(), 10u);
  expectPreOrder(paths);
}

// The link records take their kind and size from their targets (link-to-a reports a.txt's 5
// bytes). A directory's size depends on the file system, so it is compared with stat on the
// directory itself.
TEST(ListFiles, records_follow_links_for_their_status) {
  SampleTree t;
  CommandOutcome outcome = list(t.dir.path().string(), true);
  auto records = recordsByPath(outcome.resultMap["result"]);
  struct stat subStatus;
  ASSERT_EQ(::stat((t.dir / "sub").c_str(), &subStatus), 0);

  EXPECT_EQ(records["a.txt"]["isDirectory"], false);
  EXPECT_EQ(records["a.txt"]["fileSize"], 5);
  EXPECT_EQ(records["sub/b.txt"]["fileSize"], 6);
  EXPECT_EQ(records["sub"]["isDirectory"], true);
  EXPECT_EQ(records["sub"]["fileSize"], static_cast<int64_t>(subStatus.st_size));
  EXPECT_EQ(records["link-to-sub"]["isDirectory"], true);
  EXPECT_EQ(records["link-to-a"]["isDirectory"], false);
  EXPECT_EQ(records["link-to-a"]["fileSize"], 5);
  // With no target to read, the dangling link gets a fallback record: not a directory, the epoch
  // time with a "Z" suffix, and size -1.
  EXPECT_EQ(records["dangling"], (Json{{"path", "dangling"}, {"isDirectory", false},
                                      {"modifiedDateTime", "1970-01-01T00:00:00.000Z"}, {"fileSize", -1}}));
  // Members in their fixed order.
  EXPECT_EQ(records["a.txt"].begin().key(), "path");
  // Index 1 because the dump begins with "{" at index 0; the match shows path, isDirectory and
  // modifiedDateTime come first and in that order.
  EXPECT_EQ(records["a.txt"].dump().find("\"path\":\"a.txt\",\"isDirectory\":false,\"modifiedDateTime\":"), 1u);
}

TEST(ListFiles, times_are_local_with_exactly_three_fractional_digits) {
  // POSIX TZ offsets count westward, so "-05:30" means UTC plus five and a half hours.
  ScopedEnv zone("TZ", "XYZ-05:30");  // five and a half hours east of UTC, no time zone files needed
  TempDir dir;
  writeText(dir / "stamped", "x");
  writeText(dir / "whole-second", "x");
  // 2023-11-14T22:13:20.123456789Z
  timespec stamped[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  timespec whole[2] = {{1700000000, 0}, {1700000000, 0}};
  // With flags 0 the path is followed; the second timespec sets the modification time that the
  // listing reports.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "stamped").c_str(), stamped, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "whole-second").c_str(), whole, 0), 0);
  CommandOutcome outcome = list(dir.path().string(), false);
  auto records = recordsByPath(outcome.resultMap["result"]);
  // 22:13:20.123456789 UTC plus 5:30 gives 03:43:20 local on the next day. Only three fractional
  // digits remain, and there is no zone suffix.
  EXPECT_EQ(records["stamped"]["modifiedDateTime"], "2023-11-15T03:43:20.123");
  // A whole second still shows ".000", so the fraction always has three digits.
  EXPECT_EQ(records["whole-second"]["modifiedDateTime"], "2023-11-15T03:43:20.000");
}

TEST(ListFiles, every_readable_time_has_the_same_shape) {
  SampleTree t;
  CommandOutcome outcome = list(t.dir.path().string(), true);
  // regex_match must cover the whole string, so any zone suffix or extra digit fails. That is why
  // the dangling record, which ends in "Z", is skipped.
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})");
  for (const Json& record : outcome.resultMap["result"]) {
    if (record["path"] == "dangling") continue;
    EXPECT_TRUE(std::regex_match(record["modifiedDateTime"].get<std::string>(), shape)) << record.dump();
  }
}

// Paths are relative to the directory listed, so neither the trailing slashes nor the link's own
// name appear in them. Sorting is needed because only pre-order is promised, not the order of
// siblings.
TEST(ListFiles, a_trailing_slash_or_a_link_to_the_directory_lists_the_same_paths) {
  SampleTree t;
  auto sorted = [](const CommandOutcome& o) {
    std::vector<std::string> paths = pathsOf(o.resultMap["result"]);
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  std::vector<std::string> plain = sorted(list(t.dir / "sub", true));
  EXPECT_EQ(plain, (std::vector<std::string>{"b.txt", "deeper", "deeper/c.txt"}));
  EXPECT_EQ(sorted(list(t.dir / "sub/", true)), plain);
  EXPECT_EQ(sorted(list(t.dir / "sub//", true)), plain);
  EXPECT_EQ(sorted(list(t.dir / "link-to-sub", true)), plain);
}

TEST(ListFiles, an_empty_directory_gives_an_empty_array) {
  TempDir dir;
  CommandOutcome outcome = list(dir.path().string(), true);
  ASSERT_TRUE(outcome.completed);
  // An empty directory still yields a "result" array, not null or an error.
  EXPECT_EQ(outcome.resultMap, (Json{{"result", Json::array()}}));
}

// A plain file, a missing name, a dangling link, a link to a file, a path through a file and the
// empty string all complete normally, each with the same error text quoting the path as given.
TEST(ListFiles, a_file_or_nothing_at_the_path_is_not_found) {
  SampleTree t;
  for (const std::string& path : {t.dir / "a.txt", t.dir / "missing", t.dir / "dangling", t.dir / "link-to-a",
                                  t.dir / "a.txt/x", std::string("")}) {
    CommandOutcome outcome = list(path, true);
    ASSERT_TRUE(outcome.completed) << path;
    EXPECT_EQ(outcome.resultMap, (Json{{"error", "Path '" + path + "' not found"}}));
  }
}

TEST(ListFiles, names_that_are_not_UTF8_keep_their_place_with_replacement_characters) {
  TempDir dir;
  fs::create_directories(dir.path() / "caf\xe9");
  writeText(dir / "caf\xe9/r\xe9sum\xe9.txt", "x");
  CommandOutcome outcome = list(dir.path().string(), true);
  ASSERT_TRUE(outcome.completed);
  // Each invalid byte becomes U+FFFD, and the directory still comes before its file.
  EXPECT_EQ(pathsOf(outcome.resultMap["result"]),
            (std::vector<std::string>{"caf\uFFFD", "caf\uFFFD/r\uFFFDsum\uFFFD.txt"}));
  EXPECT_NO_THROW(compactJson(outcome.resultMap));
}

TEST(ListFiles, descends_deep_trees) {
  TempDir dir;
  fs::path deep = dir.path();
  std::string expectedLast;
  for (int level = 0; level < 60; ++level) {
    deep /= "level" + std::to_string(level);
    // Builds the expected relative path "level0/level1/…/level59" without a leading slash,
    // matching the listing's relative paths.
    expectedLast += (level ? "/" : "") + std::string("level") + std::to_string(level);
  }
  fs::create_directories(deep);
  CommandOutcome outcome = list(dir.path().string(), true);
  ASSERT_TRUE(outcome.completed);
  EXPECT_EQ(outcome.resultMap["result"].size(), 60u);
  // One directory per level gives 60 records, and pre-order puts the deepest one last.
  EXPECT_EQ(outcome.resultMap["result"].back()["path"], expectedLast);
}

}  // namespace
}  // namespace vandrel
