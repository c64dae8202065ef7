// Strip sizes between the console (KB) and the driver (512-byte blocks): powers of two only.
#include <gtest/gtest.h>

#include "src/quorTables.h"

TEST(TablesStripTest, KbToBlocksAcceptsPowersOfTwoUpTo32768) {
  struct Case { uint32_t kb, blocks; } cases[] = {
      {1, 2}, {2, 4}, {64, 128}, {32768, 65536},
      {0, 0}, {3, 0}, {48, 0}, {65536, 0}, {0x80000000u, 0}, {0xFFFFFFFFu, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.blocks, QuorTables::stripKbToBlocks(c.kb)) << c.kb;
}

TEST(TablesStripTest, BlocksToKbAcceptsPowersOfTwoFrom2To65536) {
  struct Case { uint32_t blocks, kb; } cases[] = {
      {2, 1}, {128, 64}, {65536, 32768},
      {0, 0}, {1, 0}, {6, 0}, {131072, 0}, {0xFFFFFFFFu, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.kb, QuorTables::stripBlocksToKb(c.blocks)) << c.blocks;
}
