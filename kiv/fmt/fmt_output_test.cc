// kiv fmt --output-format: the workflow commands read back as GitHub
// documents them, the JSON document read back by Python against its
// schema, and the problem matcher of the text's warnings against them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fmt_fixtures.h"
#include "kiv_test_support.h"

namespace {

using kiv_test::KivFmt;
using kiv_test::run_kiv;

// What a name in a workflow command must survive: GitHub's separators.
const std::string kOddName = "a,b:c%d.kiv";
const std::string kWarned = "endif\n  x\n";  // a closer with no block, and a line indented wrongly

// A workflow command, "::NAME KEY=VALUE,KEY=VALUE::MESSAGE", as GitHub
// documents it, with its escapes undone.
struct Command {
  std::string name;
  std::map<std::string, std::string> properties;
  std::string message;
};

std::string unescaped(const std::string &text) {
  static const std::map<std::string, char> kEscapes = {
      {"%25", '%'}, {"%0D", '\r'}, {"%0A", '\n'}, {"%3A", ':'}, {"%2C", ','}};
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto e = kEscapes.find(text.substr(i, 3));
    if (e == kEscapes.end()) {
      out += text[i];
    } else {
      out += e->second;
      i += 2;
    }
  }
  return out;
}

// The commands of `out`; every other line goes to *other.
std::vector<Command> commands_of(const std::string &out, std::string *other) {
  static const std::regex kLine("^::([a-z]+)(?: ([^:]*))?::(.*)$");
  std::vector<Command> commands;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) {
      *other += line + "\n";
      continue;
    }
    Command c{m[1], {}, unescaped(m[3])};
    std::istringstream properties(m[2]);
    for (std::string p; std::getline(properties, p, ',');) {
      const size_t eq = p.find('=');
      c.properties[p.substr(0, eq)] = unescaped(p.substr(eq + 1));
    }
    commands.push_back(c);
  }
  return commands;
}

TEST_F(KivFmt, GithubAnnotatesWarningsChangesAndFailures) {
  const std::string odd = file(kOddName, "if x then\ny = 1\nendif\n"),
                    warned = file("w.kiv", kWarned);
  const std::string missing = path("no\nsuch.kiv");
  for (const char *mode : {"--check", "--diff"}) {
    const auto r = run_kiv({"fmt", mode, "--output-format=github", odd, warned, missing});
    EXPECT_EQ(r.status, 2) << mode;  // the missing file's failure wins over the changes
    EXPECT_EQ(r.err, "") << mode;
    std::string diff;
    const std::vector<Command> commands = commands_of(r.out, &diff);
    ASSERT_EQ(commands.size(), 4u) << r.out;
    // The missing file first, as the text form tells it first.
    EXPECT_EQ(commands[0].name, "error");
    EXPECT_EQ(commands[0].properties, (std::map<std::string, std::string>{{"file", missing}}));
    EXPECT_EQ(commands[0].message, "fichier introuvable");
    EXPECT_EQ(commands[1].name, "error");
    EXPECT_EQ(commands[1].properties.at("file"), odd);
    EXPECT_EQ(commands[2].name, "warning");
    EXPECT_EQ(commands[2].properties,
              (std::map<std::string, std::string>{{"file", warned}, {"line", "1"}, {"col", "1"}}));
    EXPECT_EQ(commands[2].message, "'endif' ne ferme aucun bloc ouvert");
    EXPECT_EQ(commands[3].name, "error");
    EXPECT_EQ(commands[3].properties.at("file"), warned);
    // The diff stays as text, the same as without annotations.
    const auto text = run_kiv({"fmt", mode, odd, warned});
    EXPECT_EQ(diff, std::string(mode) == "--diff" ? text.out : "") << mode;
  }
  // -q keeps the errors alone.
  const auto quiet = run_kiv({"fmt", "--check", "-q", "--output-format=github", odd, missing});
  std::string other;
  ASSERT_EQ(commands_of(quiet.out, &other).size(), 1u) << quiet.out;
  EXPECT_EQ(read(odd), "if x then\ny = 1\nendif\n");
}

// Python's exit status and output for `script` run on `input`.
kiv_test::KivRun python(const std::string &script, const std::string &input,
                        const std::string &scratch) {
  const std::string script_file = scratch + "/check.py", input_file = scratch + "/input";
  std::ofstream(script_file, std::ios::binary) << script;
  std::ofstream(input_file, std::ios::binary) << input;
  FILE *p = popen(("python3 " + script_file + " " + input_file + " 2>&1").c_str(), "r");
  std::string out;
  char buffer[4096];
  for (size_t n; p != nullptr && (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
    out.append(buffer, n);
  const int status = p == nullptr ? -1 : pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, ""};
}

bool python_runs() { return std::system("python3 -c '' > /dev/null 2>&1") == 0; }

// The schema kiv(1) documents, checked whole; then one line per file:
// "PATH STATUS WARNINGS DIFF?".
const char kSchemaCheck[] = R"(import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
assert list(doc) == ["version", "files", "error"], list(doc)
assert doc["version"] == 1
assert doc["error"] is None or isinstance(doc["error"], str)
statuses = {"formatted", "changed", "unchanged", "failed", "ignored"}
for f in doc["files"]:
    assert list(f)[:4] == ["path", "status", "warnings", "error"], list(f)
    assert set(f) <= {"path", "status", "warnings", "error", "diff"}, list(f)
    assert isinstance(f["path"], str) and f["status"] in statuses, f
    assert (f["status"] == "failed") == isinstance(f["error"], str), f
    assert f["error"] is None or f["status"] == "failed", f
    assert "diff" not in f or (f["status"] == "changed" and f["diff"].startswith("--- ")), f
    for w in f["warnings"]:
        assert list(w) == ["line", "column", "message"], w
        assert isinstance(w["message"], str), w
        for k in ("line", "column"):
            assert w[k] is None or (type(w[k]) is int and w[k] >= 1), w
    print(f["path"], f["status"], len(f["warnings"]), "diff" in f)
)";

TEST_F(KivFmt, JsonIsOneDocumentOfTheDocumentedSchema) {
  if (!python_runs()) GTEST_SKIP() << "python3 is not installed (tools/setup.sh installs it)";
  const std::string odd = file(kOddName, "if x then\ny = 1\nendif\n"),
                    warned = file("w.kiv", kWarned), formatted = file("f.kiv", "x"),
                    missing = path("none.kiv");
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string lines;  // what the check prints
  } cases[] = {
      {{"fmt", "--check", "--output-format=json", odd, warned, formatted, missing},
       "",
       missing + " failed 0 False\n" + odd + " changed 0 False\n" + warned + " changed 1 False\n" +
           formatted + " unchanged 0 False\n"},
      {{"fmt", "--diff", "--output-format", "json", odd, formatted},
       "",
       odd + " changed 0 True\n" + formatted + " unchanged 0 False\n"},
      {{"fmt", "--check", "--output-format=json", "-"}, kWarned, "- changed 1 False\n"},
      {{"fmt", "--output-format=json", odd, warned, formatted},
       "",
       odd + " formatted 0 False\n" + warned + " formatted 1 False\n" + formatted +
           " unchanged 0 False\n"},
  };
  for (const auto &c : cases) {
    const auto r = run_kiv(c.args, c.input);
    EXPECT_EQ(r.err, "") << c.lines;
    const auto checked = python(kSchemaCheck, r.out, dir_);
    EXPECT_EQ(checked.status, 0) << checked.out << r.out;
    EXPECT_EQ(checked.out, c.lines) << r.out;
  }
  // Standard input formatted to standard output has no room for it.
  const auto refused = run_kiv({"fmt", "--output-format=json", "-"}, kWarned);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
}

// The problem matcher that docs/editors.md gives for GitHub, read as the
// runner reads it, finds each warning of the text output, and nothing else,
// in French as in English (the program under an English locale).
TEST_F(KivFmt, TheProblemMatcherFindsTheTextsWarnings) {
  if (!python_runs()) GTEST_SKIP() << "python3 is not installed (tools/setup.sh installs it)";
  const std::string warned = file("w.kiv", kWarned), open = file("open.kiv", "if x then\n");
  const std::vector<std::string> args{"fmt", "--check", warned, open, path("none.kiv")};
  const auto r = run_kiv(args);
  const auto english =
      kiv_test::run_in_environment(KIV_PROGRAM, args, {"LANG=C.UTF-8", "LANGUAGE=en"}, "/dev/null",
                                   path("english.out"), path("english.err"));
  // Each line: "-" when the matcher skips it, else what it found, which
  // must make the line again with the word of its language.
  for (const auto &[word, err] : {std::pair{"avertissement", r.err}, {"warning", english.err}}) {
    SCOPED_TRACE(word);
    const std::string script = std::string(R"(import json, re, sys
matcher = json.load(open(")") + KIV_EXAMPLES_DIR +
                               R"(/../docs/kiv-problem-matcher.json"))
m = matcher["problemMatcher"][0]
p = m["pattern"][0]
for line in open(sys.argv[1]).read().splitlines():
    found = re.match(p["regexp"], line)
    if not found:
        print("-")
        continue
    f, l, c, text = (found[p[k]] for k in ("file", "line", "column", "message"))
    assert f"{f}:{l}:{c}: )" + word +
                               R"(: {text}" == line, line
    print(m["severity"], f, l, c)
)";
    const auto matched = python(script, err, dir_);
    EXPECT_EQ(matched.status, 0) << matched.out;
    EXPECT_EQ(matched.out, "-\nwarning " + warned + " 1 1\nwarning " + open + " 1 1\n") << err;
  }
}

}  // namespace
