// kiv fmt's bytes under a file's settings: the final line end they add.
#include "text/formatted_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmt_fixtures.h"
#include "kiv_test_support.h"

namespace {

using kiv_test::KivFmtTree;
using kiv_test::run_kiv;

}  // namespace

// A second run changes nothing: the final line end never makes a CR LF
// pair that the source did not hold, which would turn the next run to CR
// LF mode and join the lines that lone carriage returns end.
TEST_F(KivFmtTree, AFinalLineEndIsStableOnTheNextRun) {
  file(".editorconfig", "root = true\n[*.kiv]\ninsert_final_newline = true\n");
  FormatSettings settings;
  settings.final_newline = true;
  for (const std::string &source :
       std::vector<std::string>{"sub a\rx = 1\rendsub\r", "sub a\nx = 1\nendsub\r",
                                "sub a\nx = 1\r", kUnformattedCrlf, kComments}) {
    SCOPED_TRACE(testing::PrintToString(source));
    std::string once, twice;
    ASSERT_EQ(format_source(source, settings, &once), 0);
    ASSERT_EQ(format_source(once, settings, &twice), 0);
    EXPECT_EQ(twice, once);
    file("m.kiv", source);
    EXPECT_EQ(run_kiv({"fmt", path("m.kiv")}).status, 0);
    EXPECT_EQ(run_kiv({"fmt", path("m.kiv")}).status, 0);
    EXPECT_EQ(read(path("m.kiv")), once);
  }
}
