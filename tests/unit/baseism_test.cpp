// BaseIsm without a driver: serial cleaning, trigger and error names, reads that find no driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/baseIsm.h"

namespace {

std::string field(const uint8_t* f) { return std::string(reinterpret_cast<const char*>(f), 16); }

TEST(NormalizeSerial, KeepsTheTextAndZeroesEverythingAfterIt) {
  uint8_t f[16];
  std::memcpy(f, "AB\0xyzxyzxyzxyzx", 16);
  BaseIsm::normalizeSerial(f);
  EXPECT_EQ(field(f), std::string("AB") + std::string(14, '\0'));

  std::memcpy(f, "0123456789ABCDEF", 16);  // no terminator inside the field: all 16 bytes stay
  BaseIsm::normalizeSerial(f);
  EXPECT_EQ(field(f), "0123456789ABCDEF");

  std::memset(f, 0, 16);
  BaseIsm::normalizeSerial(f);
  EXPECT_EQ(field(f), std::string(16, '\0'));
}

TEST(NormalizeSerial, HostCodePageIsSingleByte) {
  uint8_t f[16];
  std::memcpy(f, "ABCDEFGHIJKLMNO\x81", 16);
  BaseIsm::normalizeSerial(f);
  EXPECT_EQ(f[15], 0x81);
}

bool shiftJisLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

TEST(NormalizeSerial, DoubleByteCharacterCutByTheFieldEndIsDropped) {
  uint8_t f[16];
  // Lead byte in the 16th byte: its trail would fall outside the field.
  std::memcpy(f, "ABCDEFGHIJKLMNO\x81", 16);
  BaseIsm::normalizeSerial(f, shiftJisLead);
  EXPECT_EQ(field(f), std::string("ABCDEFGHIJKLMNO") + '\0');

  // Whole double-byte characters stay, including one that ends in the 16th byte; a trail byte
  // that looks like a lead byte is not taken for one.
  std::memcpy(f, "ABCDEFGHIJKLMN\x81\x81", 16);
  BaseIsm::normalizeSerial(f, shiftJisLead);
  EXPECT_EQ(field(f), "ABCDEFGHIJKLMN\x81\x81");

  // A lead byte right before the terminator has no trail byte.
  std::memcpy(f, "AB\x82\0CDEFGHIJKLM", 16);
  BaseIsm::normalizeSerial(f, shiftJisLead);
  EXPECT_EQ(field(f), std::string("AB") + std::string(14, '\0'));
}

TEST(BaseIsmNames, TriggersAndErrors) {
  struct {
    uint32_t n;
    const char* name;
  } triggers[] = {{0, "NoneTrigger"},    {2, "DiskActions"},       {4, "ParseCreation"},
                  {10, "MigrateVolume"}, {11, "Unknown"},          {12, "EnclosureActions"},
                  {13, "Unknown"},       {14, "BogusTriggerAction"}, {15, "Unknown"}};
  for (const auto& t : triggers) EXPECT_STREQ(BaseIsm::triggerName(t.n), t.name) << t.n;

  struct {
    uint32_t n;
    const char* name;
  } errors[] = {{0, "Ok"},
                {5, "VolumeNameTooShort"},
                {13, "ArrayNotStable"},
                {14, "NotEnoughAvailableDiskSpace"},
                {27, "ConfigHasChanged"},
                {28, "RequestOverlap"},
                {35, "DiskActionsStillInProgress"},
                {41, "RaidLevelInvalid"},
                {42, "Unknown"},
                {0xFFFFFFFFu, "Unknown"}};
  for (const auto& e : errors) EXPECT_STREQ(BaseIsm::errorName(e.n), e.name) << e.n;
}

TEST(BaseIsmWithoutDriver, CountsStayZeroAndTriggersFail) {
  BaseIsm ism;
  EXPECT_FALSE(ism.isDriverPresent());
  EXPECT_EQ(ism.volumeCount(), 0);
  EXPECT_EQ(ism.diskCount(), 0);
  EXPECT_EQ(ism.arrayCount(), 0);
  EXPECT_FALSE(ism.DoTrigger(IsmTrigger::DiskActions));
}

}  // namespace
