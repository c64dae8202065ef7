// The miniport side of the driver: the "KovarATA" requests, the CSMI STP pass-through and the
// disk class driver's SMART_RCV_DRIVE_DATA on the physical-drive paths.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "sim/handlers.h"
#include "sim/identify.h"
#include "sim/simLayout.h"

namespace sim {
namespace {

// Both signatures are compared over exactly 8 bytes. This one fills them without a terminator, so
// it is no C string; in the other the closing zero is part of the match.
const char kKovarSignature[8] = {'K', 'o', 'v', 'a', 'r', 'A', 'T', 'A'};
const char kCsmiSignature[8] = {'C', 'S', 'M', 'I', 'S', 'A', 'S', 0};

// A 256-byte configuration space of an AHCI/RAID function: identity, one memory BAR (ABAR),
// power-management and MSI capabilities.
void buildPciSpace(const Controller& c, uint8_t* cfg) {
  std::memset(cfg, 0, 256);
  wr16(cfg, 0x00, c.vendor);
  wr16(cfg, 0x02, c.device);
  wr16(cfg, 0x04, 0x0407);
  wr16(cfg, 0x06, 0x02B0);
  cfg[0x08] = c.revision;
  cfg[0x09] = c.progIf;
  cfg[0x0A] = c.subClass;
  cfg[0x0B] = c.classCode;
  cfg[0x0D] = 0x00;
  cfg[0x0E] = 0x00;
  wr32(cfg, 0x24, 0xF7E10000);  // ABAR
  wr16(cfg, 0x2C, c.subsystemVendor);
  wr16(cfg, 0x2E, c.subsystem);
  // Start of the capability list: this points to 0x80, the byte at 0x81 points on to 0x8C, and the
  // zero at 0x8D ends the chain. Moving a capability means changing the pointer before it.
  cfg[0x34] = 0x80;
  cfg[0x3C] = 0x0B;
  cfg[0x3D] = 0x01;
  cfg[0x80] = 0x01;  // power management
  cfg[0x81] = 0x8C;
  wr16(cfg, 0x82, 0x0003);
  cfg[0x8C] = 0x05;  // MSI
  cfg[0x8D] = 0x00;
  wr16(cfg, 0x8E, 0x0080);
}

Device* deviceOfAddress(State& s, uint32_t address) {
  // The port index sits in bits 16-23 and bits 8-15 are left for the device number; an address
  // with any other bit set names no device.
  if ((address & 0xFF0000FF) != 0) return nullptr;
  Port* port = portByIndex(s, Mp::portIndexOf(address));
  return port ? deviceAt(*port, Mp::deviceNumberOf(address)) : nullptr;
}

uint32_t portCapsOf(const Port& p) {
  uint32_t caps = p.caps;
  if (p.portMultiplier && !p.devices.empty()) caps |= 1u << 17;  // port multiplier attached
  return caps;
}

bool answerCapabilities(State& s, uint8_t* b, uint32_t size, uint32_t address) {
  if (size < CapBlock::End) return false;
  uint32_t sub = rd32(b, CapBlock::subFunction);
  uint32_t off = rd32(b, CapBlock::dataOffset);
  uint32_t len = rd32(b, CapBlock::dataLength);
  // The offset is checked against size before the subtraction, so size - off cannot wrap, and
  // comparing len with the remainder avoids an overflowing off + len. With size 200 and off 180, a
  // len of 40 fails because only 20 bytes remain.
  if (off < CapBlock::End || off > size || len > size - off) return false;
  if (rd32(b, CapBlock::getFlag) != 1) return false;  // this driver offers nothing to set
  uint8_t* data = b + off;
  const Controller& c = s.controller;
  switch (sub) {
    case CapBlock::SubAhciInfo: {
      if (len < 16) return false;
      wr32(data, 0, c.cap);
      wr32(data, 4, c.ghc);
      wr32(data, 8, c.is);
      wr32(data, 12, c.pi);
      return true;
    }
    case CapBlock::SubSpeed: {
      const Device* d = deviceOfAddress(s, address);
      // Two bytes are enough although the answer has six: a short buffer gets the leading part, so
      // 2 bytes bring the device's speed and 4 add the controller's.
      if (!d || len < 2) return false;
      uint8_t area[6] = {};
      wr16(area, 0, d->linkSpeed);
      wr16(area, 2, c.cap >> 20 & 0xF);  // the fastest speed the controller offers
      Port* p = portByIndex(s, Mp::portIndexOf(address));
      wr16(area, 4, p ? p->hba : 0);
      std::memcpy(data, area, std::min<uint32_t>(len, sizeof area));
      return true;
    }
    case CapBlock::SubPortCaps: {
      if ((address & 0xFF00FFFF) != 0 || len < 4) return false;
      Port* p = portByIndex(s, Mp::portIndexOf(address));
      if (!p) return false;
      wr32(data, 0, portCapsOf(*p));
      return true;
    }
    default:
      return false;
  }
}

bool answerKovar(State& s, uint8_t* b, uint32_t size) {
  uint32_t code = rd32(b, Srb::controlCode);
  // On input the return-code field carries the address. It has to be read here, because
  // handleMiniport overwrites it with 0 once the request succeeds.
  uint32_t address = rd32(b, Srb::returnCode);
  uint32_t length = rd32(b, Srb::length);
  // handleMiniport has already made sure that size is at least Srb::Size, so this subtraction
  // cannot wrap.
  if (length > size - Srb::Size) return false;
  switch (code) {
    case Mp::Version: {
      if (length < 8) return false;
      wr16(b, 28, 7);
      wr16(b, 30, 0);
      wr16(b, 32, 2);
      wr16(b, 34, 1012);
      wrText(b, 36, std::min<uint32_t>(length - 8, 64), "DriverSim SATA/AHCI RAID miniport");
      return true;
    }
    case Mp::Identify: {
      const Device* d = deviceOfAddress(s, address);
      if (!d || length < 512) return false;
      Block512 id = buildIdentify(*d);
      std::memcpy(b + MpIdentify::data, id.data(), 512);
      return true;
    }
    case Mp::ReadPci: {
      if (length < 4) return false;
      uint32_t offset = rd16(b, MpPci::configOffset);
      uint32_t width = rd16(b, MpPci::width);
      // The width is tested first, so the remainder never divides by zero. Offset 254 with width 4
      // fails because it would end at 258, and offset 2 with width 4 fails as unaligned.
      if ((width != 1 && width != 2 && width != 4) || offset + width > 256 || offset % width != 0) return false;
      if (MpPci::value + width > size) return false;
      uint8_t cfg[256];
      buildPciSpace(s.controller, cfg);
      std::memcpy(b + MpPci::value, cfg + offset, width);
      return true;
    }
    case Mp::GetPortDeviceMap: {
      if ((address & 0xFF00FFFF) != 0 || length < 2) return false;
      uint32_t index = Mp::portIndexOf(address);
      // An index beyond the port count fails, while one inside it without a port or devices
      // succeeds with an empty bitmap, so a caller can tell a missing port from an empty one.
      if (index >= portCount(s)) return false;
      // One bit for each device number: devices 0 and 1 give 0x3. Numbers from 15 up are left out.
      uint32_t bitmap = 0;
      if (Port* p = portByIndex(s, index))
        for (const Device& d : p->devices)
          if (d.number < 15) bitmap |= 1u << d.number;
      wr16(b, MpPortMap::bitmap, bitmap);
      return true;
    }
    case Mp::GetSmartStatus: {
      const Device* d = deviceOfAddress(s, address);
      if (!d || length < 1) return false;
      b[MpSmartStatus::exceeded] = d->smartExceeded ? 1 : 0;
      return true;
    }
    case Mp::GetSetCapabilities:
      return answerCapabilities(s, b, size, address);
    case Mp::PortCommand: {
      // A port reset: the port must exist; the devices on it come back as they were.
      if (size < CapBlock::End) return false;
      return portByIndex(s, address >> 16) != nullptr;
    }
    default:
      return false;
  }
}

// Shared by the CSMI and SMART_RCV paths. Each identify command must match the kind of device, and
// SMART is refused for ATAPI. The 512 bytes at data are written only on success, so a refused
// command leaves the caller's buffer unchanged.
bool fillAtaData(const Device& d, uint8_t command, uint8_t features, uint8_t* data) {
  Block512 block;
  if (command == Ata::IdentifyDevice && !d.atapi)
    block = buildIdentify(d);
  else if (command == Ata::IdentifyPacketDevice && d.atapi)
    block = buildIdentify(d);
  else if (command == Ata::Smart && !d.atapi && features == Ata::SmartReadData)
    block = buildSmartData(d);
  else if (command == Ata::Smart && !d.atapi && features == Ata::SmartReadThresholds)
    block = buildSmartThresholds(d);
  else
    return false;
  std::memcpy(data, block.data(), 512);
  return true;
}

bool answerCsmi(State& s, uint8_t* b, uint32_t size) {
  if (rd32(b, Srb::controlCode) != Mp::CsmiStpPassThrough) return false;
  // The first test also guards the later size - Csmi::data, which would wrap for a shorter buffer.
  if (size < Csmi::data || rd32(b, Srb::length) > size - Srb::Size) return false;
  const uint8_t* fis = b + Csmi::commandFis;
  if (fis[0] != 0x27) return false;  // host-to-device register FIS
  uint32_t dataLength = rd32(b, Csmi::dataLength);
  if (dataLength < 512 || size - Csmi::data < 512) return false;
  // The phy identifier is looked up as the port's hba number, not as the index that the other
  // request family uses, and only the first device on the port answers.
  Port* port = portByHba(s, b[Csmi::phyId]);
  if (!port || port->devices.empty()) return false;
  const Device& d = port->devices.front();
  uint8_t command = fis[2];
  uint8_t features = fis[3];
  if (command == Ata::Smart && (fis[5] != Ata::SmartLbaMid || fis[6] != Ata::SmartLbaHigh)) return false;
  if (!fillAtaData(d, command, features, b + Csmi::data)) return false;
  // Status and byte count are written only after the data was produced, so a refused request comes
  // back unaltered.
  b[Csmi::connectionStatus] = 0;
  uint8_t* status = b + Csmi::statusFis;
  std::memset(status, 0, 20);
  status[0] = 0x34;  // device-to-host register FIS
  status[1] = 0x40;
  status[2] = 0x50;  // ready, seek complete
  wr32(b, Csmi::dataBytes, 512);
  return true;
}

}  // namespace

bool handleMiniport(State& s, uint8_t* b, uint32_t size) {
  if (size < Srb::Size || rd32(b, Srb::headerLength) != Srb::Size) return false;
  bool ok;
  if (std::memcmp(b + Srb::signature, kKovarSignature, 8) == 0)
    ok = answerKovar(s, b, size);
  else if (std::memcmp(b + Srb::signature, kCsmiSignature, 8) == 0)
    ok = answerCsmi(s, b, size);
  else
    return false;
  if (ok) wr32(b, Srb::returnCode, 0);
  return ok;
}

int physicalDriveNumber(const std::string& path) {
  static const std::string prefix = "\\\\.\\PHYSICALDRIVE";
  // One to three digits may follow the prefix, which bounds the number to 999 and rules out
  // overflow: \\.\PhysicalDrive12 gives 12, and a four-digit number gives -1.
  if (path.size() <= prefix.size() || path.size() > prefix.size() + 3) return -1;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(path[i])) != prefix[i]) return -1;
  int n = 0;
  for (size_t i = prefix.size(); i < path.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(path[i]))) return -1;
    n = n * 10 + (path[i] - '0');
  }
  return n;
}

bool isScsiPortPath(const std::string& path) {
  static const std::string prefix = "\\\\.\\SCSI";
  // The two extra characters stand for at least one digit and the closing colon, as in \\.\SCSI0:
  // with the prefix matched in either case.
  if (path.size() < prefix.size() + 2 || path.back() != ':') return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(path[i])) != prefix[i]) return false;
  for (size_t i = prefix.size(); i + 1 < path.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(path[i]))) return false;
  return true;
}

namespace {

// What the operating system shows as physical drives: in RAID mode the disks that the RAID
// driver leaves to the system (pass-through disks) and then one drive per volume; without the RAID
// driver every disk. A volume's drive answers no ATA pass-through.
struct Drive {
  // Points into the State's port lists, so it is valid only until the devices change; null stands
  // for a RAID volume.
  const Device* device = nullptr;
};

std::vector<Drive> physicalDrives(State& s) {
  std::vector<Drive> drives;
  bool raid = s.controller.raidMode && s.controller.raidDriver;
  for (const Port& p : s.ports)
    for (const Device& d : p.devices) {
      if (d.atapi) continue;
      if (raid) {
        auto it = std::find_if(s.raid.disks.begin(), s.raid.disks.end(),
                               [&](const RaidDisk& r) { return r.serial == raidSerialOf(d); });
        // Array members are hidden, but a disk without any RAID entry is still listed. With the
        // RAID driver active, the built-in scenario yields its two pass-through disks as drives 0
        // and 1 and its two volumes as 2 and 3; the DVD writer takes no number.
        if (it != s.raid.disks.end() && it->role != Role::PassThru) continue;
      }
      drives.push_back({&d});
    }
  if (raid)
    for (size_t i = 0; i < s.raid.volumes.size(); ++i) drives.push_back({nullptr});
  return drives;
}

}  // namespace

uint32_t physicalDriveCount(State& s) { return static_cast<uint32_t>(physicalDrives(s).size()); }

bool handleSmartRcv(State& s, uint8_t* b, uint32_t inSize, uint32_t outSize, const std::string& path) {
  int n = physicalDriveNumber(path);
  if (n < 0 || inSize <= SmartCmd::inCommand || outSize < SmartCmd::outData + 512) return false;
  std::vector<Drive> drives = physicalDrives(s);
  size_t drive = static_cast<size_t>(n);
  // A volume's number is valid but has no device behind it, so the request fails just as for a
  // number past the end.
  if (drive >= drives.size() || !drives[drive].device) return false;
  uint8_t command = b[SmartCmd::inCommand];
  uint8_t features = b[SmartCmd::inFeatures];
  // Input and answer share b, so the block is built in a local buffer and b is cleared only after
  // the command registers have been read and the command accepted.
  uint8_t data[512];
  if (command == Ata::Smart && (b[SmartCmd::inCylLow] != Ata::SmartLbaMid || b[SmartCmd::inCylHigh] != Ata::SmartLbaHigh))
    return false;
  if (!fillAtaData(*drives[drive].device, command, features, data)) return false;
  std::memset(b, 0, SmartCmd::outData);
  wr32(b, SmartCmd::outBufferSize, 512);
  std::memcpy(b + SmartCmd::outData, data, 512);
  return true;
}

}  // namespace sim
