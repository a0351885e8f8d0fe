// writeFile with content from the page: where the bytes land, the append
// protection, and the one write queue that orders every write.
#include <unistd.h>

#include <gtest/gtest.h>

#include "files/file_test_support.h"
#include "platform/base64.h"
#include "services/native/files.h"
#include "services/native/write_queue.h"

namespace vandrel {
namespace {

using namespace vandrel::testing;

// A successful write answers with a null result.
const Json kDone = Json{{"result", nullptr}};

// Encodes the bytes as base64, the form content takes from the page. The source URL defaults to a
// placeholder because writeFile ignores it whenever content is given.
Json writeMap(const std::string& destination, const std::string& bytes, bool append,
              const std::string& sourceUrl = "unused") {
  return resultMapOf([&](Reply r) {
    files::writeFile(sourceUrl, destination, base64Encode(bytes), append, std::move(r));
  });
}

std::string refusal(const std::string& extension) {
  // The extension arrives lowercased, since refusals for "Report.PDF" name "pdf".
  return "APPEND to an existing " + extension + " file is supported only in the desktop client";
}

TEST(WriteFile, creates_truncates_and_appends) {
  TempDir dir;
  EXPECT_EQ(writeMap(dir / "notes.txt", "", false), kDone);
  EXPECT_EQ(readText(dir / "notes.txt"), "");
  // The length 7 is needed because the literal holds a NUL, which must be written like any other
  // byte.
  EXPECT_EQ(writeMap(dir / "notes.txt", std::string("one\0two", 7), false), kDone);
  EXPECT_EQ(writeMap(dir / "notes.txt", "+three", true), kDone);
  EXPECT_EQ(readText(dir / "notes.txt"), std::string("one\0two+three", 13));
  // A non-append write truncates, even when the content is empty.
  EXPECT_EQ(writeMap(dir / "notes.txt", "", false), kDone);
  EXPECT_EQ(readText(dir / "notes.txt"), "");
  EXPECT_EQ(writeMap(dir / "fresh.txt", "new", true), kDone);  // append creates a missing file
  EXPECT_EQ(readText(dir / "fresh.txt"), "new");
}

TEST(WriteFile, ignores_the_source_URL_when_content_is_given) {
  TempDir dir;
  EXPECT_EQ(writeMap(dir / "a.txt", "x", false, "this is :// not a URL at all"), kDone);
  EXPECT_EQ(readText(dir / "a.txt"), "x");
}

// Matching ignores case. An append to a missing document goes ahead. "app.d/report" gives the
// extension "d/report", which is not refused, and "archive.pdf.txt" counts as txt.
TEST(WriteFile, appending_to_an_existing_office_document_is_refused_in_any_case_of_its_extension) {
  TempDir dir;
  fs::create_directories(dir.path() / "app.d");
  fs::create_directories(dir.path() / "folder.pdf");
  struct Case {
    std::string name;
    bool exists;
    std::string expectedExtension;  // "" when the append goes ahead
  } cases[] = {
      {"Report.PDF", true, "pdf"},    {"sheet.xls", true, "xls"},    {"Sheet.XlsX", true, "xlsx"},
      {"letter.docx", true, "docx"},  {"new.xlsx", false, ""},       {"notes.txt", true, ""},
      {"app.d/report", true, ""},     {"archive.pdf.txt", true, ""}, {"no-extension", true, ""},
  };
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    if (c.exists) writeText(path, "old");
    Json map = writeMap(path, "+new", true);
    if (c.expectedExtension.empty()) {
      EXPECT_EQ(map, kDone) << c.name;
      EXPECT_EQ(readText(path), c.exists ? "old+new" : "+new") << c.name;
    } else {
      EXPECT_EQ(map, (Json{{"error", refusal(c.expectedExtension)}})) << c.name;
      EXPECT_EQ(readText(path), "old") << c.name;
      // Only appending is refused; an overwrite of the same document succeeds.
      EXPECT_EQ(writeMap(path, "replaced", false), kDone) << c.name;  // overwriting is allowed
      EXPECT_EQ(readText(path), "replaced") << c.name;
    }
  }
  // A directory is no existing document: the write itself fails.
  Json map = writeMap(dir / "folder.pdf", "x", true);
  // rfind with position 0 checks for a prefix. folder.pdf is a directory, so it gets past the
  // refusal and then fails at open.
  EXPECT_EQ(map["error"].get<std::string>().rfind("Error writing file: Cannot open file, path = '", 0), 0u)
      << map.dump();
}

TEST(WriteFile, the_extension_is_taken_from_the_whole_path) {
  // Everything after the last dot in the whole path is taken, folder names included, and
  // lowercased. There is none when no dot exists or the dot ends the path, and a name that is only
  // ".XLS" still yields "xls".
  EXPECT_EQ(files::appendExtension("/srv/app.d/report"), "d/report");
  EXPECT_EQ(files::appendExtension("/srv/Report.PDF"), "pdf");
  EXPECT_EQ(files::appendExtension("/srv/report"), "");
  EXPECT_EQ(files::appendExtension("/srv/report."), "");
  EXPECT_EQ(files::appendExtension("/srv/.XLS"), "xls");
}

TEST(WriteFile, failures_answer_error_writing_file_and_write_nothing) {
  TempDir dir;
  Json badBase64 = resultMapOf([&](Reply r) {
    files::writeFile("", dir / "bad.txt", std::string("not base64!"), false, std::move(r));
  });
  // Decoding fails before any file is opened, so bad.txt is never created.
  EXPECT_EQ(badBase64["error"].get<std::string>().rfind("Error writing file: Invalid Base64 text", 0), 0u)
      << badBase64.dump();
  EXPECT_FALSE(entryExists(dir / "bad.txt"));

  Json noFolder = writeMap(dir / "missing/x.txt", "x", false);
  // The message quotes the path that was opened, followed by the OS error text and errno.
  EXPECT_EQ(noFolder, (Json{{"error", "Error writing file: Cannot open file, path = '" + (dir / "missing/x.txt") +
                                          "' (OS Error: No such file or directory, errno = 2)"}}));
}

TEST(WriteFile, relative_destinations_land_below_Downloads_of_HOME) {
  TempDir home;
  ScopedEnv setHome("HOME", home.path().string());
  fs::create_directories(home.path() / "Downloads" / "a");
  // "a/b.txt" is resolved as $HOME/Downloads/a/b.txt. The folder "a" is created beforehand because
  // a missing folder is not created, as the next case shows.
  EXPECT_EQ(writeMap("a/b.txt", "in downloads", false), kDone);
  EXPECT_EQ(readText(home / "Downloads/a/b.txt"), "in downloads");

  Json missing = writeMap("nope/b.txt", "x", false);
  // The error quotes the resolved absolute path, not the relative one passed in.
  EXPECT_EQ(missing, (Json{{"error", "Error writing file: Cannot open file, path = '" + home.path().string() +
                                         "/Downloads/nope/b.txt' (OS Error: No such file or directory, errno = 2)"}}));
  EXPECT_EQ(writeMap(home / "absolute.txt", "abs", false), kDone);
  EXPECT_EQ(readText(home / "absolute.txt"), "abs");
}

TEST(WriteFile, relative_destinations_stay_in_the_working_directory_without_HOME) {
  TempDir work;
  // getcwd with a null buffer allocates the string, which is why free follows the chdir back.
  // Restoring the directory keeps later tests unaffected.
  char* old = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(work.path().c_str()), 0);
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv setHome("HOME", home);
    // The two passes write different text, so the file left by the first pass cannot satisfy the
    // second.
    EXPECT_EQ(writeMap("here.txt", home ? "empty" : "unset", false), kDone);
    EXPECT_EQ(readText(work / "here.txt"), home ? "empty" : "unset");
  }
  ASSERT_EQ(::chdir(old), 0);
  ::free(old);
}

// Many writes started at once, mixing appends, overwrites, a refusal and a
// failure, and content of very different sizes (so decoding times differ):
// they land in the order of the commands, each whole, and a refused or failed
// step holds up nothing.
TEST(WriteQueue, writes_from_many_commands_land_in_queue_order) {
  TempDir dir;
  writeText(dir / "locked.pdf", "pdf");
  const std::string target = dir / "log.txt";
  std::string expected;
  // One slot per command. An empty slot would show a command that never answered, and the vector's
  // size of 120 drives the loop.
  std::vector<std::optional<CommandOutcome>> outcomes(120);
  std::vector<size_t> answerOrder;
  auto start = [&](size_t index, const std::string& path, const std::string& bytes, bool append) {
    // The index is captured by value, so each answer lands in its own slot and is logged in the
    // order it arrived.
    files::writeFile("", path, base64Encode(bytes), append, Reply("writeFile", [&, index](CommandOutcome o) {
                       outcomes[index] = std::move(o);
                       answerOrder.push_back(index);
                     }));
  };
  for (size_t i = 0; i < outcomes.size(); ++i) {
    // Every seventh chunk holds 400000 letters; the others hold i letters. For example, i = 3
    // gives "<3:ddd>" and i = 14 gives "<14:" followed by 400000 'o' and ">".
    std::string chunk = "<" + std::to_string(i) + ":" + std::string(i % 7 == 0 ? 400000 : i, 'a' + i % 26) + ">";
    if (i == 40 || i == 90) {
      // After the overwrites at 40 and 90, the expected text restarts from that chunk, so only
      // commands 90 to 119 (less none) end up in the log.
      start(i, target, chunk, false);  // an overwrite drops what came before
      expected = chunk;
    } else if (i == 50) {
      start(i, dir / "locked.pdf", chunk, true);
    } else if (i == 60) {
      start(i, dir / "missing/x", chunk, false);
    } else {
      start(i, target, chunk, true);
      expected += chunk;
    }
  }
  // Allows up to sixty seconds for all 120 answers.
  ASSERT_TRUE(spinUntil([&] { return answerOrder.size() == outcomes.size(); }, std::chrono::seconds(60)));
  EXPECT_EQ(readText(target), expected);
  EXPECT_EQ(readText(dir / "locked.pdf"), "pdf");
  for (size_t i = 0; i < outcomes.size(); ++i) {
    ASSERT_TRUE(outcomes[i]->completed);
    if (i == 50)
      EXPECT_EQ(outcomes[i]->resultMap, (Json{{"error", refusal("pdf")}}));
    else if (i == 60)
      EXPECT_TRUE(outcomes[i]->resultMap.contains("error"));
    else
      EXPECT_EQ(outcomes[i]->resultMap, kDone) << i;
  }
  std::vector<size_t> queueOrder(outcomes.size());
  for (size_t i = 0; i < queueOrder.size(); ++i) queueOrder[i] = i;
  // Answers arrive in the exact order of the calls (0 to 119), including the refused command at 50
  // and the failed one at 60.
  EXPECT_EQ(answerOrder, queueOrder);
}

}  // namespace
}  // namespace vandrel
