#include "lsp/protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A file of this machine is named with an empty host or "localhost", in
// the three forms clients send; another host is named, not taken for a
// folder of the working directory; other schemes name no file.
TEST(Protocol, PathOfAUri) {
  const struct {
    const char *uri, *path, *host;
  } cases[] = {
      {"file:///a/b.kiv", "/a/b.kiv", ""},
      {"file://localhost/a/b.kiv", "/a/b.kiv", ""},
      {"file://LOCALHOST/a/b.kiv", "/a/b.kiv", ""},
      {"file://LocalHost/a/b.kiv", "/a/b.kiv", ""},
      {"file://local%68ost/a/b.kiv", "/a/b.kiv", ""},
      {"file:/a/b.kiv", "/a/b.kiv", ""},
      {"FILE:///a/b.kiv", "/a/b.kiv", ""},
      {"file:///t%20dir/%C3%A9t%C3%A9.kiv", "/t dir/\xC3\xA9t\xC3\xA9.kiv", ""},
      {"file:///a%3Fb%23c.kiv", "/a?b#c.kiv", ""},
      {"file:///a/100%.kiv", "/a/100%.kiv", ""},
      {"file:///a/b.kiv?query=1", "/a/b.kiv", ""},
      {"file:///a/b.kiv#fragment", "/a/b.kiv", ""},
      {"file://localhost/a/b.kiv?q#f", "/a/b.kiv", ""},
      {"file://other/a/b.kiv", "", "other"},
      {"file://localhost.example/a/b.kiv", "", "localhost.example"},
      {"file://other:8080/a/b.kiv", "", "other:8080"},
      {"file://other", "", "other"},
      {"file://localhost", "", ""},
      {"file:a/b.kiv", "", ""},
      {"file:///a%00/../b.kiv", "", ""},
      {"untitled:Untitled-1", "", ""},
      {"untitled:/a/b.kiv", "", ""},
      {"https://localhost/a/b.kiv", "", ""},
      {"", "", ""},
  };
  for (const auto &c : cases) {
    const FilePath p = path_of(c.uri);
    EXPECT_EQ(p.path, c.path) << c.uri;
    EXPECT_EQ(p.host, c.host) << c.uri;
  }
}

}  // namespace
