#include <gtest/gtest.h>

extern "C" int kiv_c_host_roundtrip(void);

TEST(CApi, HostWrittenInCUsesTheRecords) { EXPECT_EQ(kiv_c_host_roundtrip(), 1); }
