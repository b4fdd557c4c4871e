// Lexing throughput with the Kiv rule set (lex per line, then the codes
// read back as kivfmt reads them) on ordinary and on string-rich code, and
// the cost of loading each rule set.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "kiv.h"

namespace {

struct env g_env;

// Lines of ordinary code: short tokens, a few strings and comments.
const std::vector<const char *> kOrdinaryLines = {"sub compute(a, b)",
                                                  "   if a.qty >= limit then",
                                                  "      echo \"low: \" & a.name   // warn",
                                                  "   elseif b <> 12.5 then",
                                                  "      let total = total + a * 3 - $rate",
                                                  "   endif",
                                                  "   foreach item in items",
                                                  "      call save(item, 'x')",
                                                  "   endfor",
                                                  "endsub",
                                                  "// a whole-line comment about the code below",
                                                  "loop",
                                                  "endloop"};

// Lines where most bytes lie in string and comment bodies: messages,
// templates, commented-out code.
const std::vector<const char *> kStringRichLines = {
    "   echo \"Le fichier n'a pas pu etre ouvert, verifiez le chemin et les droits d'acces\"",
    "   let tpl = 'SELECT name, qty, price FROM items WHERE qty < ? AND price > ? ORDER BY name'",
    "   // let total = total + a * 3 - $rate; call save(item, 'x'); echo \"done\" & total",
    "   msg = \"ligne \\\"\" & n & \"\\\" : valeur hors limites, attendu entre 0 et 100 inclus\"",
    "   ////////////////////////////////////////////////////////////////////////////////////",
    "   call log('[' & level & '] ' & \"une longue explication de ce qui s'est passe ici\")"};

std::vector<std::string> lines_of(const std::vector<const char *> &samples, size_t bytes) {
  std::mt19937 rng(1);
  std::vector<std::string> lines;
  size_t total = 0;
  while (total < bytes) {
    lines.push_back(samples[rng() % samples.size()]);
    total += lines.back().size() + 1;
  }
  return lines;
}

// Every line through lex, then the codes read back as kivfmt reads them.
void BM_LexLines(benchmark::State &state, const std::vector<const char *> *samples) {
  init_env(&g_env);
  std::vector<std::string> lines = lines_of(*samples, 8 << 20);
  size_t bytes = 0;
  for (const std::string &l : lines) bytes += l.size() + 1;
  dyn rules, line, tokens, scratch;
  for (dyn *d : {&rules, &line, &tokens, &scratch}) dynInit(&g_env, d, 0);
  lire_regles_lex(&g_env, &rules, "kivlex");
  for (auto _ : state) {
    int64_t sum = 0;
    for (const std::string &l : lines) {
      dynLet(&g_env, &line, l.data(), static_cast<int32_t>(l.size()));
      lex(&g_env, &rules, &line, &tokens);
      int32_t n = dynDcount(&g_env, &tokens, 253, 2, 254);
      sum += dynExtractSubFieldAsNumber(&g_env, &tokens, 2, 1, &scratch);
      sum += dynExtractSubFieldAsNumber(&g_env, &tokens, 2, n, &scratch);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  for (dyn *d : {&rules, &line, &tokens, &scratch}) dynFree(&g_env, d);
}

// Loading a rule set the environment has compiled before: a copy of its
// text.
void BM_LoadRuleSet(benchmark::State &state, const char *name) {
  init_env(&g_env);
  for (auto _ : state) {
    dyn rules;
    dynInit(&g_env, &rules, 0);
    benchmark::DoNotOptimize(lire_regles_lex(&g_env, &rules, name));
    dynFree(&g_env, &rules);
  }
}

// Compiling it: registering its text again drops the compiled tables.
void BM_CompileRuleSet(benchmark::State &state, const char *name) {
  init_env(&g_env);
  dyn rules;
  dynInit(&g_env, &rules, 0);
  lire_regles_lex(&g_env, &rules, name);
  std::string text(rules.data, static_cast<size_t>(rules.len));
  for (auto _ : state) {
    ajouter_regles_lex(&g_env, "compiled", text.c_str());
    benchmark::DoNotOptimize(lire_regles_lex(&g_env, &rules, "compiled"));
  }
  dynFree(&g_env, &rules);
}

}  // namespace

BENCHMARK_CAPTURE(BM_LexLines, ordinary, &kOrdinaryLines)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LexLines, string_rich, &kStringRichLines)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadRuleSet, kivlex, "kivlex")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LoadRuleSet, lexlex, "lexlex")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CompileRuleSet, kivlex, "kivlex")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CompileRuleSet, lexlex, "lexlex")->Unit(benchmark::kMicrosecond);
