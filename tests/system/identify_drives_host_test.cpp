// Real-looking drives through the whole stack: each drive's identify block given to the simulator
// as it is (identifyWords), and the same drive built from the scenario's keys, read by the library
// and shown by the console as JSON. Then quorctl sim import-identify on each form a user has a
// drive's data in, and on damaged and cut dumps.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/identifyWords.h"
#include "support/identifyDrives.h"
#include "system/devobjs_support.h"

namespace {

using nlohmann::json;
namespace idd = identifyDrives;

// What one quorctl run left behind. A status of -1 means that there is no exit code: popen failed,
// or the command did not end by a normal exit.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// The process id keeps test processes running side by side apart. Within one process the same name
// gives the same path, so later writes replace the earlier file.
std::string tempFile(const std::string& name) { return ::testing::TempDir() + "identify_drives_" + std::to_string(getpid()) + "_" + name; }

// The stream is a temporary, so the file is flushed and closed before this returns and a quorctl
// started next reads all of it. Binary mode keeps the bytes of a raw block unchanged.
void writeFile(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// quorctl with the arguments against the scenario file (none: the default), standard input from
// the file given (none: /dev/null).
Outcome quorctl(const std::string& arguments, const std::string& scenario = "", const std::string& input = "/dev/null") {
  Outcome run;
  const std::string errFile = tempFile("err");
  // The assignment stands in front of the command, so it holds for this one child and the test's
  // own environment stays as it is.
  const std::string environment = scenario.empty() ? "" : "QUOR_SIM_SCENARIO='" + scenario + "' ";
  // The arguments go to the shell unquoted so that it splits them into words; a caller that passes
  // a path in them puts the quotes there itself. popen hands back only standard output, hence the
  // file for the error text.
  const std::string command =
      environment + "'" + dm::programFolder() + "quorctl' " + arguments + " <'" + input + "' 2>'" + errFile + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.out.append(buffer, n);
  // Called only after the output has been read to its end, so the child can write everything it
  // has. pclose also waits for the command, which makes the error file complete before it is read
  // below.
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream err(errFile);
  run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  unlink(errFile.c_str());
  return run;
}

// Two lower-case digits per byte, high half first, in block order: 0x4A becomes "4a". The result
// is compared as text with the console's identify_data, so case and order matter.
std::string hexOf(const idd::Block& b) {
  static const char* const digits = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : b) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// The reverse of hexOf. Digits beyond the block are ignored, a last odd digit is dropped, and
// bytes without digits stay zero; a pair that does not start with a hexadecimal digit makes stoul
// throw.
idd::Block blockOfHex(const std::string& hex) {
  idd::Block b{};
  for (size_t i = 0; i < b.size() && 2 * i + 1 < hex.size(); ++i)
    b[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return b;
}

// One drive in two descriptions, with what the console must show for both. The two serials differ
// (W... and K...) wherever the drive has one, so an answer taken from the wrong port fails the
// serial check.
struct Row {
  const char* what;
  idd::Drive drive;
  json keys;  // the same drive built from keys (a serial of its own where the drive has one)
  const char* kind;
  uint64_t mib;  // 0: no size
  uint32_t queueDepth;
  const char* media;  // nullptr: not stated (a drive that does not say whether it rotates)
};

// Sets the facts every row states; all other members keep the defaults of Drive until the row
// changes them.
idd::Drive drive(uint16_t general, const char* model, const char* serial, const char* firmware, uint64_t sectors) {
  idd::Drive d;
  d.general = general;
  d.model = model;
  d.serial = serial;
  d.firmware = firmware;
  d.sectors = sectors;
  return d;
}

std::vector<Row> rows() {
  std::vector<Row> r;
  {
    // 78165360 sectors of 512 bytes are 38166 whole MiB (2048 sectors each) with 1392 sectors left
    // over.
    idd::Drive d = drive(0x0040, "HDD 40G 28BIT", "W28A0001", "28A.01", 78165360);
    d.lba48 = false;
    r.push_back({"28-bit only", d,
                 {{"model", d.model}, {"serial", "K28A0001"}, {"firmware", d.firmware}, {"sectors", d.sectors}, {"lba48", false}},
                 "disk", 38166, 0, "HDD"});
  }
  {
    // One sector short of a whole MiB: the count is the sectors there are, not one more.
    idd::Drive d = drive(0x0040, "HDD 1000G 5400 NCQ", "W48B0002", "48B.02", 953869ull * 2048 + 2047);
    // The queue depth and rotation are stated in both descriptions, so neither side leans on a
    // default here.
    d.ncqDepth = 32;
    d.rotation = 5400;
    r.push_back({"48-bit, a count of 2047 modulo 2048", d,
                 {{"model", d.model}, {"serial", "K48B0002"}, {"firmware", d.firmware}, {"sectors", d.sectors},
                  {"ncq", true}, {"queueDepth", 32}, {"rotation", 5400}},
                 "disk", 953869, 32, "HDD"});
  }
  {
    idd::Drive d = drive(0x848A, "CF CARD 2GB", "WCFC0003", "CF3.0", 4001536);
    d.lba48 = false;
    d.rotation = 1;
    d.sataGenerations = 1;
    r.push_back({"CompactFlash", d,
                 {{"model", d.model}, {"serial", "KCFC0003"}, {"firmware", d.firmware}, {"sectors", d.sectors},
                  {"cfa", true}, {"lba48", false}, {"rotation", 1}, {"linkSpeed", 1}},
                 "disk", 1953, 0, "SSD"});
  }
  {
    idd::Drive d = drive(0x0040, "HDD 250G QUIET", "WROT0004", "RT0.04", 500118192);
    d.ncqDepth = 31;
    // Zero in the block and null in the keys both leave the rotation unstated. The expected media
    // is therefore nullptr, and the test makes no claim about it.
    d.rotation = 0;
    r.push_back({"rotation not reported", d,
                 {{"model", d.model}, {"serial", "KROT0004"}, {"firmware", d.firmware}, {"sectors", d.sectors},
                  {"ncq", true}, {"queueDepth", 31}, {"rotation", nullptr}},
                 "disk", 244198, 31, nullptr});
  }
  {
    idd::Drive d = drive(0x0040, "HDD 2000G 4K", "W4KP0005", "4K.05", 3907029168ull);
    // The keys below give ncq without a queueDepth, yet 32 is expected on both ports, so this row
    // also pins the depth that the simulator fills in by itself.
    d.ncqDepth = 32;
    d.rotation = 5900;
    // Larger physical sectors do not change the unit of the count: the expected size is still the
    // sectors times 512.
    d.sectorSizes = 0x6003;
    r.push_back({"4 KiB physical sectors", d,
                 {{"model", d.model}, {"serial", "K4KP0005"}, {"firmware", d.firmware}, {"sectors", d.sectors},
                  {"ncq", true}, {"rotation", 5900}, {"physical4k", true}},
                 "disk", 1907729, 32, "HDD"});
  }
  {
    // No sectors and an expected size of 0, which the test reads as a size_bytes of null.
    idd::Drive d = drive(0x85C0, "DVD+-RW GH24NSD1", "", "LG00", 0);
    d.sataGenerations = 1;
    r.push_back({"ATAPI with a blank serial", d,
                 {{"model", d.model}, {"serial", ""}, {"firmware", d.firmware}, {"atapi", true}, {"linkSpeed", 1}},
                 "atapi", 0, 0, "optical"});
  }
  return r;
}

// The disk or ATAPI object on an HBA port; fails the test when there is not exactly one.
json deviceOnPort(const json& objects, uint32_t port, const std::string& what) {
  // Stays null when nothing matches, and holds the last match when there are several. EXPECT is
  // used because an ASSERT cannot return from a function with a result, so callers look at what
  // they got.
  json found;
  int count = 0;
  for (const json& o : objects) {
    const std::string kind = o.value("kind", "");
    // An object without a port number falls back to 999, which is no port of these scenarios, and
    // is passed over.
    if ((kind == "disk" || kind == "raid-disk" || kind == "atapi") && o.value("port_number", 999u) == port) {
      found = o;
      ++count;
    }
  }
  EXPECT_EQ(1, count) << what << ": objects on port " << port;
  return found;
}

// All drives share one scenario. Row i sits on port 2 * i with its own words and on port 2 * i + 1
// built from keys, so row 3 has ports 6 and 7, and the parity of a port tells which description it
// has.
TEST(IdentifyDrives, RealAndBuiltBlocksReadAsTheDrivesAre) {
  const std::vector<Row> table = rows();
  json ports = json::array();
  std::vector<idd::Block> blocks;
  for (size_t i = 0; i < table.size(); ++i) {
    blocks.push_back(idd::block(table[i].drive));
    // The braces matter: the innermost pair makes an object and the level around it makes devices
    // an array of one.
    ports.push_back({{"hba", 2 * i}, {"devices", {{{"identifyWords", idd::wordLine(blocks.back())}}}}});
    ports.push_back({{"hba", 2 * i + 1}, {"devices", {table[i].keys}}});
  }
  const std::string scenario = tempFile("drives.json");
  writeFile(scenario, json{{"ports", ports}}.dump(2));

  Outcome run = quorctl("--json list", scenario);
  ASSERT_EQ(0, run.status) << run.err << run.out;
  const json objects = json::parse(run.out)["objects"];
  for (size_t i = 0; i < table.size(); ++i) {
    const Row& row = table[i];
    // Read from the block that was put in, not from the console, as the measure for the block
    // built from keys.
    const sim::identifyWords::Facts real = sim::identifyWords::factsOf(blocks[i]);
    for (uint32_t port : {uint32_t(2 * i), uint32_t(2 * i + 1)}) {
      const std::string what = std::string(row.what) + (port % 2 == 0 ? " (its own words)" : " (built from keys)");
      const json o = deviceOnPort(objects, port, what);
      // Must stop the test, since value() throws on a null object.
      ASSERT_TRUE(o.is_object()) << what;
      EXPECT_EQ(row.kind, o.value("kind", "")) << what;
      EXPECT_EQ(row.drive.model, o.value("model", "")) << what;
      // A blank serial is null, as every absent text is.
      const std::string serial = o["serial"].is_null() ? "" : o["serial"].get<std::string>();
      EXPECT_EQ(port % 2 == 0 ? row.drive.serial : row.keys.value("serial", ""), serial) << what;
      EXPECT_EQ(row.drive.firmware, o.value("firmware", "")) << what;
      if (row.mib != 0) {
        // For the row that is one sector short this is 1953525759 * 512 = 1000205188608 bytes; a
        // size rounded down to whole MiB would fail.
        EXPECT_EQ(json(row.drive.sectors * 512), o["size_bytes"]) << what;  // exact: sectors of 512 bytes
      } else {
        EXPECT_TRUE(o["size_bytes"].is_null()) << what << ": " << o["size_bytes"];
      }
      // The fallback 999 makes a missing member fail even where the expected depth is 0.
      EXPECT_EQ(row.queueDepth, o.value("queue_depth", 999u)) << what;
      if (row.media != nullptr) {
        EXPECT_EQ(row.media, o.value("media", "")) << what;
      }
      if (std::string(row.kind) == "atapi") continue;  // the library keeps no identify data of ATAPI devices

      // This is a new process that loads the scenario again, so the test relies on a handle from
      // the list naming the same object in the next run.
      Outcome shown = quorctl("--json show " + std::to_string(o["handle"].get<uint32_t>()) + " --identify", scenario);
      ASSERT_EQ(0, shown.status) << what << shown.err;
      const std::string identify = json::parse(shown.out)["object"].value("identify_data", "");
      if (port % 2 == 0) {
        // The drive's own block reaches the library as it was given, checksum and all.
        EXPECT_EQ(hexOf(blocks[i]), identify) << what;
        continue;
      }
      // The built block says what the real one says, valid checksum included.
      const idd::Block built = blockOfHex(identify);
      // The serials differ, so the two blocks cannot be equal byte for byte; the facts read from
      // them are compared instead.
      const sim::identifyWords::Facts f = sim::identifyWords::factsOf(built);
      EXPECT_EQ(sim::identifyWords::Checksum::Valid, sim::identifyWords::checksumOf(built)) << what;
      EXPECT_EQ(real.atapi, f.atapi) << what;
      EXPECT_EQ(real.cfa, f.cfa) << what;
      EXPECT_EQ(real.lba48, f.lba48) << what;
      EXPECT_EQ(real.sectors, f.sectors) << what;
      EXPECT_EQ(real.ncq, f.ncq) << what;
      EXPECT_EQ(real.queueDepth, f.queueDepth) << what;
      EXPECT_EQ(real.rotation, f.rotation) << what;
      EXPECT_EQ(real.physical4k, f.physical4k) << what;
    }
  }
  unlink(scenario.c_str());
}

// What import-identify prints is a device object that loads as the drive it came from.
TEST(IdentifyDrives, ImportReadsEachFormAndItsOutputLoads) {
  for (const Row& row : rows()) {
    // Two rows are enough here, one disk and one ATAPI device. They are picked by their text,
    // which must stay the same as in rows(), or the row is skipped without a failure.
    if (std::string(row.what) != "48-bit, a count of 2047 modulo 2048" && std::string(row.what) != "ATAPI with a blank serial")
      continue;
    const idd::Block block = idd::block(row.drive);
    const struct {
      const char* form;
      std::string data;
    } forms[] = {
        {"words", idd::words(block)},
        {"words without a heading", idd::words(block, "")},
        {"binary", idd::binary(block)},
        {"hex dump", idd::hexDump(block)},
    };
    for (const auto& form : forms) {
      const std::string what = std::string(row.what) + ", " + form.form;
      const std::string input = tempFile("input");
      writeFile(input, form.data);
      // The file is given as standard input both times, so only the argument decides where the
      // data is read from. The explicit std::string gives both list elements one type.
      for (const std::string& arguments : {"--json sim import-identify '" + input + "'", std::string("--json sim import-identify -")}) {
        Outcome run = quorctl(arguments, "", input);
        ASSERT_EQ(0, run.status) << what << ": " << run.err << run.out;
        const json device = json::parse(run.out)["device"];
        // Whatever the form, the result is the same single line of words, so headings and layout
        // of the input leave no trace.
        EXPECT_EQ(idd::wordLine(block), device.value("identifyWords", "")) << what;
        EXPECT_EQ(row.drive.model, device.value("model", "")) << what;
        // The fallback "?" tells a missing serial from a blank one, which the ATAPI row expects.
        EXPECT_EQ(row.drive.serial, device.value("serial", "?")) << what;
        if (std::string(row.kind) == "atapi") {
          EXPECT_EQ(json(true), device["atapi"]) << what;
        } else {
          EXPECT_EQ(json(row.drive.sectors), device["sectors"]) << what;
        }

        const std::string scenario = tempFile("imported.json");
        // The printed device goes in unchanged, which proves that a user can paste it into a
        // scenario as it is.
        writeFile(scenario, json{{"ports", {{{"hba", 0}, {"devices", {device}}}}}}.dump());
        Outcome listed = quorctl("--json list", scenario);
        ASSERT_EQ(0, listed.status) << what << ": " << listed.err;
        const json o = deviceOnPort(json::parse(listed.out)["objects"], 0, what);
        EXPECT_EQ(row.drive.model, o.value("model", "")) << what;
        unlink(scenario.c_str());
      }
      unlink(input.c_str());
    }
  }
}

TEST(IdentifyDrives, ImportRefusesDamagedAndShortDumps) {
  idd::Drive d = drive(0x0040, "HDD 500G", "WBAD0001", "BD.01", 976773168);
  const idd::Block good = idd::block(d);
  idd::Block damaged = good;
  // Words are two bytes, so word 27 starts at byte 54. Flipping one bit moves the byte sum by 32,
  // which a checksum modulo 256 cannot miss.
  damaged[27 * 2] ^= 0x20;  // one bit of the model, the checksum left as it was
  // Each message names what was counted or found. Cutting five characters takes the last word with
  // its line end, leaving 255. The bad word replaces the first nine characters, two words and the
  // space between, so the count stays right and only the word itself, number 1 counting from 0, is
  // at fault.
  const struct {
    const char* what;
    std::string data;
    const char* says;
  } cases[] = {
      {"a changed byte (words)", idd::words(damaged), "checksum in word 255 is wrong"},
      {"a changed byte (binary)", idd::binary(damaged), "checksum in word 255 is wrong"},
      {"a changed byte (hex dump)", idd::hexDump(damaged), "checksum in word 255 is wrong"},
      {"a cut binary block", idd::binary(good).substr(0, 300), "holds 300 bytes, not 512"},
      {"a cut hex dump", idd::hexDump(good, 256), "holds 256 bytes, not 512"},
      {"a word missing", idd::words(good).substr(0, idd::words(good).size() - 5), "holds 255 words, not 256"},
      {"a word that is no word", "0040 zz12" + idd::words(good, "").substr(9), "word 1 ('zz12') is not four hexadecimal digits"},
      {"nothing", "", "holds 0 words, not 256"},
  };
  const std::string input = tempFile("bad");
  for (const auto& c : cases) {
    writeFile(input, c.data);
    Outcome run = quorctl("sim import-identify '" + input + "'");
    EXPECT_EQ(2, run.status) << c.what;
    EXPECT_NE(std::string::npos, run.err.find(c.says)) << c.what << ": " << run.err;
    // A refused dump prints nothing on standard output, so a redirected result never holds half a
    // device.
    EXPECT_TRUE(run.out.empty()) << c.what;

    // With --json the refusal is an object on standard output instead, and the exit code stays 2.
    // Reading from standard input covers the other way in.
    Outcome asJson = quorctl("--json sim import-identify -", "", input);
    EXPECT_EQ(2, asJson.status) << c.what;
    EXPECT_EQ("usage", json::parse(asJson.out)["error"].value("kind", "")) << c.what << asJson.out;
  }
  unlink(input.c_str());
}

}  // namespace
