// RaidIsm: the RAID side's two change-detection checksums. Each is the text checksum of a short
// summary of the volume and disk rows, rebuilt from the driver on every call, so a poller learns of
// a change without re-reading every table.
#include "src/raidIsm.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "Shared/debugLog.h"
#include "Shared/leBytes.h"
#include "Shared/textChecksum.h"

namespace {

enum class Summary { Configuration, State };

// Names and serials are 16-byte fields that need not be terminated when full.
std::string field16(const uint8_t* row, uint32_t offset) {
  const char* text = reinterpret_cast<const char*>(row + offset);
  size_t length = 0;
  while (length < kSerialSize && text[length] != '\0') ++length;
  return std::string(text, length);
}

void appendf(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& text, const char* format, ...) {
  char line[128];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (length <= 0) return;
  size_t written = static_cast<size_t>(length);
  text.append(line, written < sizeof(line) ? written : sizeof(line) - 1);
}

// Builds the summary text; false when a row could not be read (the checksum is then 0).
bool buildSummary(RaidIsm& ism, Summary kind, std::string& text) {
  int32_t volumes = ism.volume().volumeCount();
  for (int32_t i = 0; i < volumes; ++i) {
    uint8_t row[VolumeRow::Size] = {};
    if (ism.volume().GetVolumeTable(row, static_cast<uint32_t>(i)) != 0) {
      QLOG(INFO, "Unable to get volume table error is OK here");
      return false;
    }
    std::string name = field16(row, VolumeRow::serial);
    if (kind == Summary::Configuration) {
      appendf(text, "%s|\n", name.c_str());
    } else {
      appendf(text, "%s%d\n", name.c_str(), static_cast<int32_t>(le::get32(row, VolumeRow::volumeState)));
    }
  }

  int32_t disks = ism.disks().diskCount();
  for (int32_t i = 0; i < disks; ++i) {
    uint8_t row[DiskRow::Size] = {};
    if (ism.disks().getDiskRecord(row, static_cast<uint32_t>(i)) != 0) {
      QLOG(INFO, "Unable to get disk table error is OK here");
      return false;
    }
    std::string serial = field16(row, DiskRow::serial);
    int32_t bus = static_cast<int32_t>(le::get32(row, DiskRow::busId));
    int32_t arrayIndex = static_cast<int32_t>(le::get32(row, DiskRow::arrayIndex));
    uint32_t state = le::get32(row, DiskRow::state);
    int32_t memberBit = static_cast<int32_t>(state & 16u);
    if (kind == Summary::Configuration) {
      appendf(text, "%s/%d/%d/%d|\n", serial.c_str(), bus, arrayIndex, memberBit);
    } else {
      appendf(text, "%s%d%d%d%d\n", serial.c_str(), bus, arrayIndex, memberBit, static_cast<int32_t>(state));
    }
  }
  return true;
}

uint32_t summaryChecksum(RaidIsm& ism, Summary kind) {
  std::string text;
  if (!buildSummary(ism, kind, text)) return 0;
  if (text.empty()) return 0;
  return textChecksum(text.c_str(), 0);
}

}  // namespace

uint32_t RaidIsm::getRaidCrc() { return summaryChecksum(*this, Summary::Configuration); }

uint32_t RaidIsm::getRaidStateCrc() { return summaryChecksum(*this, Summary::State); }

