#include "src/quorActions.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Shared/debugLog.h"
#include "Shared/leBytes.h"
#include "Shared/memoryFuncs.h"
#include "platform/os.h"
#include "src/devList.h"
#include "src/mport.h"
#include "src/quor.h"
#include "src/quorDevObjs.h"
#include "src/quorTables.h"
#include "src/raidIsm.h"

namespace {

namespace Dev = QuorRecord::Device;

// Action code ranges: the code's range says which kind of device the handle names.
constexpr uint32_t kDiskActions = 0x1000, kVolumeActions = 0x2000, kArrayActions = 0x3000, kPortActions = 0x4000;

// Public disk action codes.
constexpr uint32_t kDiskMarkPassThrough = 0x1001, kDiskAction1003 = 0x1003;
// Public volume action codes.
enum : uint32_t {
  kVolumeAction2 = 0x2000,
  kVolumeAddDisk = 0x2001,
  kVolumeDelete = 0x2002,
  kVolumeCreate = 0x2003,
  kVolumeModify = 0x2004,
  kVolumeOption9 = 0x2005,
  kVolumeAction3 = 0x2006,
  kVolumeFlag4 = 0x2007,
  kVolumeOption10 = 0x2008,
  kVolumeAction6 = 0x2009,
  kVolumeMode1 = 0x200A,
  kVolumeMode0 = 0x200B,
  kVolumeMode2 = 0x200C,
  kVolumeMode3 = 0x200D,
  kVolumeMode4 = 0x200E,
};
// Public array and port action codes.
constexpr uint32_t kArrayFlagSet = 0x3000, kArrayFlagClear = 0x3001, kPortCommand = 0x4000;

// Driver disk action codes beside claim (1) and pass-through (2); their meaning is the driver's.
constexpr uint32_t kDriverAction5 = 5, kDriverAction11 = 11;
// RISM_DISK_STATE bits that action 0x1003 tests: bit 21 refuses it, a disk without bit 5 is
// claimed first.
constexpr uint32_t kStateBit5 = 1u << 5, kStateBit21 = 1u << 21;
// The RISM_ARRAY_STATE in which a disk added to a volume's array counts as done.
constexpr uint32_t kArrayState2 = 2;

// The option record of volume actions 0x2005 and 0x2008.
namespace OptionRecord {
constexpr uint32_t Size = 12;
constexpr uint32_t size = 0, high = 4, low = 8;
}  // namespace OptionRecord

uint32_t handleValue(void* handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

// A handle's name with a terminator after its 20 bytes: the disk finders read it as text.
struct HandleName {
  char text[kDeviceNameSize + 1] = {};
  bool copy(DevList& handles, uint32_t handle) { return handles.copyName(handle, text, kDeviceNameSize); }
};

bool equalsIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

// An action describes its change to the driver in fields that the whole driver shares (action
// words, check boxes, selections, the new-volume record) and then commits them with a trigger, so
// two changes at once, from two threads or two consoles, would commit each other's fields. One
// change at a time: a lock of this process, then the machine-wide mutex, from the first read that
// the change depends on to the end of its last trigger's polls. Reads never take it.
constexpr char kChangeMutexName[] = "Global\\QUOR_CONFIG_CHANGE_MUTEX";
// Longer than any sequence of triggers an action sends (each at most about 50 s).
constexpr uint32_t kChangeWaitMs = 600000;

class ChangeLock {
 public:
  ChangeLock() : m_inProcess(processLock()), m_mutex(os::CreateMutexA(nullptr, 0, kChangeMutexName)) {
    if (m_mutex == nullptr) {
      // Threads of this process are still kept apart; another console is not.
      QLOG(ASSERT, "Unable to open the configuration change mutex, error %d", static_cast<int32_t>(os::GetLastError()));
      m_acquired = true;
      return;
    }
    uint32_t wait = os::WaitForSingleObject(m_mutex, kChangeWaitMs);
    if (wait == os::kWaitAbandoned) {
      // Whoever held it ended within its change. Every action writes all the fields it commits
      // (each row's action word, the check boxes it ticks after clearing them, the selections), so
      // what was left behind does not travel with the next change.
      QLOG(WARNING, "The previous configuration change ended unfinished");
    } else if (wait != os::kWaitObject0) {
      QLOG(WARNING, "Another configuration change is still running; action refused");
      return;
    }
    m_owned = true;
    m_acquired = true;
  }
  ~ChangeLock() {
    if (m_owned) os::ReleaseMutex(m_mutex);
    if (m_mutex != nullptr) os::CloseHandle(m_mutex);
  }
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;

  bool acquired() const { return m_acquired; }

 private:
  static std::mutex& processLock() {
    static std::mutex lock;
    return lock;
  }

  std::lock_guard<std::mutex> m_inProcess;
  os::Handle m_mutex;
  bool m_owned = false;
  bool m_acquired = false;
};

}  // namespace

QuorActions::QuorActions(RaidIsm* ism, Mport* mp, DevList* handles, QuorDevObjs* deviceObjs, QuorTables* tables)
    : m_ism(ism), m_mp(mp), m_handles(handles), m_deviceObjs(deviceObjs), m_tables(tables) {
  if (ism == nullptr || mp == nullptr || handles == nullptr || deviceObjs == nullptr || tables == nullptr) {
    QLOG(ASSERT, "Failed to provide valid pointers");
  }
}

uint32_t QuorActions::apply(void* handle, uint32_t action, void* record) {
  uint32_t result = Quor::Failure;
  uint32_t h = handleValue(handle);
  if (m_ism == nullptr || m_mp == nullptr || m_handles == nullptr || m_tables == nullptr) {
    // Components that could not be created: nothing can be carried out.
  } else if (action < kDiskActions) {
    QLOG(ASSERT, "Unknown device action %d", static_cast<int32_t>(action));
    result = Quor::UnknownDeviceType;
  } else {
    ChangeLock change;
    if (!change.acquired()) {
      // Failure, as set above: nothing was sent.
    } else if (action < kVolumeActions) {
      result = diskActions(h, action);
    } else if (action < kArrayActions) {
      result = volumeActions(h, action, record);
    } else if (action < kPortActions) {
      result = arrayActions(h, action);
    } else {
      result = portActions(h, action);
    }
  }
  // Whatever happened, the console must see handles, kinds and names as the drivers now show them.
  if (m_deviceObjs != nullptr) m_deviceObjs->rescan();
  return result;
}

// ---- Disk actions ---------------------------------------------------------------------------------

uint32_t QuorActions::diskActions(uint32_t handle, uint32_t action) {
  if (!m_handles->isPresent(handle)) return Quor::InvalidHandle;
  HandleName name;
  name.copy(*m_handles, handle);
  Disks& disks = m_ism->disks();
  int32_t found = disks.findDiskToChange(name.text);
  if (found == -1) return Quor::TableReadFailed;
  uint32_t disk = static_cast<uint32_t>(found);

  // The actions that send one or two driver disk actions unconditionally; a step that fails ends it.
  struct Step {
    uint32_t driverAction;
    uint32_t failure;
  };
  struct Plain {
    uint32_t action;
    Step steps[2];
    int stepCount;
  };
  static const Plain kPlain[] = {
      {0x1000, {{15, Quor::DiskAction15Failed}}, 1},
      {kDiskMarkPassThrough, {{kDriverAction11, Quor::DiskAction11Failed}, {DiskAction::PassThru, Quor::MarkPassThroughFailed}}, 2},
      {0x1002, {{4, Quor::DiskAction4Failed}}, 1},
      {0x1004, {{3, Quor::DiskAction3Failed}}, 1},
      {0x1005, {{14, Quor::DiskAction14Failed}}, 1},
      {0x1006, {{DiskAction::Claim, Quor::ClaimDiskFailed}}, 1},
      {0x1007, {{9, Quor::DiskAction9Failed}}, 1},
      {0x1008, {{10, Quor::DiskAction10Failed}}, 1},
  };
  for (const Plain& plain : kPlain) {
    if (plain.action != action) continue;
    for (int i = 0; i < plain.stepCount; ++i) {
      if (disks.diskAction(plain.steps[i].driverAction, disk) != 0) return plain.steps[i].failure;
    }
    return Quor::Success;
  }

  if (action == kDiskAction1003) {
    uint8_t row[DiskRow::Size] = {};
    if (disks.getDiskRecord(row, disk) != 0) return Quor::TableReadFailed;
    uint32_t state = le::get32(row, DiskRow::state);
    if ((state & kStateBit21) != 0) return Quor::DiskActionNotAllowed;
    if ((state & kStateBit5) == 0 && disks.diskAction(DiskAction::Claim, disk) != 0) return Quor::ClaimDiskFailed;
    if (disks.diskAction(kDriverAction5, disk) != 0) return Quor::DiskAction5Failed;
    return Quor::Success;
  }

  QLOG(WARNING, "Unknown disk action %d", static_cast<int32_t>(action));
  return Quor::UnknownAction;
}

// ---- Volume actions -------------------------------------------------------------------------------

uint32_t QuorActions::volumeActions(uint32_t handle, uint32_t action, void* record) {
  // Creation names no volume yet, and modification finds its own.
  if (action == kVolumeCreate) return record != nullptr ? createAction(record) : Quor::InvalidActionRecord;
  if (action == kVolumeModify) {
    return record != nullptr ? modifyAction(reinterpret_cast<void*>(static_cast<uintptr_t>(handle)), record)
                             : Quor::InvalidActionRecord;
  }

  Volume& volume = m_ism->volume();
  if (!m_handles->isPresent(handle)) return Quor::InvalidHandle;
  HandleName name;
  name.copy(*m_handles, handle);
  int32_t found = volume.FindVolumeByName(name.text);
  if (found == -1) return Quor::TableReadFailed;
  uint32_t index = static_cast<uint32_t>(found);

  // Volume action n: one action write per volume and a VolumeActions trigger.
  auto run = [&](uint32_t volumeAction, uint32_t failure) {
    return volume.SetVolumeAction(volumeAction, index, true) == 0 ? static_cast<uint32_t>(Quor::Success) : failure;
  };
  // The option is written first; whether the driver took it shows in the action that follows.
  auto withOption = [&](uint32_t option, uint32_t volumeAction, uint32_t failure) {
    volume.SetVolumeOption(index, option);
    return run(volumeAction, failure);
  };
  auto withOptionRecord = [&](uint32_t volumeAction, uint32_t failure) {
    const uint8_t* bytes = static_cast<const uint8_t*>(record);
    if (bytes == nullptr || le::get32(bytes, OptionRecord::size) != OptionRecord::Size) return static_cast<uint32_t>(Quor::InvalidActionRecord);
    uint32_t option = (le::get32(bytes, OptionRecord::high) << 8) | le::get32(bytes, OptionRecord::low);
    return withOption(option, volumeAction, failure);
  };

  switch (action) {
    case kVolumeAction2: return run(2, Quor::VolumeAction2Failed);
    case kVolumeAddDisk: return addDiskToVolume(record);
    case kVolumeDelete: return volume.DeleteVolume(name.text) == 0 ? Quor::Success : Quor::DeleteVolumeFailed;
    case kVolumeOption9: return withOptionRecord(9, Quor::VolumeAction9Failed);
    case kVolumeAction3: return run(3, Quor::VolumeAction3Failed);
    case kVolumeFlag4: return withOption(record != nullptr ? 1 : 0, 4, Quor::VolumeAction4Failed);
    case kVolumeOption10: return withOptionRecord(10, Quor::VolumeAction10Failed);
    case kVolumeAction6: return run(6, Quor::VolumeAction6Failed);
    case kVolumeMode1: return withOption(1, 13, Quor::VolumeAction13Failed);
    case kVolumeMode0: return withOption(0, 13, Quor::VolumeModeActionFailed);
    case kVolumeMode2: return withOption(2, 13, Quor::VolumeModeActionFailed);
    case kVolumeMode3: return withOption(3, 13, Quor::VolumeModeActionFailed);
    case kVolumeMode4: return withOption(4, 13, Quor::VolumeModeActionFailed);
    default:
      QLOG(WARNING, "Unknown volume action %d", static_cast<int32_t>(action));
      return Quor::UnknownAction;
  }
}

// Volume action 0x2001: the record argument is itself the handle of the disk.
uint32_t QuorActions::addDiskToVolume(void* diskHandle) {
  if (diskHandle == nullptr) return Quor::ActionDiskNotFound;
  HandleName name;
  if (!name.copy(*m_handles, handleValue(diskHandle))) return Quor::ActionDiskNotFound;
  Disks& disks = m_ism->disks();
  int32_t found = disks.findDiskToChange(name.text);
  if (found == -1) return Quor::ActionDiskNotFound;
  uint32_t disk = static_cast<uint32_t>(found);

  if (disks.diskAction(DiskAction::Claim, disk) != 0) return Quor::ClaimDiskFailed;
  uint8_t row[DiskRow::Size] = {};
  if (disks.getDiskRecord(row, disk) != 0) return Quor::ActionDiskNotFound;
  uint32_t arrayIndex = le::get32(row, DiskRow::arrayIndex);
  if (arrayIndex == kNoIndex) {
    return disks.diskAction(kDriverAction5, disk) == 0 ? Quor::Success : Quor::DiskAction5Failed;
  }
  uint8_t array[ArrayRow::Size] = {};
  if (m_ism->array().getArrayRecord(array, arrayIndex) != 0) return Quor::TableReadFailed;
  return le::get32(array, ArrayRow::state) == kArrayState2 ? Quor::Success : Quor::Failure;
}

// ---- Array actions --------------------------------------------------------------------------------

uint32_t QuorActions::arrayActions(uint32_t handle, uint32_t action) {
  if (!m_handles->isPresent(handle)) return Quor::InvalidHandle;
  HandleName name;
  name.copy(*m_handles, handle);

  Array arrays;
  int32_t found = -1;
  // Arrays may come or go during the walk: the count is read for every step.
  for (int32_t i = 0; i < arrays.arrayCount(); ++i) {
    char candidate[32];
    std::snprintf(candidate, sizeof(candidate), "Array_000%d", i);
    if (equalsIgnoringCase(candidate, name.text)) {
      found = i;
      break;
    }
  }
  if (found == -1) return Quor::TableReadFailed;
  uint32_t index = static_cast<uint32_t>(found);

  switch (action) {
    case kArrayFlagSet: return arrays.setArrayFlag(index, 1) == 0 ? Quor::Success : Quor::ArrayFlagSetFailed;
    case kArrayFlagClear: return arrays.setArrayFlag(index, 0) == 0 ? Quor::Success : Quor::ArrayFlagClearFailed;
    default:
      QLOG(WARNING, "Unknown array action %d", static_cast<int32_t>(action));
      return Quor::UnknownAction;
  }
}

// ---- Port actions ---------------------------------------------------------------------------------

uint32_t QuorActions::portActions(uint32_t handle, uint32_t action) {
  if (!m_handles->isPresent(handle)) return Quor::InvalidHandle;
  // Only a port's record carries a port number; any other record would name port 0.
  if (m_handles->kind(handle) != KindPort) return Quor::TableReadFailed;
  uint8_t record[Dev::Size] = {};
  le::put32(record, Dev::recordSize, Dev::Size);
  if (m_tables->fillDevice(record, handle) != Quor::Success) return Quor::TableReadFailed;
  uint32_t hbaPort = (le::get32(record, Dev::portAddress) >> 8) & 0xFFu;

  if (action != kPortCommand) {
    QLOG(WARNING, "Unknown port action %d", static_cast<int32_t>(action));
    return Quor::UnknownAction;
  }
  // The record names the port by its HBA port number; the command addresses it by its index among
  // the implemented ports. Where the two differ (a hole in PI) the number would reach another port.
  uint32_t portIndex = m_mp->indexOfHbaPort(hbaPort);
  // The outcome of the command is not reported.
  if (portIndex != 0xFFu) m_mp->sendPortCommand(portIndex);
  return Quor::Success;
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

namespace Change = QuorRecord::VolumeChange;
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
  // The distinct disks selected: a disk named twice, or named as the source or second disk and
  // among the members too, is one member of the volume.
  uint32_t selectedCount() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < m_count; ++i) n += m_bytes[i] != 0 ? 1 : 0;
    return n;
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
  uint32_t address = le::get32(record, Change::memberList);
  MemberList list{reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)),
                  le::get32(record, Change::memberListSize) / 4};
  if (list.handles == nullptr) list.count = 0;
  return list;
}

// A disk handle as a RAID disk index: -1 for 0, for a handle that is not present and for a name
// that no RAID disk carries, and also (with *undecided set) for a name that several disks answer
// to, which must not stand for any of them.
int32_t diskIndexOf(DevList* handles, RaidIsm* ism, uint32_t handle, bool* undecided = nullptr) {
  if (undecided != nullptr) *undecided = false;
  if (handle == 0 || !handles->isPresent(handle)) return -1;
  char name[kDeviceNameSize + 1] = {};
  if (!handles->copyName(handle, name, kDeviceNameSize)) return -1;
  return ism->disks().findDiskToChange(name, undecided);
}

bool powerOfTwoKb(uint32_t kb) { return QuorTables::stripKbToBlocks(kb) != 0; }

// The strip of the record in 512-byte blocks, with the level's default written back for 0 and for
// a size that is not a power of two from 1 to 32768 KB (the latter is refused).
uint32_t stripOfRecord(uint8_t* record, const uint8_t* level, uint32_t* blocks) {
  uint32_t defaultKb = le::get32(level, Lvl::defaultStripKb);
  if (le::get32(record, Change::stripSizeKb) == 0) le::put32(record, Change::stripSizeKb, defaultKb);
  uint32_t kb = le::get32(record, Change::stripSizeKb);
  if (!powerOfTwoKb(kb)) {
    le::put32(record, Change::stripSizeKb, defaultKb);
    return Quor::InvalidStripSize;
  }
  *blocks = QuorTables::stripKbToBlocks(kb);
  return Quor::Success;
}

uint32_t syncOptionOf(const uint8_t* record, uint32_t* option) {
  switch (le::get32(record, Change::syncStatus)) {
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
  std::memcpy(name, record + Change::volumeName, QuorRecord::TextWidth::volumeName);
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

// A volume is named apart from every object the console sees, not only from the other volumes:
// names are how a console finds its objects.
bool QuorActions::nameOfAnother(const char* name) {
  if (name[0] == '\0') return false;  // the name rules refuse it
  uint32_t handle = m_handles->find(name);
  return handle != 0 && m_handles->isPresent(handle);
}

uint32_t QuorActions::createAction(void* recordArgument) {
  uint8_t* record = static_cast<uint8_t*>(recordArgument);
  uint32_t mask = le::get32(record, Change::validationMask);
  auto checks = [mask](uint32_t group) { return mask == 0 || (mask & group) != 0; };
  const bool configuration = checks(QuorRecord::ValidateBit::Configuration);
  uint32_t result = Quor::Success;
  Selection selection;

  uint8_t system[QuorRecord::System::Size] = {};
  le::put32(system, QuorRecord::System::recordSize, QuorRecord::System::Size);
  uint8_t level[Lvl::Size] = {};
  le::put32(level, Lvl::recordSize, Lvl::Size);
  uint32_t levelBit = le::get32(record, Change::raidLevelBit);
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

      uint32_t firstHandle = le::get32(record, Change::firstHandle);
      uint32_t secondHandle = le::get32(record, Change::secondHandle);
      bool sourceUndecided = false, secondUndecided = false;
      source = diskIndexOf(m_handles, m_ism, firstHandle, &sourceUndecided);
      second = diskIndexOf(m_handles, m_ism, secondHandle, &secondUndecided);
      if (sourceUndecided || secondUndecided) {
        result = Quor::MemberDiskNotFound;
        break;
      }

      if (!selection.allocate(m_ism->diskCount())) {
        result = Quor::OutOfMemory;
        break;
      }
      MemberList list = memberListOf(record);
      for (uint32_t k = 0; k < list.count && result == Quor::Success; ++k) {
        uint32_t handle = list.at(k);
        if (handle == 0) continue;
        if (!m_handles->isPresent(handle)) {
          result = Quor::MemberDiskNotFound;
          break;
        }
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
      // The creation selects the source and the second disk beside the members; the checks count
      // the disks it will select.
      selection.select(source);
      selection.select(second);
      uint32_t members = selection.selectedCount();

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
      result = nameOfAnother(name) ? static_cast<uint32_t>(Quor::VolumeNameNotUnique)
                                   : errorFromVolumeResult(m_ism->volume().CheckVolumeName(name));
      if (result != Quor::Success) break;
    }

    if (configuration) {
      uint32_t largest = 0;
      result = errorFromVolumeResult(m_ism->volume().Create(
          kSizeQueryName, selection.bytes(), selection.count(), stripBlocks, 0, domains, raidLevel,
          static_cast<uint32_t>(source), &largest, syncOption, static_cast<uint32_t>(second)));
      if (result != Quor::Success) break;
      uint32_t size = le::get32(record, Change::sizeMb);
      if (size == 0) {
        le::put32(record, Change::sizeMb, largest);
      } else if (size < kSmallestSizeMb) {
        le::put32(record, Change::sizeMb, kSmallestSizeMb);
        result = Quor::VolumeSizeTooSmall;
      } else if (size > largest) {
        le::put32(record, Change::sizeMb, largest);
        result = Quor::VolumeSizeTooLarge;
      }
      if (result != Quor::Success) break;
    }

    if (mask != 0) break;

    result = errorFromVolumeResult(m_ism->volume().Create(
        name, selection.bytes(), selection.count(), stripBlocks, le::get32(record, Change::sizeMb), domains,
        raidLevel, static_cast<uint32_t>(source), nullptr, syncOption, static_cast<uint32_t>(second)));
  } while (false);

  selection.release();
  if (m_deviceObjs != nullptr) m_deviceObjs->rescan();
  return result;
}

uint32_t QuorActions::modifyAction(void* handleArgument, void* recordArgument) {
  (void)handleArgument;  // the record names the volume
  uint8_t* record = static_cast<uint8_t*>(recordArgument);
  uint32_t mask = le::get32(record, Change::validationMask);
  uint32_t result = Quor::Success;
  Selection selection;

  uint8_t level[Lvl::Size] = {};
  le::put32(level, Lvl::recordSize, Lvl::Size);
  uint32_t levelBit = le::get32(record, Change::raidLevelBit);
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
    uint32_t volumeHandle = le::get32(record, Change::firstHandle);
    if (result == Quor::Success) {
      if (!m_handles->isPresent(volumeHandle) || m_handles->kind(volumeHandle) != KindVolume ||
          !m_handles->copyName(volumeHandle, volumeName, kDeviceNameSize)) {
        result = Quor::VolumeNotFound;
      }
    }
    bool secondUndecided = false;
    int32_t second = diskIndexOf(m_handles, m_ism, le::get32(record, Change::secondHandle), &secondUndecided);
    if (result == Quor::Success && secondUndecided) result = Quor::MemberDiskNotFound;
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
    uint32_t stripKb = le::get32(record, Change::stripSizeKb);
    if (stripKb != 0 && levelBit == currentBit && stripKb != currentStripKb) result = Quor::StripChangeNeedsLevelChange;
    if (result != Quor::Success) break;

    uint32_t domains = le::get32(level, Lvl::domains);
    // Strip 0 keeps the volume's strip: the level's default would reshape the data of a volume
    // that is only renamed or given disks. A volume without a strip of its own takes the default.
    if (stripKb == 0 && powerOfTwoKb(currentStripKb)) le::put32(record, Change::stripSizeKb, currentStripKb);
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
    } else if (std::strcmp(newName, volumeName) != 0 && nameOfAnother(newName)) {
      result = Quor::VolumeNameNotUnique;
    } else {
      result = errorFromVolumeResult(m_ism->volume().Modify(volumeName, selection.bytes(), selection.count(),
                                                            newName, stripBlocks, 0, domains, raidLevel));
    }
  } while (false);

  selection.release();
  if (m_deviceObjs != nullptr) m_deviceObjs->rescan();
  return result;
}
