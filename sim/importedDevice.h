// A real drive's identify block as the scenario device that stands in for it: what the console's
// import of a drive's data prints, in the scenario's own keys, so that it loads as it was shown.
#pragma once

#include <string>

#include "sim/identifyWords.h"

namespace sim {

// The console's entry points reach the block's words through these, which the core defines: an
// inline function of the words' header expanded in the module itself would export the C++
// library's unique objects it uses, and the module could no longer be unloaded.
bool importedWords(const std::string& text, identifyWords::Block& block, std::string& error);
identifyWords::Checksum importedChecksum(const identifyWords::Block& block);

// The device object as JSON text: model, serial and firmware as the words say them (texts that
// are not UTF-8 taken byte by byte as Latin-1), "atapi" or "sectors", "cfa" for a CompactFlash
// device, and all 256 words on one line as "identifyWords".
std::string importedDeviceJson(const identifyWords::Block& block);

}  // namespace sim
