/*
 * Runs the checks written in C from C++; each returns 1 on success, and extern "C" lets their
 * names link.
 */
#include <gtest/gtest.h>

extern "C" int kiv_c_host_roundtrip(void);
extern "C" int kiv_c_host_line_ends(void);
extern "C" int kiv_c_host_line_tokens(void);

TEST(CApi, HostWrittenInCUsesTheRecords) { EXPECT_EQ(kiv_c_host_roundtrip(), 1); }

TEST(CApi, HostWrittenInCReadsALinesEnds) { EXPECT_EQ(kiv_c_host_line_ends(), 1); }

TEST(CApi, HostWrittenInCWalksALinesTokens) { EXPECT_EQ(kiv_c_host_line_tokens(), 1); }
