// The theme decision and the theme channel's message decoding.
#include <gtest/gtest.h>

#include <string>

#include "shell/theme.h"

namespace vandrel::shell {
namespace {

TEST(Theme, OnlyTheExactNameDarkIsDark) {
  EXPECT_TRUE(isDarkThemeName("dark"));
  for (const char* name : {"light", "Dark", "DARK", " dark", "", "auto"}) EXPECT_FALSE(isDarkThemeName(name)) << name;
}

TEST(Theme, ChannelMessagesCarryAJsonString) {
  EXPECT_EQ(decodeThemeMessage(R"("dark")"), "dark");
  EXPECT_EQ(decodeThemeMessage(R"("light")"), "light");
  EXPECT_EQ(decodeThemeMessage(R"("")"), "");
  for (const char* message : {"dark", "", "null", "1", "true", R"(["dark"])", R"({"theme":"dark"})", R"("dark)"})
    EXPECT_FALSE(decodeThemeMessage(message).has_value()) << message;
}

TEST(Theme, TheMirrorStartsLightAndTakesTheRememberedThemeSilently) {
  int changes = 0;
  ThemeMirror theme([&] { ++changes; });
  EXPECT_FALSE(theme.isDarkTheme());
  theme.restore(true);
  EXPECT_TRUE(theme.isDarkTheme());
  EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace vandrel::shell
