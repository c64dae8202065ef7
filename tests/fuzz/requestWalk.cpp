/*
 * Builds the driver requests a client would send and hands each one to a callback, so the same
 * walk runs against a whole model or directly against the request handlers. Ports come first, then
 * physical drives, then the RAID groups, each going past the given count so that addresses of
 * absent things are asked for too. The answers are not looked at: the walk is there to run the
 * handlers, and a refusal is as good as an answer. The state variant repeats the walk between
 * changes to the migrations and the devices, so every later pass meets what those changes left
 * behind.
 */
#include "requestWalk.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sim/handlers.h"
#include "sim/simLayout.h"

namespace fuzz {
namespace {

using namespace sim;

// Exactly eight bytes with no terminator, because the signature field is copied with a fixed
// length of 8; it must not be used as a C string.
const char kKovar[8] = {'K', 'o', 'v', 'a', 'r', 'A', 'T', 'A'};
const char kCsmi[8] = {'C', 'S', 'M', 'I', 'S', 'A', 'S', 0};
const std::string kPort = "\\\\.\\Scsi0:";

// Sends one miniport request whose buffer is the header followed by length zeroed bytes. The
// length field counts only the bytes after the header.
void miniport(const Send& send, const char* signature, uint32_t code, uint32_t address, uint32_t length,
              uint32_t subFunction = 0) {
  std::vector<uint8_t> b(Srb::Size + length, 0);
  wr32(b.data(), Srb::headerLength, Srb::Size);
  std::memcpy(b.data() + Srb::signature, signature, 8);
  wr32(b.data(), Srb::controlCode, code);
  // On the way in, the return code field carries the port and device address.
  wr32(b.data(), Srb::returnCode, address);
  wr32(b.data(), Srb::length, length);
  // The block's offsets count from the start of the buffer, header included, so the header size is
  // taken off for the block's own size. The length check keeps these writes inside the buffer and
  // the data length from wrapping below zero.
  if (code == Mp::GetSetCapabilities && length >= CapBlock::End - Srb::Size) {
    wr32(b.data(), CapBlock::blockSize, CapBlock::End - Srb::Size);
    wr32(b.data(), CapBlock::subFunction, subFunction);
    wr32(b.data(), CapBlock::dataOffset, CapBlock::End);
    wr32(b.data(), CapBlock::dataLength, static_cast<uint32_t>(b.size()) - CapBlock::End);
    wr32(b.data(), CapBlock::getFlag, 1);
  }
  send(Ioctl::ScsiMiniport, b, static_cast<uint32_t>(b.size()), kPort);
}

// Asks for one field, or a whole row with the all-fields id, with room for exactly length bytes of
// data right behind the header.
void ismRead(const Send& send, uint32_t group, uint32_t field, uint32_t i0, uint32_t i1, uint32_t length) {
  std::vector<uint8_t> b(Ism::HeaderSize + length, 0);
  wr32(b.data(), Ism::headerLength, Ism::HeaderSize);
  wr32(b.data(), Ism::groupId, group);
  wr32(b.data(), Ism::index0, i0);
  wr32(b.data(), Ism::index1, i1);
  wr32(b.data(), Ism::fieldId, field);
  wr32(b.data(), Ism::dataOffset, Ism::HeaderSize);
  wr32(b.data(), Ism::dataLength, length);
  send(Ioctl::IsmData, b, static_cast<uint32_t>(b.size()), kPort);
}

// The port goes in the upper 16 bits and the device in the byte above the lowest, so device 1 on
// port 2 is 0x20100. The index runs up to count itself, which asks for one port more than there
// are.
void ports(const Send& send, uint32_t count) {
  for (uint32_t index = 0; index <= count; ++index) {
    miniport(send, kKovar, Mp::GetPortDeviceMap, index << 16, 2);
    for (uint32_t device = 0; device < 3; ++device) {
      uint32_t address = index << 16 | device << 8;
      miniport(send, kKovar, Mp::Identify, address, 512);
      miniport(send, kKovar, Mp::GetSmartStatus, address, 4);
    }
    for (uint32_t sub : {CapBlock::SubAhciInfo, CapBlock::SubSpeed, CapBlock::SubPortCaps})
      miniport(send, kKovar, Mp::GetSetCapabilities, index << 16, 512, sub);
  }
  miniport(send, kKovar, Mp::Version, 0, 72);
  // Sixteen reads of 4 bytes cover configuration offsets 0 to 63.
  for (uint32_t offset = 0; offset < 64; offset += 4) {
    std::vector<uint8_t> pci(Srb::Size + 8, 0);
    wr32(pci.data(), Srb::headerLength, Srb::Size);
    std::memcpy(pci.data() + Srb::signature, kKovar, 8);
    wr32(pci.data(), Srb::controlCode, Mp::ReadPci);
    wr32(pci.data(), Srb::length, 8);
    wr16(pci.data(), MpPci::configOffset, offset);
    wr16(pci.data(), MpPci::width, 4);
    send(Ioctl::ScsiMiniport, pci, static_cast<uint32_t>(pci.size()), kPort);
  }
  for (uint32_t hba = 0; hba < 9; ++hba) {
    std::vector<uint8_t> b(Csmi::data + 512, 0);
    wr32(b.data(), Srb::headerLength, Srb::Size);
    std::memcpy(b.data() + Srb::signature, kCsmi, 8);
    wr32(b.data(), Srb::controlCode, Mp::CsmiStpPassThrough);
    wr32(b.data(), Srb::length, static_cast<uint32_t>(b.size()) - Srb::Size);
    b[Csmi::phyId] = static_cast<uint8_t>(hba);
    // The start of a SATA host-to-device register FIS: the type 0x27, the bit that marks it as a
    // command, then the command itself.
    b[Csmi::commandFis] = 0x27;
    b[Csmi::commandFis + 1] = 0x80;
    b[Csmi::commandFis + 2] = Ata::IdentifyDevice;
    wr32(b.data(), Csmi::dataLength, 512);
    send(Ioctl::ScsiMiniport, b, static_cast<uint32_t>(b.size()), kPort);
  }
}

void drives(const Send& send, uint32_t count) {
  for (uint32_t n = 0; n <= count; ++n) {
    std::string path = "\\\\.\\PHYSICALDRIVE" + std::to_string(n);
    for (uint8_t command : {Ata::IdentifyDevice, Ata::Smart}) {
      std::vector<uint8_t> b(SmartCmd::outData + 512, 0);
      b[SmartCmd::inCommand] = command;
      b[SmartCmd::inFeatures] = Ata::SmartReadData;
      b[SmartCmd::inCylLow] = Ata::SmartLbaMid;
      b[SmartCmd::inCylHigh] = Ata::SmartLbaHigh;
      // Only the header counts as input here, although the buffer is larger to leave room for the
      // 512 bytes of the answer.
      send(Ioctl::SmartRcvDriveData, b, SmartCmd::InHeader, path);
    }
  }
}

// The first index includes rows itself, one past the count. Only the two groups that take a second
// index get more than one value for it.
void raid(const Send& send, uint32_t rows) {
  for (uint32_t group : {Group::Version, Group::Config, Group::Volume, Group::Disk, Group::NewVolume, Group::Array,
                         Group::ArrayDisk, Group::ArrayRdev, Group::DeviceInfo, Group::RdevCfg}) {
    const GroupDef* g = findGroup(group);
    if (!g) continue;
    bool twoIndexes = group == Group::ArrayDisk || group == Group::ArrayRdev;
    for (uint32_t i0 = 0; i0 <= rows; ++i0)
      for (uint32_t i1 = 0; i1 < (twoIndexes ? rows : 1); ++i1) {
        ismRead(send, group, Ism::AllFields, i0, i1, g->length);
        // One field at a time on the first row and on the last ones (the rest answer the same way).
        if (i1 != 0 || (i0 != 0 && i0 + 1 < rows)) continue;
        for (uint32_t k = 0; k < g->fieldCount; ++k)
          if (g->fields[k].id % 32 != 0) ismRead(send, group, g->fields[k].id, i0, i1, g->fields[k].width);
      }
  }
  for (uint32_t type : {1u, 2u}) {
    std::vector<uint8_t> b(VerReq::record + VerRec::Size + 1, 0);
    wr32(b.data(), VerReq::requestType, type);
    wr32(b.data(), VerReq::recordLength, VerRec::Size);
    send(Ioctl::IsmVersion, b, static_cast<uint32_t>(b.size()), kPort);
  }
}

// A request as a model receives it: one buffer, the input copied in and answered in place.
bool handleOn(State& s, uint32_t code, std::vector<uint8_t>& b, uint32_t inSize, const std::string& path) {
  uint32_t size = static_cast<uint32_t>(b.size());
  switch (code) {
    case Ioctl::ScsiMiniport: return handleMiniport(s, b.data(), size);
    case Ioctl::SmartRcvDriveData: return handleSmartRcv(s, b.data(), inSize, size, path);
    case Ioctl::IsmData: return handleIsm(s, b.data(), size);
    case Ioctl::IsmVersion: return handleVersion(s, b.data(), size);
    default: return false;
  }
}

}  // namespace

// The limits keep one input's walk short, however many ports, drives or rows the model claims.
void walkRequests(const Send& send, uint32_t portCount, uint32_t driveCount, uint32_t rows) {
  ports(send, std::min<uint32_t>(portCount, 32));
  drives(send, std::min<uint32_t>(driveCount, 40));
  raid(send, std::min<uint32_t>(rows, 40));
}

void walkState(State& s) {
  Send send = [&s](uint32_t code, std::vector<uint8_t>& b, uint32_t inSize, const std::string& path) {
    handleOn(s, code, b, inSize, path);
  };
  // The counts are taken anew at each walk, since the steps between may change them. One is added
  // to the largest of the three lists and the RAID walk includes its bound, so with 4 as the
  // largest, rows 4 and 5 are asked for past the end.
  auto walk = [&] {
    uint32_t rows = static_cast<uint32_t>(std::max({s.raid.disks.size(), s.raid.arrays.size(), s.raid.volumes.size()}));
    walkRequests(send, portCount(s), physicalDriveCount(s), rows + 1);
  };
  walk();
  advanceMigrations(s, 3);
  advanceMigrationsBy(s, kProgressScale / 2);
  // Every port's devices out and back in again, as unplug and plug do.
  for (Port& p : s.ports) {
    // A moved-from vector has no promised contents, hence the clear. The state is told after the
    // removal and again after the return, so it works through the empty port before the devices
    // are back.
    std::vector<Device> devices = std::move(p.devices);
    p.devices.clear();
    devicesChanged(s);
    p.devices = std::move(devices);
    devicesChanged(s);
  }
  walk();
  // The most a state file read long after it was written moves them on by.
  advanceMigrationsBy(s, (uint64_t(1) << 40) * kProgressScale / 1000);
  walk();
}

}  // namespace fuzz
