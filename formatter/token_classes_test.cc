#include "formatter/token_classes.h"

#include <gtest/gtest.h>

#include "formatter/engine.h"

extern "C" ent16 probe_code(int which);

namespace {

class Rg : public ::testing::Test {
 protected:
  void SetUp() override {
    init_env(&env);
    dynInit(&env, &rules_, 0);
    dynInit(&env, &tmp_, 0);
  }
  void TearDown() override {
    dynFree(&env, &rules_);
    dynFree(&env, &tmp_);
  }
  int32_t lookup(const char *rules, const char *name) {
    dynLet(&env, &rules_, rules, -1);
    return rg(&env, &rules_, name, &tmp_);
  }
  dyn rules_, tmp_;
};

}  // namespace

TEST_F(Rg, Table) {
  const char *rules = "blank,1,end,6,endif,17,odd,x12,big,70000\nend,99";
  EXPECT_EQ(lookup(rules, "blank"), 1);
  EXPECT_EQ(lookup(rules, "endif"), 17);
  EXPECT_EQ(lookup(rules, "end"), 6);  // a whole value, not a prefix
  EXPECT_EQ(lookup(rules, "en"), 0);   // absent
  EXPECT_EQ(lookup(rules, "99"), 0);   // only in line 2
  // The name is found, but x12 sets the status of tmp, which rg turns into 0.
  EXPECT_EQ(lookup(rules, "odd"), 0);  // no number after it
  EXPECT_EQ(lookup(rules, "big"), 70000);
  EXPECT_EQ(static_cast<ent16>(lookup(rules, "big")), 70000 - 65536);
}

TEST_F(Rg, InitCodesLexFillsEveryMemberFromTheRuleSet) {
  ASSERT_EQ(lire_regles_lex(&env, &rules_, "kivlex"), 0);
  init_codes_lex(&env, &rules_, &tmp_);
  EXPECT_EQ(probe_code(0), 1);              // blank
  EXPECT_EQ(probe_code(1), 13);             // if
  EXPECT_EQ(probe_code(2), 9);              // catch
  EXPECT_EQ(probe_code(3), 99);             // other
  EXPECT_EQ(probe_code(4), 82);             // typeof
  EXPECT_EQ(std::string(tmp_.data), "99");  // the last code found

  // Refilling overwrites old codes: catch, 9 above, drops to 0.
  dynLet(&env, &rules_, "blank,-1,if,5", -1);
  init_codes_lex(&env, &rules_, &tmp_);
  EXPECT_EQ(probe_code(0), 65535);  // -1, as its low 16 bits
  EXPECT_EQ(probe_code(1), 5);
  EXPECT_EQ(probe_code(2), 0);  // absent
}

// The thread keeps what it looked up last: a rule set of other classes must
// be looked up again, and the line kinds follow the codes it gives.
TEST_F(Rg, KeptCodesAndKindsFollowTheClassList) {
  ASSERT_EQ(lire_regles_lex(&env, &rules_, "kivlex"), 0);
  const unsigned char *kinds = line_kinds_for(&env, &rules_, &tmp_);
  EXPECT_EQ(probe_code(1), 13);
  EXPECT_EQ(kinds[13], LINE_OPENER);  // if
  EXPECT_EQ(kinds[99], LINE_PLAIN);  // other

  dyn kivlex;
  dynInit(&env, &kivlex, 0);
  dynLet(&env, &kivlex, rules_.data, static_cast<int32_t>(rules_.len));
  // The same class list, other bytes after it: the kept codes are right.
  dynLet(&env, &rules_, "blank,-1,if,99\ncatch,7", -1);
  kinds = line_kinds_for(&env, &rules_, &tmp_);
  EXPECT_EQ(probe_code(0), 65535);
  EXPECT_EQ(probe_code(1), 99);
  EXPECT_EQ(probe_code(2), 0);
  EXPECT_EQ(kinds[99], LINE_OPENER);
  EXPECT_EQ(kinds[13], LINE_PLAIN);

  // A list that only starts like the kept one is another list.
  dynLet(&env, &rules_, "blank,-1,if,990", -1);
  codes_lex_for(&env, &rules_, &tmp_);
  EXPECT_EQ(probe_code(1), 990);

  // r overwritten behind the kept codes' back, then the kept list again.
  init_codes_lex(&env, &kivlex, &tmp_);
  dynLet(&env, &rules_, "blank,-1,if,990", -1);
  kinds = line_kinds_for(&env, &rules_, &tmp_);
  EXPECT_EQ(probe_code(1), 990);
  EXPECT_EQ(kinds[990], LINE_OPENER);
  EXPECT_EQ(kinds[13], LINE_PLAIN);

  kinds = line_kinds_for(&env, &kivlex, &tmp_);
  EXPECT_EQ(probe_code(0), 1);
  EXPECT_EQ(probe_code(4), 82);
  EXPECT_EQ(kinds[13], LINE_OPENER);
  dynFree(&env, &kivlex);
}
