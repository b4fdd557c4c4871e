// The lines kiv's commands tell on standard error with.
#include "common/messages.h"

#include <gtest/gtest.h>

#include <cstdio>

// A message that could not be written is left for the command's end to
// find, which then fails a run that did well.
TEST(Messages, AFailedWriteIsLeftInTheStream) {
  for (const bool with_path : {false, true}) {
    FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    ASSERT_EQ(std::setvbuf(full, nullptr, _IONBF, 0), 0);  // as standard error is
    if (with_path)
      print_file_message(full, "kiv fmt", "a.kiv", "fichier introuvable");
    else
      print_message(full, "kiv fmt", "-q et -v s'excluent");
    EXPECT_TRUE(std::ferror(full)) << with_path;
    std::fclose(full);
  }
}
