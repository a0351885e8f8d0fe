// The theme decision and the theme channel's message decoding.
#include <gtest/gtest.h>

#include <string>

#include "shell/theme.h"

namespace vandrel::shell {
namespace {

// isDarkThemeName matches only the exact, case-sensitive text "dark". Capitalised forms, a leading
// blank, the empty string and any other name all give false.
TEST(Theme, OnlyTheExactNameDarkIsDark) {
  EXPECT_TRUE(isDarkThemeName("dark"));
  for (const char* name : {"light", "Dark", "DARK", " dark", "", "auto"}) EXPECT_FALSE(isDarkThemeName(name)) << name;
}

// decodeThemeMessage accepts only a JSON string literal and returns its contents, so "" decodes to
// an empty name. A bare word, null, a number, a boolean, an array, an object or an unterminated
// literal all give no value.
TEST(Theme, ChannelMessagesCarryAJsonString) {
  EXPECT_EQ(decodeThemeMessage(R"("dark")"), "dark");
  EXPECT_EQ(decodeThemeMessage(R"("light")"), "light");
  EXPECT_EQ(decodeThemeMessage(R"("")"), "");
  for (const char* message : {"dark", "", "null", "1", "true", R"(["dark"])", R"({"theme":"dark"})", R"("dark)"})
    EXPECT_FALSE(decodeThemeMessage(message).has_value()) << message;
}

TEST(Theme, TheMirrorFollowsThePageStatesFlag) {
  int changes = 0;
  bool isDarkTheme = true;  // remembered from the last run
  ThemeMirror theme(isDarkTheme, [&] { ++changes; });
  // applyTheme returns whether the state changed. When the requested theme equals the remembered
  // one it returns false and does not invoke the callback that counts changes.
  EXPECT_FALSE(theme.applyTheme("dark")) << "already dark: no change, nothing to save";
  EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace vandrel::shell
