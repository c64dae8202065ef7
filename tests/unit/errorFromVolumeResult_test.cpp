// The translation of volume-operation results into the codes applyAction returns.
#include <gtest/gtest.h>

#include <cstdint>

#include "src/quor.h"
#include "src/quorActions.h"
#include "src/volume.h"

TEST(ErrorFromVolumeResult, EveryResultHasItsCode) {
  // Both columns use the named constants, so a renumbering on either side keeps this table valid;
  // the literal numbers are pinned in the next test.
  const struct {
    uint32_t result;
    uint32_t error;
  } cases[] = {
      {VolOk, Quor::Success},
      {VolNameEmpty, Quor::VolumeNameEmpty},
      {VolNameTooLong, Quor::VolumeNameTooLong},
      {VolNameIllegalChar, Quor::VolumeNameIllegalChar},  // 3 -> 36
      {VolNameNotUnique, Quor::VolumeNameNotUnique},      // 4 -> 35
      {VolNameMissing, Quor::VolumeNameMissing},
      {VolBadDiskSelection, Quor::BadDiskSelection},
      {VolSourceDiskFailed, Quor::SourceDiskFailed},
      {VolClaimFailed, Quor::ClaimFailed},
      {VolConfigRejected, Quor::ConfigRejected},
      {VolSizeQueryFailed, Quor::SizeQueryFailed},
      {VolCommitFailed, Quor::CommitFailed},
      {VolCleanupFailed, Quor::CleanupFailed},
      {VolNotFound, Quor::VolumeNotFound},
      {VolNotModifiable, Quor::VolumeNotModifiable},
      {VolDiskTooSmall, Quor::DiskTooSmall},
  };
  for (const auto& c : cases) EXPECT_EQ(errorFromVolumeResult(c.result), c.error) << "result " << c.result;
}

TEST(ErrorFromVolumeResult, TheCrossingPairAndUnknownResults) {
  // No fixed offset can replace the mapping: 3 gives 36, but 4 gives 35 and not 37.
  EXPECT_EQ(errorFromVolumeResult(3), 36u);
  EXPECT_EQ(errorFromVolumeResult(4), 35u);
  EXPECT_EQ(errorFromVolumeResult(15), 69u);
  // A result without a code of its own gives 1. It is not passed through, so 16 does not come back
  // as 16, and the all-ones value ends in the same fallback.
  EXPECT_EQ(errorFromVolumeResult(16), 1u);
  EXPECT_EQ(errorFromVolumeResult(0xFFFFFFFFu), 1u);
}
