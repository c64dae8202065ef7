// A device given its drive's own identify words (identifyWords), the keys read from them, the keys
// that contradict them, and the errors of these keys placed in the text like the others.
#include <gtest/gtest.h>

#include <string>

#include "support/simWire.h"
#include "support/identifyDrives.h"

using namespace simwire;

namespace {

namespace idd = identifyDrives;

class SimIdentify : public ::testing::Test {
 protected:
  sim::SimModel model;
  Client client{model};

  std::string loadError(const std::string& json) {
    std::string error;
    EXPECT_FALSE(model.loadScenario(json, error)) << json;
    return error;
  }
  // The IDENTIFY answer of the device on HBA port 0 (port index 0).
  Buf identifyOfPort0() {
    Buf request = identifyRequest(address(0));
    EXPECT_TRUE(client.miniport(request));
    return Buf(request.end() - 512, request.end());
  }
};

idd::Drive sample() {
  idd::Drive d;
  d.model = "HDD 500G REAL";
  d.serial = "WREAL0001";
  d.firmware = "RL.01";
  d.sectors = 976773168;
  d.ncqDepth = 16;
  d.rotation = 5400;
  return d;
}

std::string scenarioWith(const std::string& deviceKeys) {
  return "{\"ports\": [{\"hba\": 0, \"devices\": [{" + deviceKeys + "}]}]}";
}

TEST_F(SimIdentify, TheWordsAreTheAnswerAndTheKeysComeFromThem) {
  idd::Block block = idd::block(sample());
  block[511] ^= 0xFF;  // a checksum the drive got wrong is answered as it is
  std::string error;
  ASSERT_TRUE(model.loadScenario(scenarioWith("\"identifyWords\": \"" + idd::wordLine(block) + "\", \"smartSeed\": 7"), error))
      << error;
  const Buf answer = identifyOfPort0();
  EXPECT_TRUE(std::equal(block.begin(), block.end(), answer.begin()));

  // The RAID driver knows the disk by the serial and the size the words give.
  Buf row = client.group(3, 0);  // serial at 4, total blocks at 20
  EXPECT_EQ("WREAL0001", text(row, 4, 16));
  EXPECT_EQ(976773168u, get64(row, 20));
}

// A CompactFlash card whose words 10 to 19 are all spaces is a disk like any other; the RAID driver
// keeps it in a row whose serial is blank, which is why a second disk without a serial is refused.
TEST_F(SimIdentify, ADiskWithABlankSerialLoadsOnce) {
  idd::Drive card = sample();
  card.model = "CF CARD 8G";
  card.serial = "";
  card.general = 0x848A;
  card.sectors = 15649200;
  const std::string words = "\"identifyWords\": \"" + idd::wordLine(idd::block(card)) + "\"";
  std::string error;
  ASSERT_TRUE(model.loadScenario(scenarioWith(words), error)) << error;
  EXPECT_EQ(text(identifyOfPort0(), 20, 20), std::string(20, ' '));
  EXPECT_EQ(client.diskCount(), 1u);
  EXPECT_EQ(text(client.group(3, 0), 4, 16), "") << "the row's serial is blank";

  const std::string two = "{\"ports\": [{\"hba\": 0, \"devices\": [{" + words + "}]}, {\"hba\": 1, \"devices\": [{" +
                          "\"serial\": \"\", \"sectors\": 9}]}]}";
  EXPECT_NE(std::string::npos,
            loadError(two).find("ports[1].devices[0].serial: is blank, as another disk's is: at most one disk may report no serial"))
      << loadError(two);
}

TEST_F(SimIdentify, KeysThatContradictTheWordsAreErrorsNamingBoth) {
  const std::string words = "\"identifyWords\": \"" + idd::wordLine(idd::block(sample())) + "\"";
  const struct {
    const char* key;
    const char* says;
  } cases[] = {
      {"\"serial\": \"OTHER\"", "serial: 'OTHER' contradicts identifyWords, which say 'WREAL0001'"},
      {"\"model\": \"HDD 500G\"", "model: 'HDD 500G' contradicts identifyWords, which say 'HDD 500G REAL'"},
      {"\"sectors\": 976773169", "sectors: 976773169 contradicts identifyWords, which say 976773168"},
      {"\"ncq\": false", "ncq: false contradicts identifyWords, which say true"},
      {"\"queueDepth\": 32", "queueDepth: 32 contradicts identifyWords, which say 16"},
      {"\"rotation\": null", "rotation: null (not reported) contradicts identifyWords, which say 5400"},
      {"\"atapi\": true", "atapi: true contradicts identifyWords, which say false"},
      {"\"cfa\": true", "cfa: true contradicts identifyWords, which say false"},
      {"\"lba48\": false", "lba48: false contradicts identifyWords, which say true"},
      {"\"physical4k\": true", "physical4k: true contradicts identifyWords, which say false"},
  };
  for (const auto& c : cases) {
    // The key's own line and column: it follows the words on a line of its own.
    const std::string json = "{\"ports\": [{\"hba\": 0, \"devices\": [{" + words + ",\n  " + c.key + "}]}]}";
    const std::string error = loadError(json);
    EXPECT_EQ(0u, error.find(std::string("line 2, column 3: ports[0].devices[0].") + c.says)) << error;
  }
  // What agrees may stand beside the words, and the link may run below the drive's fastest speed.
  std::string error;
  EXPECT_TRUE(model.loadScenario(scenarioWith(words + ", \"serial\": \"WREAL0001\", \"ncq\": true, \"queueDepth\": 16, "
                                                      "\"rotation\": 5400, \"linkSpeed\": 2"),
                                 error))
      << error;
  idd::Drive slow = sample();
  slow.sataGenerations = 2;
  EXPECT_EQ(0u, loadError(scenarioWith("\"identifyWords\": \"" + idd::wordLine(idd::block(slow)) + "\", \"linkSpeed\": 3"))
                    .find("line 1, column "))
      << "a link faster than word 76 names";
}

TEST_F(SimIdentify, BadWordsAndKeysTheBlockCannotHold) {
  idd::Block block = idd::block(sample());
  std::string words = idd::wordLine(block);
  const struct {
    std::string device;
    const char* says;
  } cases[] = {
      {"\"identifyWords\": \"" + words.substr(0, words.size() - 5) + "\"", "identifyWords: holds 255 words, not 256"},
      {"\"identifyWords\": \"" + words + " 0000\"", "identifyWords: holds more than 256 words"},
      {"\"identifyWords\": \"0040 12345" + words.substr(9) + "\"", "identifyWords: word 1 ('12345') is not four hexadecimal digits"},
      {"\"identifyWords\": 64", "identifyWords: must be a text of 256 four-digit hexadecimal words"},
      {"\"serial\": \"C1\", \"sectors\": 268435456, \"lba48\": false", "sectors: is more than 268435455"},
      {"\"serial\": \"C1\", \"atapi\": true, \"cfa\": true", "cfa: a CompactFlash device is an ATA disk, not ATAPI"},
      {"\"sectors\": 9", "serial: is required (\"\" for a disk that reports none)"},
      {"\"serial\": \"C1\", \"sectors\": 9, \"rotation\": \"fast\"", "rotation: 'fast' is not a number"},
  };
  for (const auto& c : cases) {
    const std::string error = loadError(scenarioWith(c.device));
    EXPECT_EQ(std::string::npos, error.find('\n')) << error;
    EXPECT_NE(std::string::npos, error.find(std::string("ports[0].devices[0].") + c.says)) << error;
    EXPECT_EQ(0u, error.find("line 1, column ")) << error;
  }
  // A device plugged in later is read the same way, its errors placed in the command's text.
  model.loadDefault();
  EXPECT_EQ(0, model.control("plug 7 {\"identifyWords\": \"" + words + "\"}"));
  const std::string device = "{\"identifyWords\": \"" + words + "\", \"serial\": \"X\"}";
  EXPECT_NE(0, model.control("plug 7 " + device));
  const std::string column = std::to_string(device.find("\"serial\"") + 1);
  EXPECT_EQ(0u, model.lastError().find("line 1, column " + column + ": device.serial: 'X' contradicts identifyWords"))
      << model.lastError();
}

// Keys alone now say what the built block could not: a 28-bit disk, a CompactFlash card, a drive
// that does not report its rotation, an ATAPI drive without a serial.
TEST_F(SimIdentify, TheBuiltBlockSaysWhatTheKeysSay) {
  const struct {
    const char* device;
    uint16_t word0, word83Lba48, word217;
    uint32_t sectors28;
    uint64_t sectors48;
    const char* serial;
  } cases[] = {
      {"\"serial\": \"C1\", \"sectors\": 78165360, \"lba48\": false", 0x0040, 0, 7200, 78165360, 0, "C1"},
      {"\"serial\": \"C1\", \"sectors\": 4001536, \"lba48\": false, \"cfa\": true", 0x848A, 0, 7200, 4001536, 0, "C1"},
      {"\"serial\": \"C1\", \"sectors\": 500118192, \"rotation\": null", 0x0040, 0x0400, 0, 0x0FFFFFFF, 500118192, "C1"},
      {"\"serial\": \"\", \"atapi\": true", 0x85C0, 0, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    ASSERT_TRUE(model.loadScenario(scenarioWith(c.device), error)) << error;
    Buf request = identifyRequest(address(0));
    ASSERT_TRUE(client.miniport(request)) << c.device;
    const size_t at = request.size() - 512;
    EXPECT_EQ(c.word0, get16(request, at)) << c.device;
    EXPECT_EQ(c.word83Lba48, get16(request, at + 83 * 2) & 0x0400) << c.device;
    EXPECT_EQ(c.word83Lba48, get16(request, at + 86 * 2) & 0x0400) << c.device;
    EXPECT_EQ(c.word217, get16(request, at + 217 * 2)) << c.device;
    EXPECT_EQ(c.sectors28, get32(request, at + 60 * 2)) << c.device;
    EXPECT_EQ(c.sectors48, get64(request, at + 100 * 2)) << c.device;
    EXPECT_EQ(c.serial, ataText(request, at + 10 * 2, 10)) << c.device;
    uint8_t sum = 0;
    for (size_t i = at; i < request.size(); ++i) sum = static_cast<uint8_t>(sum + request[i]);
    EXPECT_EQ(0, sum) << c.device;
  }
}

}  // namespace
