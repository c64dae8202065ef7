// The simulator's commands: sim scenario (the built-in scenario, the very text the simulator
// loads), sim reset (start again from the scenario), and
// quorctl sim import-identify [FILE|-]: a real drive's identify data turned into a scenario device
// object, so that the simulator can stand in for that very drive. Three forms are read: the 256
// words as text (what hdparm --Istdout prints), the 512-byte binary block, and smartctl's
// -r ataioctl,2 hex dump. The length and the checksum are checked before anything is printed.
// The words themselves are read and described by the simulator, which loads the device it prints.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"

namespace {

using Block = std::array<uint8_t, 512>;

// The simulator module's entry points for a drive's words (sim/entryPoints.h of the module).
typedef int(PROCOS_SIM_CALL* ParseWords)(const char* text, uint8_t* block, uint32_t blockSize, char* error,
                                        uint32_t errorSize);
typedef int(PROCOS_SIM_CALL* ChecksumOf)(const uint8_t* block, uint32_t blockSize);
typedef uint32_t(PROCOS_SIM_CALL* DeviceOf)(const uint8_t* block, uint32_t blockSize, char* out, uint32_t size);
enum Checksum { kChecksumValid = 0, kChecksumAbsent = 1, kChecksumWrong = 2 };

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool readAll(const std::string& file, std::string& data, std::string& error) {
  const bool standardInput = file.empty() || file == "-";
  // Text mode on some systems: a binary block through a pipe may lose bytes there, which the
  // length and checksum checks below then refuse.
  std::FILE* in = standardInput ? stdin : std::fopen(file.c_str(), "rb");
  if (in == nullptr) {
    error = "cannot open '" + file + "'";
    return false;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) {
    data.append(buffer, n);
    if (data.size() > (1u << 20)) break;  // no identify dump is this long
  }
  const bool failed = std::ferror(in) != 0;
  if (!standardInput) std::fclose(in);
  if (failed) error = "cannot read '" + file + "'";
  return !failed;
}

bool isText(const std::string& data) {
  for (char ch : data) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 || c > 0x7E) && !isSpace(ch)) return false;
  }
  return true;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

size_t skipSpaces(const std::string& t, size_t pos) {
  while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t')) ++pos;
  return pos;
}

// "NNN-NNN:" at the start of a line (after blanks): the byte range of one line of a hex dump.
bool dumpLineStart(const std::string& line, size_t* first, size_t* bytesFrom) {
  size_t p = skipSpaces(line, 0);
  size_t digits = p;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == p || digits >= line.size() || line[digits] != '-') return false;
  size_t second = digits + 1, end = second;
  while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
  if (end == second || end >= line.size() || line[end] != ':') return false;
  *first = std::stoul(line.substr(p, digits - p));
  *bytesFrom = end + 1;
  return true;
}

// smartctl's dump: lines "000-015: 40 00 ff 3f ... |@..?|" between a "DATA START" line and its
// "DATA END"; a report of several commands has several dumps, and the identify one is taken.
bool parseHexDump(const std::vector<std::string>& lines, Block& block, std::string& error) {
  bool sectioned = false;
  for (const std::string& line : lines) sectioned = sectioned || line.find("DATA START") != std::string::npos;
  bool inside = !sectioned, taken = false;
  size_t count = 0;
  for (const std::string& line : lines) {
    if (sectioned && line.find("DATA START") != std::string::npos) {
      inside = !taken && line.find("IDENTIFY") != std::string::npos;
      continue;
    }
    if (sectioned && line.find("DATA END") != std::string::npos) {
      taken = taken || inside;
      inside = false;
      continue;
    }
    size_t first = 0, pos = 0;
    if (!inside || !dumpLineStart(line, &first, &pos)) continue;
    if (first != count) {
      error = "the dump's line at byte " + std::to_string(first) + " follows byte " + std::to_string(count);
      return false;
    }
    // Bytes up to the text column ("|...|") or the end of the line.
    while (true) {
      pos = skipSpaces(line, pos);
      if (pos + 2 > line.size() || hexDigit(line[pos]) < 0 || hexDigit(line[pos + 1]) < 0 ||
          (pos + 2 < line.size() && line[pos + 2] != ' ' && line[pos + 2] != '\t'))
        break;
      if (count == block.size()) {
        error = "the dump holds more than 512 bytes";
        return false;
      }
      block[count++] = static_cast<uint8_t>(hexDigit(line[pos]) * 16 + hexDigit(line[pos + 1]));
      pos += 2;
    }
  }
  if (sectioned && count == 0) {
    error = "the report holds no IDENTIFY DEVICE data";
    return false;
  }
  if (count != block.size()) {
    error = "the dump holds " + std::to_string(count) + " bytes, not 512";
    return false;
  }
  return true;
}

// The words as drive tools print them; a heading naming the device ("/dev/sda:") is not a word.
bool parseWordText(const std::vector<std::string>& lines, ParseWords parse, Block& block, std::string& error) {
  std::string words;
  for (const std::string& line : lines) {
    size_t end = line.find_last_not_of(" \t");
    if (end != std::string::npos && line[end] == ':') continue;
    words += line + "\n";
  }
  char why[256] = {};
  if (parse(words.c_str(), block.data(), static_cast<uint32_t>(block.size()), why, sizeof why) != 0) return true;
  error = why;
  return false;
}

bool readBlock(const std::string& data, ParseWords parse, Block& block, std::string& form, std::string& error) {
  if (!isText(data)) {
    form = "binary";
    if (data.size() != block.size()) {
      error = "the binary dump holds " + std::to_string(data.size()) + " bytes, not 512";
      return false;
    }
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(data[i]);
    return true;
  }
  std::vector<std::string> lines = linesOf(data);
  for (const std::string& line : lines) {
    size_t first = 0, pos = 0;
    if (dumpLineStart(line, &first, &pos)) {
      form = "hex dump";
      return parseHexDump(lines, block, error);
    }
  }
  form = "words";
  return parseWordText(lines, parse, block, error);
}

// The scenario device object the simulator makes of the block; a discarded value when it gives
// none.
out::Json deviceObject(DeviceOf deviceOf, const Block& block) {
  const uint32_t size = static_cast<uint32_t>(block.size());
  std::string text(deviceOf(block.data(), size, nullptr, 0) + size_t{1}, '\0');
  text.resize(std::min<size_t>(deviceOf(block.data(), size, &text[0], static_cast<uint32_t>(text.size())), text.size() - 1));
  out::Json device = out::Json::parse(text, nullptr, false);
  return device.is_object() && device.contains("serial") && device["serial"].is_string() ? device : out::Json(out::Json::value_t::discarded);
}

}  // namespace

namespace cmd {

int importIdentify(Console& c, const std::string& file) {
  auto parse = reinterpret_cast<ParseWords>(con::simulatorFunction("simIdentifyParse"));
  auto checksumOf = reinterpret_cast<ChecksumOf>(con::simulatorFunction("simIdentifyChecksum"));
  auto deviceOf = reinterpret_cast<DeviceOf>(con::simulatorFunction("simIdentifyDevice"));
  if (parse == nullptr || checksumOf == nullptr || deviceOf == nullptr)
    return c.failConsole(con::kExitSimulator, "simulator", "sim import-identify needs the driver simulator beside the library");
  const std::string name = file.empty() || file == "-" ? "standard input" : "'" + file + "'";
  std::string data, error;
  if (!readAll(file, data, error)) return c.failConsole(con::kExitUsage, "usage", "import-identify: " + error);
  Block block{};
  std::string form;
  if (!readBlock(data, parse, block, form, error))
    return c.failConsole(con::kExitUsage, "usage", "import-identify: " + name + " (" + form + "): " + error);

  const int checksum = checksumOf(block.data(), static_cast<uint32_t>(block.size()));
  if (checksum == kChecksumWrong) {
    uint8_t sum = 0;
    for (uint8_t b : block) sum = static_cast<uint8_t>(sum + b);
    return c.failConsole(con::kExitUsage, "usage",
                         "import-identify: " + name + ": the checksum in word 255 is wrong (the 512 bytes sum to " +
                                out::hex(sum, 2) + ", not 0): a damaged or cut dump");
  }
  if (checksum == kChecksumAbsent && !c.options.json)
    std::fprintf(stderr, "quorctl: import-identify: word 255 carries no checksum signature; nothing to check\n");
  out::Json device = deviceObject(deviceOf, block);
  if (device.is_discarded())
    return c.failConsole(con::kExitSimulator, "simulator", "import-identify: the simulator described no device");
  if (!device.contains("atapi") && device["serial"].get_ref<const std::string&>().empty())
    return c.failConsole(con::kExitUsage, "usage",
                         "import-identify: " + name + ": the disk has a blank serial number, which a simulated disk needs");

  if (c.options.json) return c.finish({{"device", device}}, 0);
  std::printf("%s\n", out::dump(device, false).c_str());
  return con::kExitOk;
}

int simScenario(Console& c) {
  std::string text;
  if (!con::simulatorText("simDefaultScenario", text))
    return c.failConsole(con::kExitSimulator, "simulator", "sim scenario needs the driver simulator beside the library");
  if (c.options.json) return c.finish({{"scenario", out::Json::parse(text)}}, Quor::Success);
  std::printf("%s", text.c_str());
  return 0;
}

int simReset(Console& c) {
  con::SimControl control = con::simulatorControl();
  if (control == nullptr) return c.failConsole(con::kExitSimulator, "simulator", "sim reset needs the driver simulator beside the library");
  if (control("reset") != 0) return c.failConsole(con::kExitSimulator, "simulator", "the simulator cannot start again: " + con::simulatorError());
  std::string file = con::simStateFile(c.options);
  if (c.options.json) return c.finish({{"sim_state", file.empty() ? out::Json(nullptr) : out::Json(file)}}, 0);
  std::printf("the simulator starts again from its scenario%s\n", file.empty() ? "" : ("; state kept in " + file).c_str());
  return c.finish({}, 0);
}

}  // namespace cmd
