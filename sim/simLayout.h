// The byte layouts of everything the driver receives and answers, as the driver sees them. These
// tables are the simulator's own: they are written from the driver contract, not taken from the
// library, so that a layout mistake on one side shows up as a failing request.
#pragma once

#include <cstdint>

namespace sim {

// I/O control codes the driver answers.
namespace Ioctl {
constexpr uint32_t ScsiMiniport = 0x0004D008;
constexpr uint32_t SmartRcvDriveData = 0x0007C088;
constexpr uint32_t IsmData = 0xC3512010;
constexpr uint32_t IsmVersion = 0xC3512018;
}  // namespace Ioctl

// SRB_IO_CONTROL, the envelope of every miniport request (28 bytes).
namespace Srb {
constexpr uint32_t headerLength = 0;
constexpr uint32_t signature = 4;  // 8 bytes
constexpr uint32_t timeout = 12;
constexpr uint32_t controlCode = 16;
constexpr uint32_t returnCode = 20;  // in: request address; out: the driver's status
constexpr uint32_t length = 24;
constexpr uint32_t Size = 28;
}  // namespace Srb

// Miniport control codes ("KovarATA" envelope) and the CSMI code ("CSMISAS").
namespace Mp {
constexpr uint32_t Version = 0x80000001;
constexpr uint32_t GetSetCapabilities = 0x80000A00;
constexpr uint32_t Identify = 0x80000A01;
constexpr uint32_t ReadPci = 0x80000A02;
constexpr uint32_t GetPortDeviceMap = 0x80000A04;
constexpr uint32_t GetSmartStatus = 0x80000A05;
constexpr uint32_t PortCommand = 0x80000A07;
constexpr uint32_t CsmiStpPassThrough = 25;

// Request address (ReturnCode on input): port index in bits 16-23, device number in bits 8-15.
inline uint32_t portIndexOf(uint32_t address) { return (address >> 16) & 0xFF; }
inline uint32_t deviceNumberOf(uint32_t address) { return (address >> 8) & 0xFF; }
}  // namespace Mp

// Payloads after the SRB header.
namespace MpIdentify {
constexpr uint32_t data = 28;  // 512 bytes
}
namespace MpPci {
constexpr uint32_t configOffset = 28;  // u16
constexpr uint32_t width = 30;         // u16
constexpr uint32_t value = 32;
}  // namespace MpPci
namespace MpPortMap {
constexpr uint32_t bitmap = 28;  // u16
}
namespace MpSmartStatus {
constexpr uint32_t exceeded = 28;  // u8
}

// Capability block of 0x80000A00 / 0x80000A07 (six words at 28, data area after it).
namespace CapBlock {
constexpr uint32_t blockSize = 28;    // 52
constexpr uint32_t reserved = 32;
constexpr uint32_t subFunction = 36;
constexpr uint32_t dataOffset = 40;   // from the start of the buffer
constexpr uint32_t dataLength = 44;
constexpr uint32_t getFlag = 48;      // 1 = get
constexpr uint32_t End = 52;
constexpr uint32_t SubAhciInfo = 100;
constexpr uint32_t SubSpeed = 200;
constexpr uint32_t SubPortCaps = 204;
constexpr uint32_t SubNone = 0;
}  // namespace CapBlock

// CSMI STP pass-through (after the 28-byte header).
namespace Csmi {
constexpr uint32_t phyId = 28;
constexpr uint32_t portId = 29;
constexpr uint32_t connectionRate = 30;
constexpr uint32_t destSasAddress = 32;  // 8 bytes
constexpr uint32_t commandFis = 44;      // 20 bytes
constexpr uint32_t flags = 64;
constexpr uint32_t dataLength = 68;
constexpr uint32_t connectionStatus = 72;
constexpr uint32_t statusFis = 76;  // 20 bytes
constexpr uint32_t scr = 96;        // 16 x u32
constexpr uint32_t dataBytes = 160;
constexpr uint32_t data = 164;
}  // namespace Csmi

// SENDCMDINPARAMS / SENDCMDOUTPARAMS of SMART_RCV_DRIVE_DATA.
namespace SmartCmd {
constexpr uint32_t inBufferSize = 0;
constexpr uint32_t inFeatures = 4;
constexpr uint32_t inSectorCount = 5;
constexpr uint32_t inSectorNumber = 6;
constexpr uint32_t inCylLow = 7;
constexpr uint32_t inCylHigh = 8;
constexpr uint32_t inDriveHead = 9;
constexpr uint32_t inCommand = 10;
constexpr uint32_t inDriveNumber = 12;
constexpr uint32_t InHeader = 32;
constexpr uint32_t outBufferSize = 0;
constexpr uint32_t outDriverError = 4;
constexpr uint32_t outIdeError = 5;
constexpr uint32_t outData = 16;
}  // namespace SmartCmd

// ATA commands the pass-through paths understand.
namespace Ata {
constexpr uint8_t IdentifyDevice = 0xEC;
constexpr uint8_t IdentifyPacketDevice = 0xA1;
constexpr uint8_t Smart = 0xB0;
constexpr uint8_t SmartReadData = 0xD0;
constexpr uint8_t SmartReadThresholds = 0xD1;
constexpr uint8_t SmartLbaMid = 0x4F;
constexpr uint8_t SmartLbaHigh = 0xC2;
}  // namespace Ata

// The 52-byte header of a RAID group/field request.
namespace Ism {
constexpr uint32_t headerLength = 0;
constexpr uint32_t groupId = 4;
constexpr uint32_t index0 = 8;
constexpr uint32_t index1 = 12;
constexpr uint32_t index2 = 16;
constexpr uint32_t index3 = 20;
constexpr uint32_t reserved0 = 24;
constexpr uint32_t reserved1 = 28;
constexpr uint32_t fieldId = 32;
constexpr uint32_t isWrite = 36;
constexpr uint32_t dataOffset = 40;
constexpr uint32_t dataLength = 44;
constexpr uint32_t reserved2 = 48;
constexpr uint32_t HeaderSize = 52;
constexpr uint32_t AllFields = 0xFFFFFFFF;
}  // namespace Ism

// Version request (35 bytes) and the 26-byte version record it carries.
namespace VerReq {
constexpr uint32_t requestType = 0;
constexpr uint32_t recordLength = 4;
constexpr uint32_t record = 8;
constexpr uint32_t MinSize = 34;
}  // namespace VerReq
namespace VerRec {
constexpr uint32_t signature = 0;
constexpr uint32_t recVersion0 = 4;
constexpr uint32_t recVersion1 = 5;
constexpr uint32_t numbers = 6;  // 4 x u16, most significant first
constexpr uint32_t length = 14;
constexpr uint32_t checksum = 15;
constexpr uint32_t levelMask = 16;
constexpr uint32_t stripMask = 18;
constexpr uint32_t maxMembers = 20;
constexpr uint32_t secondLimit = 22;
constexpr uint32_t volumesPerArray = 24;
constexpr uint32_t thirdLimit = 25;
constexpr uint32_t Size = 26;
}  // namespace VerRec

// Groups of the RAID register model.
namespace Group {
constexpr uint32_t Version = 0;
constexpr uint32_t Config = 1;
constexpr uint32_t Volume = 2;
constexpr uint32_t Disk = 3;
constexpr uint32_t NewVolume = 4;
constexpr uint32_t Array = 5;
constexpr uint32_t ArrayDisk = 6;
constexpr uint32_t ArrayRdev = 7;
constexpr uint32_t DeviceInfo = 10;
constexpr uint32_t RdevCfg = 13;
}  // namespace Group

// Field numbers (group g owns 32g .. 32g+31). Offsets follow the record rule: a length word, then
// the fields in number order, packed.
namespace F {
// group 0
constexpr uint32_t VerLen = 1, VerVendor = 2, VerProduct = 3, VerDescription = 4, VerRevision = 5;
// group 1
constexpr uint32_t CfgLen = 33, CfgNumVolumes = 34, CfgNumDisks = 35, CfgConfirm = 36, CfgErrNum = 37,
                   CfgErrMsg = 38, CfgDiskSerial = 39, CfgSelectDisk = 40, CfgFeatures = 41, CfgTrigger = 42,
                   CfgNumArrays = 43, CfgSelectArray = 44, CfgReadyForShutdown = 45, CfgVolInProg = 46,
                   CfgDiskInProg = 47, CfgReadOffline = 48;
// group 2
constexpr uint32_t VolLen = 65, VolSerial = 66, VolTid = 67, VolRaidLevel = 68, VolBytesPerBlock = 69,
                   VolTotalBlocks = 70, VolBlocksPerStrip = 71, VolNumMembers = 72, VolSummary = 73,
                   VolMapState = 74, VolNumDomains = 75, VolVolState = 76, VolAction = 77, VolCfgStatus = 78,
                   VolArrayIndex = 79, VolState = 80, VolSecondState = 81, VolOptionBits = 82, VolWord112 = 83;
// group 3
constexpr uint32_t DiskLen = 97, DiskSerial = 98, DiskTotalBlocks = 99, DiskFreeBlocks = 100,
                   DiskSummary = 101, DiskCheckbox = 102, DiskState = 103, DiskBusId = 104, DiskTgtId = 105,
                   DiskLunId = 106, DiskAction = 107, DiskSmartEvent = 108, DiskVendor = 109,
                   DiskProduct = 110, DiskDescription = 111, DiskRevision = 112, DiskWriteCache = 113,
                   DiskCfgStatus = 114, DiskNumPartitions = 115, DiskFlagWord = 116, DiskClaimResult = 117,
                   DiskHomePort = 118, DiskArrayIndex = 119, DiskUsage = 120, DiskReserved = 121;
// group 4
constexpr uint32_t NewLen = 129, NewSerial = 130, NewDataMb = 131, NewStrip = 132, NewRaidLevel = 133,
                   NewNumMembers = 134, NewNumDomains = 135, NewOptionWord = 136;
// group 5
constexpr uint32_t ArrLen = 161, ArrAction = 162, ArrNumMembers = 163, ArrNumVolumes = 164, ArrField165 = 165,
                   ArrState = 166, ArrField167 = 167, ArrCheckbox = 168, ArrFlag = 169;
// group 6
constexpr uint32_t AdLen = 193, AdSerial = 194;
// group 7
constexpr uint32_t ArLen = 225, ArSerial = 226, ArStartLo = 227, ArCountLo = 228, ArStartHi = 229,
                   ArCountHi = 230;
// group 10
constexpr uint32_t DiLen = 321, DiBlockSize = 322, DiCapacity = 323, DiState = 324;
// group 13
constexpr uint32_t RcLen = 417, RcSerial = 418, RcTid = 419, RcAction = 420, RcSummaryText = 421,
                   RcMapState = 422, RcMigrState = 423, RcMigrType = 424, RcMigrPercent = 425,
                   RcMigrPriority = 426, RcTotBlocks = 427, RcField428 = 428, RcOptionWord = 434;
}  // namespace F

// One field of a group record: where it sits, how wide it is, and whether the driver accepts a
// write to it. A field with offset 0 and `outside` set lies beyond the whole record (it is only
// reachable one field at a time).
struct FieldDef {
  uint32_t id;
  uint32_t offset;
  uint32_t width;
  bool writable;
  bool outside;
};

struct GroupDef {
  uint32_t id;
  uint32_t length;  // the whole record
  const FieldDef* fields;
  uint32_t fieldCount;
  bool wholeWritable;  // a whole-record write is accepted (its writable fields are taken)
};

// The group's table, or null for a group the driver does not answer.
const GroupDef* findGroup(uint32_t group);
const FieldDef* findField(const GroupDef& group, uint32_t field);

}  // namespace sim
