// Quor: the storage-management library of the storage console.
//
// The one class this library exports. Construct a Quor (any number of them: they share one set of
// process-wide components), then enumerate device handles, read records, apply actions, register
// change callbacks and poll the four change checksums. Every record is a little-endian byte layout
// read and written at the offsets below; the first four bytes carry the caller's record size.
//
// Self-contained: standard headers only.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#if defined(QUOR_BUILDING)
#define QUOR_API __declspec(dllexport)
#elif defined(QUOR_STATIC)
#define QUOR_API
#else
#define QUOR_API __declspec(dllimport)
#endif
#define QUOR_STDCALL __stdcall
#else
#define QUOR_API __attribute__((visibility("default")))
#define QUOR_STDCALL __attribute__((stdcall))
#endif

// Event callback: (event id, reason); reason 4 means that the device list changed.
typedef void(QUOR_STDCALL* QuorEventCallback)(unsigned long eventId, unsigned long reason);

class QUOR_API Quor {
 public:
  enum _Error : uint32_t {
    Success = 0,
    Failure = 1,
    UnsupportedTableType = 2,
    UnknownDeviceType = 3,
    UnknownDiskState = 4,
    UnknownDiskUsage = 5,
    UnknownArrayState = 6,
    UnknownVolumeState = 7,
    UnknownRaidLevel = 8,
    TableReadFailed = 9,
    NotInitialised = 10,
    UnsupportedTableSize = 11,
    InvalidHandle = 12,
    OutOfMemory = 13,
    BufferTooSmall = 14,
    DiskActionNotAllowed = 16,
    DiskAction15Failed = 17,
    MarkPassThroughFailed = 18,
    DiskAction11Failed = 19,
    DiskAction4Failed = 20,
    DiskAction5Failed = 21,
    ClaimDiskFailed = 22,
    ArrayFlagClearFailed = 23,
    ArrayFlagSetFailed = 24,
    UnknownAction = 25,
    VolumeAction2Failed = 26,
    ActionDiskNotFound = 28,
    DiskAction3Failed = 29,
    DiskAction14Failed = 30,
    RaidLevelNotSupported = 31,
    DeleteVolumeFailed = 32,
    VolumeNameEmpty = 33,
    VolumeNameTooLong = 34,
    VolumeNameNotUnique = 35,
    VolumeNameIllegalChar = 36,
    VolumeNameMissing = 37,
    MemberDiskNotFound = 39,
    BadDiskSelection = 40,
    SourceDiskFailed = 41,
    ClaimFailed = 42,
    ConfigRejected = 43,
    SizeQueryFailed = 44,
    CommitFailed = 45,
    CleanupFailed = 46,
    VolumeSizeTooSmall = 47,
    VolumeSizeTooLarge = 48,
    InvalidStripSize = 49,
    VolumeNotFound = 50,
    VolumeNotModifiable = 51,
    TooManyMembers = 52,
    TooFewMembers = 53,
    EvenMemberCountRequired = 54,
    OddMemberCountRequired = 55,
    ArrayVolumeLimitReached = 56,
    MigrationNeedsAddedDisks = 57,
    MigrationNotSupported = 58,
    StripChangeNeedsLevelChange = 59,
    InvalidActionRecord = 60,
    VolumeAction9Failed = 61,
    EventAlreadyExists = 62,
    EventNotFound = 63,
    EventStopTimeout = 64,
    VolumeAction3Failed = 65,
    VolumeAction4Failed = 66,
    DiskAction9Failed = 67,
    DiskAction10Failed = 68,
    DiskTooSmall = 69,
    VolumeAction10Failed = 70,
    VolumeAction6Failed = 71,
    InvalidSyncStatus = 73,
    VolumeAction13Failed = 74,
    VolumeModeActionFailed = 75,
    UnknownMigrationState = 78,
  };

  enum _TableType : uint32_t {
    DeviceTable = 1,
    SystemTable = 2,
    RaidLevelTable = 3,
  };

  explicit Quor(bool noCache = false);
  ~Quor();
  Quor(const Quor& other);  // one more live object: counted like a construction
  Quor& operator=(const Quor& other);

  _Error getHandles(void** handles, unsigned long* size, unsigned long typeMask, void* parent,
                    unsigned long stateMask, unsigned long usageMask);
  unsigned long getCount(unsigned long typeMask, void* parent, unsigned long stateMask,
                         unsigned long usageMask);
  void* getHandle(const char* name);
  _Error getTable(_TableType type, void* record, void* handle);
  _Error applyAction(void* handle, unsigned long action, void* record);
  _Error createEvent(unsigned int id, unsigned long flags, QuorEventCallback callback, void** handles,
                     unsigned long size);
  _Error killEvent(unsigned int id);
  void rescan();
  unsigned long getRaidCrc();
  unsigned long getRaidStateCrc();
  unsigned long getSataCrc();
  unsigned long getSataStateCrc();
  // The driver's own reason for refusing a step of this object's latest applyAction: its error
  // number, or 0 when that action saw no refusal (and before any action). When text is not null
  // and size is not 0, copies the driver's text, cut to size - 1 bytes and always terminated
  // (empty when there is none). Each applyAction of this object replaces what the previous one
  // left; other objects keep their own. Safe to call from any thread.
  unsigned long getLastDriverError(char* text, unsigned long size);
};

// Object kinds: the objectKind field of the device record and the bits of getHandles' typeMask.
namespace QuorKind {
constexpr uint32_t RaidDisk = 2;
constexpr uint32_t Disk = 4;
constexpr uint32_t Atapi = 8;
constexpr uint32_t Volume = 16;
constexpr uint32_t Array = 32;
constexpr uint32_t Port = 64;
constexpr uint32_t All = 0xFFFFFFFFu;
}  // namespace QuorKind

// Action codes of applyAction. The code's range says which kind of object the handle names:
// 0x1000 disks, 0x2000 volumes, 0x3000 arrays, 0x4000 and above ports. "DriverActionN" codes send
// the driver's own action N, whose meaning is the driver's.
namespace QuorAction {
constexpr uint32_t DiskFirst = 0x1000;
constexpr uint32_t VolumeFirst = 0x2000;
constexpr uint32_t ArrayFirst = 0x3000;
constexpr uint32_t PortFirst = 0x4000;

constexpr uint32_t DiskDriverAction15 = 0x1000;
constexpr uint32_t DiskPassThrough = 0x1001;  // driver actions 11, then 2
constexpr uint32_t DiskDriverAction4 = 0x1002;
constexpr uint32_t DiskSpare = 0x1003;  // claimed first when it is not; driver action 5
constexpr uint32_t DiskDriverAction3 = 0x1004;
constexpr uint32_t DiskDriverAction14 = 0x1005;
constexpr uint32_t DiskClaim = 0x1006;
constexpr uint32_t DiskDriverAction9 = 0x1007;
constexpr uint32_t DiskDriverAction10 = 0x1008;

constexpr uint32_t VolumeDriverAction2 = 0x2000;
constexpr uint32_t VolumeAddDisk = 0x2001;  // the record argument is the disk's handle
constexpr uint32_t VolumeDelete = 0x2002;
constexpr uint32_t VolumeCreate = 0x2003;   // a create record
constexpr uint32_t VolumeModify = 0x2004;   // a modify record
constexpr uint32_t VolumeOption9 = 0x2005;  // an option record, then driver action 9
constexpr uint32_t VolumeDriverAction3 = 0x2006;
constexpr uint32_t VolumeFlag4 = 0x2007;     // option 1 when the record argument is not null, then action 4
constexpr uint32_t VolumeOption10 = 0x2008;  // an option record, then driver action 10
constexpr uint32_t VolumeDriverAction6 = 0x2009;
constexpr uint32_t VolumeMode1 = 0x200A;  // driver action 13 with mode 1
constexpr uint32_t VolumeMode0 = 0x200B;
constexpr uint32_t VolumeMode2 = 0x200C;
constexpr uint32_t VolumeMode3 = 0x200D;
constexpr uint32_t VolumeMode4 = 0x200E;

constexpr uint32_t ArrayFlagSet = 0x3000;
constexpr uint32_t ArrayFlagClear = 0x3001;

constexpr uint32_t PortCommand = 0x4000;
}  // namespace QuorAction

// Event flags and callback reasons.
namespace QuorEvent {
constexpr uint32_t DeviceListChanged = 4;
}

// Record layouts: byte offsets, widths in the comments. Texts are zero-terminated single-byte
// texts, zero-filled to their width. Every byte not named is zero.
namespace QuorRecord {

// Device record (table kind 1). Accepted declared sizes: 814, 850, 862, 1382.
namespace Device {
constexpr uint32_t Size = 1382;
constexpr uint32_t LegacySize814 = 814;
constexpr uint32_t LegacySize850 = 850;
constexpr uint32_t LegacySize862 = 862;
// Header, every kind
constexpr uint32_t recordSize = 0;  // u32
constexpr uint32_t handle = 4;      // u32
constexpr uint32_t objectKind = 8;  // u32, QuorKind
constexpr uint32_t standalone = 12; // u32: 0 for RAID disks and arrays, else 1
// Disk section (RaidDisk, Disk, Atapi): 16 to 1188
constexpr uint32_t serialNumber = 16;      // text 21
constexpr uint32_t altSerialNumber = 37;   // text 21
constexpr uint32_t modelName = 58;         // text 41
constexpr uint32_t firmwareRevision = 99;  // text 9
constexpr uint32_t drivePath = 108;        // text 21
constexpr uint32_t arrayHandle = 129;      // u32
constexpr uint32_t deviceState = 133;      // u32, DeviceState
constexpr uint32_t deviceUsage = 137;      // u32, DeviceUsage
constexpr uint32_t identifyData = 141;     // 512 bytes
constexpr uint32_t capacityMb = 653;       // u32
constexpr uint32_t deviceAddress = 657;    // u32: port in bits 8-15, target id in bits 16-23
constexpr uint32_t deviceFlags = 661;      // u32, DeviceFlag
constexpr uint32_t linkSpeed = 665;        // u32
constexpr uint32_t queueDepth = 669;       // u32
constexpr uint32_t portHandle = 673;       // u32
constexpr uint32_t smartData = 677;        // 512 bytes, only with deviceState 32
// Volume section: 1189 to 1305
constexpr uint32_t volumeName = 1189;          // text 20
constexpr uint32_t volumeStatus = 1230;        // u32, VolumeStatus
constexpr uint32_t raidLevelCode = 1234;       // u32, RAID level bit
constexpr uint32_t volumeSizeMb = 1238;        // u32
constexpr uint32_t stripSizeKb = 1242;         // u32
constexpr uint32_t domainCount = 1246;         // u32
constexpr uint32_t memberCount = 1250;         // u32
constexpr uint32_t migrationProgress = 1254;   // u32, 0 to 10000, 0xFFFFFFFF unreadable
constexpr uint32_t migrationScale = 1258;      // u32, 10000
constexpr uint32_t migrationPercent = 1262;    // u32
constexpr uint32_t volumeArrayHandle = 1266;   // u32
constexpr uint32_t cfgMigrState = 1270;        // i32
constexpr uint32_t cfgMapStateHigh = 1274;     // i32
constexpr uint32_t cfgMapStateLow = 1278;      // i32
constexpr uint32_t volumeFlags = 1282;         // u32
constexpr uint32_t volumeStatus2 = 1286;       // u32, VolumeStatus
constexpr uint32_t cfgTotalBlocksLow = 1290;   // u32
constexpr uint32_t cfgTotalBlocksHigh = 1294;  // u32
constexpr uint32_t syncOption = 1298;          // u32: 1, 2 or 0
constexpr uint32_t migrationState = 1302;      // u32, MigrationState
// Array section: 1306 to 1349
constexpr uint32_t arrayName = 1306;         // text 20
constexpr uint32_t arrayStatus = 1326;       // u32: 2^state
constexpr uint32_t arrayField167 = 1330;     // u32
constexpr uint32_t arrayField165 = 1334;     // u32
constexpr uint32_t arrayFlags = 1338;        // u32, bit 0: the array flag
constexpr uint32_t arrayDiskCount = 1342;    // u32
constexpr uint32_t arrayVolumeCount = 1346;  // u32
// Port section: 1350 to 1381
constexpr uint32_t portName = 1350;     // text 20
constexpr uint32_t portStatus = 1370;   // u32, always 1
constexpr uint32_t portAddress = 1374;  // u32, port number << 8
constexpr uint32_t portFlags = 1378;    // u32, PortFlag
// Section bounds: [begin, end). Only the section of the record's kind is filled; the others are 0.
constexpr uint32_t HeaderEnd = 16;
constexpr uint32_t DiskSectionBegin = 16;
constexpr uint32_t DiskSectionEnd = 1189;
constexpr uint32_t VolumeSectionBegin = 1189;
constexpr uint32_t VolumeSectionEnd = 1306;
constexpr uint32_t ArraySectionBegin = 1306;
constexpr uint32_t ArraySectionEnd = 1350;
constexpr uint32_t PortSectionBegin = 1350;
constexpr uint32_t PortSectionEnd = 1382;
}  // namespace Device

// Widths of the text and byte-block fields (a text field holds at most width - 1 characters when it
// is zero-terminated; the 20-byte name fields hold at most 16 (volumes) or 19 characters).
namespace TextWidth {
constexpr uint32_t serialNumber = 21;
constexpr uint32_t altSerialNumber = 21;
constexpr uint32_t modelName = 41;
constexpr uint32_t firmwareRevision = 9;
constexpr uint32_t drivePath = 21;
constexpr uint32_t identifyData = 512;
constexpr uint32_t smartData = 512;
constexpr uint32_t volumeName = 20;
constexpr uint32_t arrayName = 20;
constexpr uint32_t portName = 20;
constexpr uint32_t levelName = 5;
}  // namespace TextWidth

// deviceState values (exactly one is set).
// The driver's conditions behind the values are the driver's own; the record only says which state
// bit of the RAID disk row (or the SMART threshold flag of an ATAPI device) was seen first, tested in
// the order bit 7, bit 4 clear, bit 11, bit 2, bit 9, bit 16.
namespace DeviceState {
constexpr uint32_t Unknown = 1;      // a driver value without a public one (the read fails with 4)
constexpr uint32_t Bit7 = 2;         // RAID disk state bit 7
constexpr uint32_t Normal = 4;       // RAID disk state bits 7 and 4 clear (see Bit4Clear)
constexpr uint32_t Bit4Clear = 4;
constexpr uint32_t Bit11 = 8;        // RAID disk state bit 11
constexpr uint32_t Bit2 = 16;        // RAID disk state bit 2
constexpr uint32_t SmartAlarm = 32;  // RAID disk state bit 9, or an ATAPI SMART threshold; smartData filled
constexpr uint32_t Bit16 = 64;       // RAID disk state bit 16
constexpr uint32_t NoCondition = 128;  // none of the above (or the disk row could not be read)
constexpr uint32_t All = 0xFFFFFFFFu;
}  // namespace DeviceState

// deviceUsage values (exactly one is set).
// NoRaid: not in RAID mode, an ATAPI device, or driver usage 5; Usage0..4: driver usage 0 to 4;
// SyncSource/SyncTarget replace them while a volume with a synchronisation option is synchronised.
namespace DeviceUsage {
constexpr uint32_t NoRaid = 1;
constexpr uint32_t Usage0 = 2;
constexpr uint32_t Usage1 = 4;
constexpr uint32_t Usage2 = 8;
constexpr uint32_t Usage3 = 16;
constexpr uint32_t Usage4 = 32;
constexpr uint32_t SyncSource = 64;
constexpr uint32_t SyncTarget = 128;
// getHandles' usageMask that passes every object, disks and non-disks alike.
constexpr uint32_t All = 0xFFFFFFFFu;
}  // namespace DeviceUsage

// deviceFlags bits.
namespace DeviceFlag {
constexpr uint32_t RowFlagWord = 1u << 0;
constexpr uint32_t Atapi = 1u << 1;
constexpr uint32_t StateBit21 = 1u << 2;
constexpr uint32_t Ncq = 1u << 3;
constexpr uint32_t MemberAtPosition = 1u << 4;
}  // namespace DeviceFlag

// portFlags bits.
namespace PortFlag {
constexpr uint32_t CapBit21 = 1u << 0;
constexpr uint32_t DevicePresent = 1u << 1;
constexpr uint32_t CapBit17 = 1u << 2;
constexpr uint32_t CapBit18 = 1u << 3;
constexpr uint32_t CapBit19 = 1u << 4;
constexpr uint32_t CapBit20 = 1u << 5;
}  // namespace PortFlag

// volumeStatus / volumeStatus2: 2^n for driver status n = 0..9, 4096 for 10, 1024 for 11,
// 2048 for 12; 8192 for a CnG volume in its special state.
namespace VolumeStatus {
constexpr uint32_t Normal = 1;  // driver status 0: the volume is normal
constexpr uint32_t Status1 = 2;
constexpr uint32_t Status2 = 4;
constexpr uint32_t Status3 = 8;
constexpr uint32_t Status4 = 16;
constexpr uint32_t Status5 = 32;
constexpr uint32_t Status6 = 64;
constexpr uint32_t Status7 = 128;
constexpr uint32_t Status8 = 256;
constexpr uint32_t Status9 = 512;
constexpr uint32_t Status10 = 4096;
constexpr uint32_t Status11 = 1024;
constexpr uint32_t Status12 = 2048;
constexpr uint32_t CnGPending = 8192;
}  // namespace VolumeStatus

// raidLevelCode: the RAID level bit of the volume (0 RAID 0, 1 RAID 1, 2 RAID 10, 3 RAID 1E,
// 4 RAID 5, 5 CnG: a RAID 1 volume with a synchronisation option).
namespace RaidLevelCode {
constexpr uint32_t Raid0 = 0;
constexpr uint32_t Raid1 = 1;
constexpr uint32_t Raid10 = 2;
constexpr uint32_t Raid1E = 3;
constexpr uint32_t Raid5 = 4;
constexpr uint32_t CnG = 5;
}  // namespace RaidLevelCode

// syncOption of a RAID 1 volume: 1 for option bit 11, 2 for option bit 10 alone, else 0.
namespace SyncOption {
constexpr uint32_t None = 0;
constexpr uint32_t OptionBit11 = 1;
constexpr uint32_t OptionBit10 = 2;
}  // namespace SyncOption

// migrationState of a CnG volume, from the two low bytes of the row's migration word.
namespace MigrationState {
constexpr uint32_t State0 = 1;
constexpr uint32_t State1 = 2;
constexpr uint32_t State2 = 3;
constexpr uint32_t State3 = 4;
constexpr uint32_t State4 = 5;
constexpr uint32_t State5 = 6;
constexpr uint32_t State1Second2 = 7;  // first byte 1, second byte 2
}  // namespace MigrationState

// cfgMigrState: 1 and 2 for the driver's 0 and 1, 0 for 0xFFFFFFFF, -1 for anything else.
// cfgMapStateHigh: 0 or 1, else -1; cfgMapStateLow: 0 to 3, else -1.
namespace CfgState {
constexpr int32_t Other = -1;
constexpr int32_t NotReported = 0;
constexpr int32_t Migr0 = 1;
constexpr int32_t Migr1 = 2;
}  // namespace CfgState

// volumeFlags bits.
namespace VolumeFlag {
constexpr uint32_t DeviceInfoBit0 = 1u << 0;  // bit 0 of the volume's device-info state
constexpr uint32_t VolStateSet = 1u << 1;     // the row's RISM_VOLUME_VOL_STATE is non-zero
}  // namespace VolumeFlag

// migrationProgress runs from 0 to migrationScale (10000); 0xFFFFFFFF when it could not be read.
constexpr uint32_t kMigrationScale = 10000;
constexpr uint32_t kMigrationUnreadable = 0xFFFFFFFFu;

// arrayStatus: 2 to the power of the driver's array state 0 to 6.
namespace ArrayStatus {
constexpr uint32_t State0 = 1;  // the state in which an array's volumes may be modified
constexpr uint32_t State1 = 2;
constexpr uint32_t State2 = 4;
constexpr uint32_t State3 = 8;
constexpr uint32_t State4 = 16;
constexpr uint32_t State5 = 32;
constexpr uint32_t State6 = 64;
}  // namespace ArrayStatus

namespace ArrayFlag {
constexpr uint32_t Flag = 1u << 0;
}

// portStatus is always 1.
namespace PortStatus {
constexpr uint32_t Present = 1;
}

// System record (table kind 2), 132 bytes.
namespace System {
constexpr uint32_t Size = 132;
constexpr uint32_t recordSize = 0;              // u32
constexpr uint32_t record1Version = 4;          // 4 x u32
constexpr uint32_t record0Version = 30;         // 4 x u32
constexpr uint32_t libraryVersion = 56;         // 4 x u32: 7, 0, 0, 1012
constexpr uint32_t pciVendorId = 98;            // u16
constexpr uint32_t pciDeviceId = 100;           // u16
constexpr uint32_t pciSubsystemId = 102;        // u16
constexpr uint32_t pciRevisionId = 104;         // u8
constexpr uint32_t pciSubClass = 105;           // u8: 4 means RAID mode
constexpr uint32_t pciSubsystemVendorId = 106;  // u16
constexpr uint32_t maxMembersLimit = 108;       // u32
constexpr uint32_t secondLimit = 112;           // u32
constexpr uint32_t volumesPerArrayLimit = 116;  // u32
constexpr uint32_t thirdLimit = 120;            // u32
constexpr uint32_t systemFlags = 124;           // u32, SystemFlag
constexpr uint32_t portCount = 128;             // u32
}  // namespace System

namespace SystemFlag {
constexpr uint32_t DriverAnswers = 1u << 0;
constexpr uint32_t RaidMode = 1u << 1;
constexpr uint32_t LimitsAgree2And1 = 1u << 2;
constexpr uint32_t LimitsAgree2And0 = 1u << 3;
constexpr uint32_t LimitsAgree2And3 = 1u << 4;
constexpr uint32_t RaidModeToo = 1u << 5;
constexpr uint32_t Simulator = 1u << 6;
constexpr uint32_t EnclosureManagement = 1u << 7;
}  // namespace SystemFlag

// RAID level record (table kind 3), 41 bytes; the handle argument of getTable is the level bit.
namespace RaidLevel {
constexpr uint32_t Size = 41;
constexpr uint32_t recordSize = 0;         // u32
constexpr uint32_t minDisks = 4;           // u32
constexpr uint32_t maxDisks = 8;           // u32
constexpr uint32_t defaultStripKb = 12;    // u32
constexpr uint32_t domains = 16;           // u32
constexpr uint32_t levelName = 20;         // text 5
constexpr uint32_t migrationTargets = 25;  // u32
constexpr uint32_t migrationExtra = 29;    // u32
constexpr uint32_t levelFlags = 33;        // u32, LevelFlag
constexpr uint32_t stripMask = 37;         // u32
constexpr uint32_t LevelBitCount = 11;
}  // namespace RaidLevel

namespace LevelFlag {
constexpr uint32_t Supported = 1u << 0;
constexpr uint32_t EvenCount = 1u << 1;
constexpr uint32_t OddCount = 1u << 2;
constexpr uint32_t SeveralStrips = 1u << 3;
}  // namespace LevelFlag

// Create and modify record (applyAction 0x2003 and 0x2004), 60 bytes, read and written back: the
// library corrects the strip and size fields in place, also when the action then fails.
namespace VolumeChange {
constexpr uint32_t Size = 60;
constexpr uint32_t firstHandle = 4;     // u32: create: the source disk, 0 for none; modify: the volume
constexpr uint32_t memberList = 8;      // u32: pointer to an array of u32 disk handles (create: the
                                        // members; modify: the disks to add)
constexpr uint32_t memberListSize = 12; // u32: size of that array in bytes
constexpr uint32_t volumeName = 16;     // text 20, at most 16 characters (modify: the new name)
constexpr uint32_t stripSizeKb = 36;    // u32, in and out: 0 or an invalid size becomes the default
constexpr uint32_t raidLevelBit = 40;   // u32: the layout to create or migrate to
constexpr uint32_t sizeMb = 44;         // u32, in and out (create only): 0 becomes the largest size
constexpr uint32_t validationMask = 48; // u32: 0 carries the action out; otherwise a dry run (ValidateBit)
constexpr uint32_t syncStatus = 52;     // u32: 1 or 2, read with RAID level bit 5 only
constexpr uint32_t secondHandle = 56;   // u32: a second disk handle, 0 for none
}  // namespace VolumeChange

// validationMask groups of a create (a modify only tells 0 from non-zero).
namespace ValidateBit {
constexpr uint32_t Name = 0x04;
constexpr uint32_t Configuration = 0x20;  // level, disks, member counts, domains, strip, size
constexpr uint32_t SyncStatus = 0x40;
}  // namespace ValidateBit

// syncStatus values.
namespace SyncStatus {
constexpr uint32_t OptionBit11 = 1;
constexpr uint32_t OptionBit10 = 2;
}  // namespace SyncStatus

// Little-endian field access for records held in byte buffers.
inline uint32_t readU32(const void* record, uint32_t offset) {
  const unsigned char* p = static_cast<const unsigned char*>(record) + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline int32_t readI32(const void* record, uint32_t offset) {
  return static_cast<int32_t>(readU32(record, offset));
}
inline uint16_t readU16(const void* record, uint32_t offset) {
  const unsigned char* p = static_cast<const unsigned char*>(record) + offset;
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint8_t readU8(const void* record, uint32_t offset) {
  return static_cast<const unsigned char*>(record)[offset];
}
// Length of a text field of the given width: up to its first zero byte, at most width bytes (the
// 20-byte name fields need not be terminated when full).
inline size_t textLength(const void* record, uint32_t offset, uint32_t width) {
  const char* p = static_cast<const char*>(record) + offset;
  size_t n = 0;
  while (n < width && p[n] != '\0') ++n;
  return n;
}
inline void writeU32(void* record, uint32_t offset, uint32_t value) {
  unsigned char* p = static_cast<unsigned char*>(record) + offset;
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
  p[2] = static_cast<unsigned char>(value >> 16);
  p[3] = static_cast<unsigned char>(value >> 24);
}
// A text field as a C string (the field is zero-terminated by the library).
inline const char* text(const void* record, uint32_t offset) {
  return static_cast<const char*>(record) + offset;
}

}  // namespace QuorRecord
