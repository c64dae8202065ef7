/*
 * Turns a drive's identify block into the JSON text of a scenario device. importedWords fills the
 * block from text, importedChecksum judges it, and importedDeviceJson takes its facts and prints
 * them with the block itself. Texts pass through deviceText first, because the JSON library's dump
 * throws on a string that is not UTF-8.
 */
#include "sim/importedDevice.h"

#include <nlohmann/json.hpp>

namespace sim {
namespace {

bool validUtf8(const std::string& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // n counts the continuation bytes that must follow, with 4 standing for a byte that cannot
    // lead.
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
    if (n == 4 || (n == 1 && c < 0xC2) || i + n >= bytes.size() + (n == 0 ? 1 : 0)) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

// A drive's text carries no code page: JSON needs UTF-8, and nothing of the bytes may be lost.
std::string deviceText(const std::string& bytes) {
  if (validUtf8(bytes)) return bytes;
  std::string text;
  text.reserve(bytes.size());
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      // A byte from 0x80 up becomes two: 0xE9 gives 0xC3 0xA9.
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

}  // namespace

bool importedWords(const std::string& text, identifyWords::Block& block, std::string& error) {
  return identifyWords::parse(text, block, error);
}

identifyWords::Checksum importedChecksum(const identifyWords::Block& block) { return identifyWords::checksumOf(block); }

std::string importedDeviceJson(const identifyWords::Block& block) {
  const identifyWords::Facts f = identifyWords::factsOf(block);
  nlohmann::ordered_json device = nlohmann::ordered_json::object();
  if (!f.model.empty()) device["model"] = deviceText(f.model);
  // Written even when empty, unlike model and firmware, whose keys are then left out.
  device["serial"] = deviceText(f.serial);
  if (!f.firmware.empty()) device["firmware"] = deviceText(f.firmware);
  if (f.atapi) {
    device["atapi"] = true;
  } else {
    device["sectors"] = f.sectors;
  }
  if (f.cfa) device["cfa"] = true;
  device["identifyWords"] = identifyWords::format(block);
  return device.dump();
}

}  // namespace sim
