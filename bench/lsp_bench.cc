// The language server's own time on a 10,000-line Kiv document, from a
// request's body in to its answer out (JSON included): whole formatting
// (every line to reindent, and one line only),
// semantic tokens, a one-character incremental change, on-type formatting,
// and the resident memory an open document costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lsp/server.h"
#include "text/formatted_source.h"

namespace {

using json = nlohmann::json;

const char kUri[] = "file:///bench.kiv";

// 10,000 lines: the sample's lines over and over, their indentation lost,
// so that formatting has work on most lines.
std::string document() {
  std::ifstream in(KIV_SAMPLE);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string text;
  for (size_t i = 0; i < 10000; ++i) {
    const std::string &line = lines[i % lines.size()];
    text += line.substr(std::min(line.find_first_not_of(' '), line.size())) + "\n";
  }
  return text;
}

std::string request(int id, const char *method, json params) {
  params["textDocument"] = {{"uri", kUri}};
  return json({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}).dump();
}

// Where a bench's server sends its messages: nowhere, once made whole.
bool dropped(const std::string &body) {
  benchmark::DoNotOptimize(body.data());
  return true;
}

// A server with the document open; its diagnostics sent and dropped.
void open(Server &server, const std::string &text, const std::string &uri = kUri) {
  server.handle(
      {R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})",
       json({{"jsonrpc", "2.0"},
             {"method", "textDocument/didOpen"},
             {"params", {{"textDocument", {{"uri", uri}, {"languageId", "kiv"}, {"text", text}}}}}})
           .dump()});
}

// The document as kiv fmt leaves it, but for its line 5000, unindented.
std::string formatted_document() {
  std::string text;
  if (format_source(document(), FormatSettings{}, &text) != 0) std::abort();
  size_t line = 0;
  for (size_t i = 0; i < 5000; ++i) line = text.find('\n', line) + 1;
  text.erase(line, text.find_first_not_of(' ', line) - line);
  return text;
}

void run(benchmark::State &state, const std::string &body, const std::string &text = document()) {
  Server server(dropped);
  open(server, text);
  for (auto _ : state) server.handle({body});
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_WholeFormatting(benchmark::State &state) {
  run(state, request(1, "textDocument/formatting", json::object()));
}
BENCHMARK(BM_WholeFormatting)->Unit(benchmark::kMillisecond);

// The usual case: a formatted document with one line out of place.
void BM_WholeFormattingOneLineOff(benchmark::State &state) {
  run(state, request(1, "textDocument/formatting", json::object()), formatted_document());
}
BENCHMARK(BM_WholeFormattingOneLineOff)->Unit(benchmark::kMillisecond);

void BM_SemanticTokensFull(benchmark::State &state) {
  run(state, request(1, "textDocument/semanticTokens/full", json::object()));
}
BENCHMARK(BM_SemanticTokensFull)->Unit(benchmark::kMillisecond);

void BM_OnTypeFormatting(benchmark::State &state) {
  run(state, request(1, "textDocument/onTypeFormatting",
                     {{"position", {{"line", 5000}, {"character", 0}}}, {"ch", "\n"}}));
}
BENCHMARK(BM_OnTypeFormatting)->Unit(benchmark::kMillisecond);

// One character typed in the middle of the document, then taken back, so
// that every iteration sees the same text: two changes an iteration.
void BM_IncrementalChange(benchmark::State &state) {
  Server server(dropped);
  open(server, document());
  auto change = [](int version, int from, int to, const char *text) {
    json range = {{"start", {{"line", 5000}, {"character", from}}},
                  {"end", {{"line", 5000}, {"character", to}}}};
    json params = {{"textDocument", {{"uri", kUri}, {"version", version}}},
                   {"contentChanges", json::array({{{"range", range}, {"text", text}}})}};
    return json({{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"}, {"params", params}})
        .dump();
  };
  const std::string type = change(2, 0, 0, "x"), undo = change(3, 0, 1, "");
  for (auto _ : state) {
    server.handle({type});
    server.handle({undo});
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 2));
}
BENCHMARK(BM_IncrementalChange)->Unit(benchmark::kMicrosecond);

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Resident memory gained per byte of open document, over 100 documents.
// The figure is the run's label, not a user counter: the CSV reporter
// writes its header from the first run it reports and aborts on a counter
// that appears later, as this one would after the timed benchmarks.
void BM_ResidentPerDocumentByte(benchmark::State &state) {
  const std::string text = document();
  double ratio = 0;
  for (auto _ : state) {
    Server server(dropped);
    open(server, "x", "file:///warm.kiv");
    const long before = resident_kib();
    for (int i = 0; i < 100; ++i) open(server, text, "file:///d" + std::to_string(i) + ".kiv");
    ratio = (resident_kib() - before) * 1024.0 / (100.0 * static_cast<double>(text.size()));
  }
  char label[48];
  std::snprintf(label, sizeof label, "rss_per_byte=%.3f", ratio);
  state.SetLabel(label);
}
BENCHMARK(BM_ResidentPerDocumentByte)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
