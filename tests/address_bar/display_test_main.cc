// Entry of the tests that need a display; run them under xvfb-run.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "%s needs a display: run it under xvfb-run\n", argv[0]);
    return 1;
  }
  return RUN_ALL_TESTS();
}
