#include "src/quorActions.h"

#include <cstring>

#include "Shared/debugLog.h"
#include "Shared/leBytes.h"
#include "Shared/memoryFuncs.h"
#include "src/devList.h"
#include "src/quor.h"
#include "src/quorDevObjs.h"
#include "src/quorTables.h"
#include "src/raidIsm.h"

QuorActions::QuorActions(RaidIsm* ism, Mport* mp, DevList* handles, QuorDevObjs* deviceObjs, QuorTables* tables)
    : m_ism(ism), m_mp(mp), m_handles(handles), m_deviceObjs(deviceObjs), m_tables(tables) {
  if (ism == nullptr || mp == nullptr || handles == nullptr || deviceObjs == nullptr || tables == nullptr) {
    QLOG(ASSERT, "Failed to provide valid pointers");
  }
}

uint32_t QuorActions::apply(void* handle, uint32_t action, void* record) {
  (void)handle;
  (void)action;
  (void)record;
  // The dispatcher over the action ranges comes later.
  return Quor::Failure;
}

uint32_t errorFromVolumeResult(uint32_t volumeResult) {
  // Indexed by VolumeResult. Note the crossing pair: an illegal character (3) is 36, a name that is
  // not unique (4) is 35.
  static const uint32_t kErrors[] = {
      Quor::Success,               // VolOk
      Quor::VolumeNameEmpty,       // VolNameEmpty
      Quor::VolumeNameTooLong,     // VolNameTooLong
      Quor::VolumeNameIllegalChar, // VolNameIllegalChar
      Quor::VolumeNameNotUnique,   // VolNameNotUnique
      Quor::VolumeNameMissing,     // VolNameMissing
      Quor::BadDiskSelection,      // VolBadDiskSelection
      Quor::SourceDiskFailed,      // VolSourceDiskFailed
      Quor::ClaimFailed,           // VolClaimFailed
      Quor::ConfigRejected,        // VolConfigRejected
      Quor::SizeQueryFailed,       // VolSizeQueryFailed
      Quor::CommitFailed,          // VolCommitFailed
      Quor::CleanupFailed,         // VolCleanupFailed
      Quor::VolumeNotFound,        // VolNotFound
      Quor::VolumeNotModifiable,   // VolNotModifiable
      Quor::DiskTooSmall,          // VolDiskTooSmall
  };
  if (volumeResult >= sizeof(kErrors) / sizeof(kErrors[0])) return Quor::Failure;
  return kErrors[volumeResult];
}

// ---- Create and modify records --------------------------------------------------------------------

namespace {

namespace Rec = QuorRecord::VolumeChange;
namespace Dev = QuorRecord::Device;
namespace Lvl = QuorRecord::RaidLevel;

// The driver's name of the size query: it stands in for the real name while the driver parses the
// request, and no volume of that name is ever created.
const char kSizeQueryName[] = "91F9443E12D745c";

constexpr uint32_t kSyncLevelBit = 5;
constexpr uint32_t kMirrorLevelBit = 1;
constexpr uint32_t kSmallestSizeMb = 2;

// One selection byte per RAID disk, for the length of an action.
class Selection {
 public:
  Selection() : m_count(0), m_bytes(nullptr) {}
  ~Selection() { QFREE(m_bytes); }
  bool allocate(int32_t diskCount) {
    m_count = diskCount > 0 ? static_cast<uint32_t>(diskCount) : 0;
    m_bytes = static_cast<uint8_t*>(QALLOC(m_count > 0 ? m_count : 1));
    return m_bytes != nullptr;
  }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;

  uint8_t* bytes() { return m_bytes; }
  uint32_t count() const { return m_count; }
  void release() {
    QFREE(m_bytes);
    m_bytes = nullptr;
  }
  void select(int32_t disk) {
    if (disk >= 0 && static_cast<uint32_t>(disk) < m_count) m_bytes[disk] = 1;
  }

 private:
  uint32_t m_count;
  uint8_t* m_bytes;
};

// The member list the record points at: a caller's array of 32-bit handles. A null pointer holds
// no handles, whatever size the record gives it.
struct MemberList {
  const uint8_t* handles;
  uint32_t count;
  uint32_t at(uint32_t k) const { return le::get32(handles, 4 * k); }
};

MemberList memberListOf(const uint8_t* record) {
  uint32_t address = le::get32(record, Rec::memberList);
  MemberList list{reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)),
                  le::get32(record, Rec::memberListSize) / 4};
  if (list.handles == nullptr) list.count = 0;
  return list;
}

// A disk handle as a RAID disk index: -1 for 0, for a handle that is not present and for a name
// that no RAID disk carries.
int32_t diskIndexOf(DevList* handles, RaidIsm* ism, uint32_t handle) {
  if (handle == 0 || !handles->isPresent(handle)) return -1;
  char name[kDeviceNameSize + 1] = {};
  if (!handles->copyName(handle, name, kDeviceNameSize)) return -1;
  return ism->disks().findDiskByName(name);
}

bool powerOfTwoKb(uint32_t kb) { return QuorTables::stripKbToBlocks(kb) != 0; }

// The strip of the record in 512-byte blocks, with the level's default written back for 0 and for
// a size that is not a power of two from 1 to 32768 KB (the latter is refused).
uint32_t stripOfRecord(uint8_t* record, const uint8_t* level, uint32_t* blocks) {
  uint32_t defaultKb = le::get32(level, Lvl::defaultStripKb);
  if (le::get32(record, Rec::stripSizeKb) == 0) le::put32(record, Rec::stripSizeKb, defaultKb);
  uint32_t kb = le::get32(record, Rec::stripSizeKb);
  if (!powerOfTwoKb(kb)) {
    le::put32(record, Rec::stripSizeKb, defaultKb);
    return Quor::InvalidStripSize;
  }
  *blocks = QuorTables::stripKbToBlocks(kb);
  return Quor::Success;
}

uint32_t syncOptionOf(const uint8_t* record, uint32_t* option) {
  switch (le::get32(record, Rec::syncStatus)) {
    case QuorRecord::SyncStatus::OptionBit11: *option = 0xC00; return Quor::Success;
    case QuorRecord::SyncStatus::OptionBit10: *option = 0x400; return Quor::Success;
    default:
      QLOG(ASSERT, "Invalid sync status passed in");
      return Quor::InvalidSyncStatus;
  }
}

// The record's 20-byte name field as a terminated text (at most 20 characters, so that an
// unterminated field fails the name rules instead of running on).
void nameOfRecord(const uint8_t* record, char* name) {
  std::memcpy(name, record + Rec::volumeName, QuorRecord::TextWidth::volumeName);
  name[QuorRecord::TextWidth::volumeName] = '\0';
}

struct DeviceRecord {
  uint8_t bytes[Dev::Size];
  DeviceRecord() {
    std::memset(bytes, 0, sizeof(bytes));
    le::put32(bytes, Dev::recordSize, Dev::Size);
  }
};

}  // namespace

uint32_t QuorActions::createAction(void* recordArgument) {
  uint8_t* record = static_cast<uint8_t*>(recordArgument);
  uint32_t mask = le::get32(record, Rec::validationMask);
  auto checks = [mask](uint32_t group) { return mask == 0 || (mask & group) != 0; };
  const bool configuration = checks(QuorRecord::ValidateBit::Configuration);
  uint32_t result = Quor::Success;
  Selection selection;

  uint8_t system[QuorRecord::System::Size] = {};
  le::put32(system, QuorRecord::System::recordSize, QuorRecord::System::Size);
  uint8_t level[Lvl::Size] = {};
  le::put32(level, Lvl::recordSize, Lvl::Size);
  uint32_t levelBit = le::get32(record, Rec::raidLevelBit);
  m_tables->fillSystem(system);
  m_tables->fillRaidLevel(level, levelBit);

  uint32_t raidLevel = 0, domains = 0, stripBlocks = 0, syncOption = 0;
  int32_t source = -1, second = -1;
  char name[QuorRecord::TextWidth::volumeName + 1];
  nameOfRecord(record, name);

  do {
    if (configuration) {
      if ((le::get32(level, Lvl::levelFlags) & QuorRecord::LevelFlag::Supported) == 0) {
        result = Quor::RaidLevelNotSupported;
        break;
      }
      raidLevel = m_ism->caps().levelRow(levelBit)->raidLevel;

      uint32_t firstHandle = le::get32(record, Rec::firstHandle);
      uint32_t secondHandle = le::get32(record, Rec::secondHandle);
      source = diskIndexOf(m_handles, m_ism, firstHandle);
      second = diskIndexOf(m_handles, m_ism, secondHandle);

      if (!selection.allocate(m_ism->diskCount())) {
        result = Quor::OutOfMemory;
        break;
      }
      uint32_t members = 0;
      MemberList list = memberListOf(record);
      for (uint32_t k = 0; k < list.count && result == Quor::Success; ++k) {
        uint32_t handle = list.at(k);
        if (handle == 0) continue;
        if (!m_handles->isPresent(handle)) {
          result = Quor::MemberDiskNotFound;
          break;
        }
        // The source and second disk count once, below, wherever they appear in the list.
        if (handle != firstHandle && handle != secondHandle) ++members;
        int32_t disk = diskIndexOf(m_handles, m_ism, handle);
        if (disk == -1 || static_cast<uint32_t>(disk) >= selection.count()) {
          result = Quor::MemberDiskNotFound;
          break;
        }
        selection.select(disk);

        DeviceRecord device;
        result = m_tables->fillDevice(device.bytes, handle);
        if (result != Quor::Success) break;
        uint32_t arrayHandle = le::get32(device.bytes, Dev::arrayHandle);
        if (arrayHandle != 0) {
          DeviceRecord array;
          result = m_tables->fillDevice(array.bytes, arrayHandle);
          if (result != Quor::Success) break;
          if (le::get32(array.bytes, Dev::arrayVolumeCount) >=
              le::get32(system, QuorRecord::System::volumesPerArrayLimit)) {
            result = Quor::ArrayVolumeLimitReached;
          }
        }
      }
      if (result != Quor::Success) break;
      if (source != -1) {
        selection.select(source);
        ++members;
      } else if (second != -1) {
        selection.select(second);
        ++members;
      }

      uint32_t flags = le::get32(level, Lvl::levelFlags);
      if (members > le::get32(level, Lvl::maxDisks)) {
        result = Quor::TooManyMembers;
      } else if (members < le::get32(level, Lvl::minDisks)) {
        result = Quor::TooFewMembers;
      } else if ((flags & QuorRecord::LevelFlag::EvenCount) != 0 && members % 2 != 0) {
        result = Quor::EvenMemberCountRequired;
      } else if ((flags & QuorRecord::LevelFlag::OddCount) != 0 && members % 2 == 0) {
        result = Quor::OddMemberCountRequired;
      }
      if (result != Quor::Success) break;
    }

    if (checks(QuorRecord::ValidateBit::SyncStatus) && levelBit == kSyncLevelBit) {
      result = syncOptionOf(record, &syncOption);
      if (result != Quor::Success) break;
    }

    if (configuration) {
      domains = le::get32(level, Lvl::domains);
      result = stripOfRecord(record, level, &stripBlocks);
      if (result != Quor::Success) break;
    }

    if (checks(QuorRecord::ValidateBit::Name)) {
      result = errorFromVolumeResult(m_ism->volume().CheckVolumeName(name));
      if (result != Quor::Success) break;
    }

    if (configuration) {
      uint32_t largest = 0;
      result = errorFromVolumeResult(m_ism->volume().Create(
          kSizeQueryName, selection.bytes(), selection.count(), stripBlocks, 0, domains, raidLevel,
          static_cast<uint32_t>(source), &largest, syncOption, static_cast<uint32_t>(second)));
      if (result != Quor::Success) break;
      uint32_t size = le::get32(record, Rec::sizeMb);
      if (size == 0) {
        le::put32(record, Rec::sizeMb, largest);
      } else if (size < kSmallestSizeMb) {
        le::put32(record, Rec::sizeMb, kSmallestSizeMb);
        result = Quor::VolumeSizeTooSmall;
      } else if (size > largest) {
        le::put32(record, Rec::sizeMb, largest);
        result = Quor::VolumeSizeTooLarge;
      }
      if (result != Quor::Success) break;
    }

    if (mask != 0) break;

    result = errorFromVolumeResult(m_ism->volume().Create(
        name, selection.bytes(), selection.count(), stripBlocks, le::get32(record, Rec::sizeMb), domains,
        raidLevel, static_cast<uint32_t>(source), nullptr, syncOption, static_cast<uint32_t>(second)));
  } while (false);

  selection.release();
  m_deviceObjs->rescan();
  return result;
}

uint32_t QuorActions::modifyAction(void* handleArgument, void* recordArgument) {
  (void)handleArgument;  // the record names the volume
  uint8_t* record = static_cast<uint8_t*>(recordArgument);
  uint32_t mask = le::get32(record, Rec::validationMask);
  uint32_t result = Quor::Success;
  Selection selection;

  uint8_t level[Lvl::Size] = {};
  le::put32(level, Lvl::recordSize, Lvl::Size);
  uint32_t levelBit = le::get32(record, Rec::raidLevelBit);
  m_tables->fillRaidLevel(level, levelBit);

  uint32_t raidLevel = 0, syncOption = 0, stripBlocks = 0;
  char volumeName[kDeviceNameSize + 1] = {};
  char newName[QuorRecord::TextWidth::volumeName + 1];
  nameOfRecord(record, newName);

  do {
    if ((le::get32(level, Lvl::levelFlags) & QuorRecord::LevelFlag::Supported) == 0) {
      result = Quor::RaidLevelNotSupported;
    } else {
      raidLevel = m_ism->caps().levelRow(levelBit)->raidLevel;
    }
    if (levelBit == kSyncLevelBit) {
      uint32_t sync = syncOptionOf(record, &syncOption);
      if (sync != Quor::Success) result = sync;
    }
    uint32_t volumeHandle = le::get32(record, Rec::firstHandle);
    if (result == Quor::Success) {
      if (!m_handles->isPresent(volumeHandle) || m_handles->kind(volumeHandle) != KindVolume ||
          !m_handles->copyName(volumeHandle, volumeName, kDeviceNameSize)) {
        result = Quor::VolumeNotFound;
      }
    }
    int32_t second = diskIndexOf(m_handles, m_ism, le::get32(record, Rec::secondHandle));
    if (result != Quor::Success) break;

    if (!selection.allocate(m_ism->diskCount())) {
      result = Quor::OutOfMemory;
      break;
    }
    uint32_t added = 0;
    MemberList list = memberListOf(record);
    for (uint32_t k = 0; k < list.count; ++k) {
      uint32_t handle = list.at(k);
      if (handle == 0) continue;
      if (!m_handles->isPresent(handle)) {
        result = Quor::MemberDiskNotFound;
        break;
      }
      ++added;
      int32_t disk = diskIndexOf(m_handles, m_ism, handle);
      if (disk == -1 || static_cast<uint32_t>(disk) >= selection.count()) {
        result = Quor::MemberDiskNotFound;
        break;
      }
      selection.select(disk);
    }
    if (result != Quor::Success) break;

    DeviceRecord volume;
    result = m_tables->fillDevice(volume.bytes, volumeHandle);
    if (result != Quor::Success) break;
    uint32_t currentBit = le::get32(volume.bytes, Dev::raidLevelCode);
    uint32_t currentStripKb = le::get32(volume.bytes, Dev::stripSizeKb);
    if (levelBit != currentBit) {
      const MigrationEntry* entry = m_ism->caps().migrationEntry(currentBit, levelBit);
      if (entry == nullptr || entry->allowed == 0) result = Quor::MigrationNotSupported;
      if (entry != nullptr && entry->needsAddedDisks != 0 && added == 0) result = Quor::MigrationNeedsAddedDisks;
    }
    uint32_t stripKb = le::get32(record, Rec::stripSizeKb);
    if (stripKb != 0 && levelBit == currentBit && stripKb != currentStripKb) result = Quor::StripChangeNeedsLevelChange;
    if (result != Quor::Success) break;

    uint32_t domains = le::get32(level, Lvl::domains);
    result = stripOfRecord(record, level, &stripBlocks);
    if (result != Quor::Success) break;

    if (mask != 0) break;

    // The volume is read once more just before the change; a volume that cannot be read is not
    // changed.
    result = m_tables->fillDevice(volume.bytes, volumeHandle);
    if (result != Quor::Success) break;
    bool optionChange = (currentBit == kMirrorLevelBit && levelBit == kSyncLevelBit) ||
                        (currentBit == kSyncLevelBit && levelBit == kMirrorLevelBit);
    if (optionChange) {
      uint32_t applied = m_ism->volume().ApplyVolumeOption(volumeName, selection.bytes(), selection.count(),
                                                           syncOption, static_cast<uint32_t>(second));
      if (applied != 0) result = Quor::Failure;
    } else {
      result = errorFromVolumeResult(m_ism->volume().Modify(volumeName, selection.bytes(), selection.count(),
                                                            newName, stripBlocks, 0, domains, raidLevel));
    }
  } while (false);

  selection.release();
  m_deviceObjs->rescan();
  return result;
}
