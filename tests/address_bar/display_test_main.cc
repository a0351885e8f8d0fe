// Entry of the tests that need a display; run them under xvfb-run.
//
// The whole process gets one temporary data and cache home: GLib remembers
// the user's folders at their first use, and the browser engine keeps its
// storage there, so they must stay the same for the whole run.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  char pattern[] = "/tmp/vandrel-address-display-XXXXXX";
  const std::string home = mkdtemp(pattern);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  int status = 1;
  if (gtk_init_check(&argc, &argv)) status = RUN_ALL_TESTS();
  else std::fprintf(stderr, "%s needs a display: run it under xvfb-run\n", argv[0]);
  std::filesystem::remove_all(home);
  return status;
}
