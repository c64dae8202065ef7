#include "src/quorActions.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "Shared/debugLog.h"
#include "Shared/leBytes.h"
#include "Shared/memoryFuncs.h"
#include "platform/os.h"
#include "src/devIo.h"
#include "src/devList.h"
#include "src/mport.h"
#include "src/quor.h"
#include "src/quorDevObjs.h"
#include "src/quorTables.h"
#include "src/raidIsm.h"
#include "src/objectNames.h"

namespace {

namespace Dev = QuorRecord::Device;

namespace Act = QuorAction;

// Driver disk action codes beside claim (1) and pass-through (2); their meaning is the driver's.
constexpr uint32_t kDriverAction5 = 5, kDriverAction11 = 11;
// RISM_DISK_STATE bits that DiskSpare tests: bit 21 refuses it, a disk without bit 5 is
// claimed first.
constexpr uint32_t kStateBit5 = 1u << 5, kStateBit21 = 1u << 21;
// The RISM_ARRAY_STATE in which a disk added to a volume's array counts as done.
constexpr uint32_t kArrayState2 = 2;

// The option record of VolumeOption9 and VolumeOption10.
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

// An action describes its change to the driver in fields that the whole driver shares (action
// words, check boxes, selections, the new-volume record) and then commits them with a trigger, so
// two changes at once, from two threads or two consoles, would commit each other's fields. One
// change at a time: a lock of this process, then the machine-wide mutex, from the first read that
// the change depends on to the end of its last trigger's polls. Reads never take it. Without the
// machine-wide mutex the action is refused: the process lock alone would let another console
// commit this one's fields.
constexpr char kChangeMutexName[] = "Global\\QUOR_CONFIG_CHANGE_MUTEX";
// Longer than any sequence of triggers an action sends (each at most about 50 s).
constexpr uint32_t kChangeWaitMs = 600000;

class ChangeLock {
 public:
  ChangeLock() : m_inProcess(processLock()), m_mutex(os::CreateMutexA(nullptr, 0, kChangeMutexName)) {
    if (m_mutex == nullptr) {
      QLOG(ASSERT, "The change lock %s cannot be opened (error %d); action refused", kChangeMutexName,
           static_cast<int32_t>(os::GetLastError()));
      return;
    }
    uint32_t wait = os::WaitForSingleObject(m_mutex, kChangeWaitMs);
    if (wait == os::kWaitAbandoned) {
      // Whoever held it ended within its change; the wait made this thread the owner. Every action
      // writes all the fields it commits (each row's action word, the check boxes it ticks after
      // clearing them, the selections), so what was left behind does not travel with the next
      // change.
      QLOG(WARNING, "The previous configuration change ended unfinished");
    } else if (wait == os::kWaitTimeout) {
      QLOG(WARNING, "The change lock %s is still held by another configuration change; action refused",
           kChangeMutexName);
      return;
    } else if (wait != os::kWaitObject0) {
      QLOG(ASSERT, "The wait for the change lock %s failed (error %d); action refused", kChangeMutexName,
           static_cast<int32_t>(os::GetLastError()));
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
  } else if (action < Act::DiskFirst) {
    QLOG(ASSERT, "Unknown device action %d", static_cast<int32_t>(action));
    result = Quor::UnknownDeviceType;
  } else {
    ChangeLock change;
    // Decided on what the driver holds now, not on rows read before the lock was ours.
    if (change.acquired()) DevIO::forgetKeptReads();
    if (!change.acquired()) {
      // Failure, as set above: nothing was sent, and the log says which lock and why.
    } else if (action < Act::VolumeFirst) {
      result = diskActions(h, action);
    } else if (action < Act::ArrayFirst) {
      result = volumeActions(h, action, record);
    } else if (action < Act::PortFirst) {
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
      {Act::DiskDriverAction15, {{15, Quor::DiskAction15Failed}}, 1},
      {Act::DiskPassThrough, {{kDriverAction11, Quor::DiskAction11Failed}, {DiskAction::PassThru, Quor::MarkPassThroughFailed}}, 2},
      {Act::DiskDriverAction4, {{4, Quor::DiskAction4Failed}}, 1},
      {Act::DiskDriverAction3, {{3, Quor::DiskAction3Failed}}, 1},
      {Act::DiskDriverAction14, {{14, Quor::DiskAction14Failed}}, 1},
      {Act::DiskClaim, {{DiskAction::Claim, Quor::ClaimDiskFailed}}, 1},
      {Act::DiskDriverAction9, {{9, Quor::DiskAction9Failed}}, 1},
      {Act::DiskDriverAction10, {{10, Quor::DiskAction10Failed}}, 1},
  };
  for (const Plain& plain : kPlain) {
    if (plain.action != action) continue;
    for (int i = 0; i < plain.stepCount; ++i) {
      if (disks.diskAction(plain.steps[i].driverAction, disk) != 0) return plain.steps[i].failure;
    }
    return Quor::Success;
  }

  if (action == Act::DiskSpare) {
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
  if (action == Act::VolumeCreate) return record != nullptr ? createAction(record) : Quor::InvalidActionRecord;
  if (action == Act::VolumeModify) {
    return record != nullptr ? modifyAction(record) : Quor::InvalidActionRecord;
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
    case Act::VolumeDriverAction2: return run(2, Quor::VolumeAction2Failed);
    case Act::VolumeAddDisk: return addDiskToVolume(record);
    case Act::VolumeDelete: return volume.DeleteVolume(name.text) == 0 ? Quor::Success : Quor::DeleteVolumeFailed;
    case Act::VolumeOption9: return withOptionRecord(9, Quor::VolumeAction9Failed);
    case Act::VolumeDriverAction3: return run(3, Quor::VolumeAction3Failed);
    case Act::VolumeFlag4: return withOption(record != nullptr ? 1 : 0, 4, Quor::VolumeAction4Failed);
    case Act::VolumeOption10: return withOptionRecord(10, Quor::VolumeAction10Failed);
    case Act::VolumeDriverAction6: return run(6, Quor::VolumeAction6Failed);
    case Act::VolumeMode1: return withOption(1, 13, Quor::VolumeAction13Failed);
    case Act::VolumeMode0: return withOption(0, 13, Quor::VolumeModeActionFailed);
    case Act::VolumeMode2: return withOption(2, 13, Quor::VolumeModeActionFailed);
    case Act::VolumeMode3: return withOption(3, 13, Quor::VolumeModeActionFailed);
    case Act::VolumeMode4: return withOption(4, 13, Quor::VolumeModeActionFailed);
    default:
      QLOG(WARNING, "Unknown volume action %d", static_cast<int32_t>(action));
      return Quor::UnknownAction;
  }
}

// VolumeAddDisk: the record argument is itself the handle of the disk.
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
    char candidate[objectName::kSize];
    objectName::ofArray(candidate, static_cast<uint32_t>(i));
    if (objectName::equalIgnoringCase(candidate, name.text)) {
      found = i;
      break;
    }
  }
  if (found == -1) return Quor::TableReadFailed;
  uint32_t index = static_cast<uint32_t>(found);

  switch (action) {
    case Act::ArrayFlagSet: return arrays.setArrayFlag(index, 1) == 0 ? Quor::Success : Quor::ArrayFlagSetFailed;
    case Act::ArrayFlagClear: return arrays.setArrayFlag(index, 0) == 0 ? Quor::Success : Quor::ArrayFlagClearFailed;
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

  if (action != Act::PortCommand) {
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

// The volume option bits a sync status stands for: bit 11 comes with bit 10.
uint32_t syncOptionOf(const uint8_t* record, uint32_t* option) {
  constexpr uint32_t kOptionBit10 = 1u << 10, kOptionBit11 = 1u << 11;
  static const struct {
    uint32_t status, option;
  } kOptions[] = {
      {QuorRecord::SyncStatus::OptionBit11, kOptionBit11 | kOptionBit10},
      {QuorRecord::SyncStatus::OptionBit10, kOptionBit10},
  };
  uint32_t status = le::get32(record, Change::syncStatus);
  for (const auto& entry : kOptions) {
    if (entry.status != status) continue;
    *option = entry.option;
    return Quor::Success;
  }
  QLOG(ASSERT, "Invalid sync status passed in");
  return Quor::InvalidSyncStatus;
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

// The parts of the library a create or modify record is checked against.
struct ChangeContext {
  RaidIsm* ism;
  DevList* handles;
  QuorTables* tables;
};

// A volume is named apart from every object the console sees, not only from the other volumes:
// names are how a console finds its objects.
bool nameOfAnother(DevList* handles, const char* name) {
  if (name[0] == '\0') return false;  // the name rules refuse it
  uint32_t handle = handles->find(name);
  return handle != 0 && handles->isPresent(handle);
}

// Selects the disks of the record's member list: MemberDiskNotFound for a handle that is not
// present or names no RAID disk of the selection, else what checkMember says of each member.
// *added counts the members named.
template <typename CheckMember>
uint32_t selectMembers(const ChangeContext& c, const uint8_t* record, Selection& selection, uint32_t* added,
                       CheckMember checkMember) {
  MemberList list = memberListOf(record);
  for (uint32_t k = 0; k < list.count; ++k) {
    uint32_t handle = list.at(k);
    if (handle == 0) continue;
    if (!c.handles->isPresent(handle)) return Quor::MemberDiskNotFound;
    ++*added;
    int32_t disk = diskIndexOf(c.handles, c.ism, handle);
    if (disk == -1 || static_cast<uint32_t>(disk) >= selection.count()) return Quor::MemberDiskNotFound;
    selection.select(disk);
    uint32_t checked = checkMember(handle);
    if (checked != Quor::Success) return checked;
  }
  return Quor::Success;
}

// The level's bounds on the number of members.
uint32_t memberCountFits(const uint8_t* level, uint32_t members) {
  uint32_t flags = le::get32(level, Lvl::levelFlags);
  if (members > le::get32(level, Lvl::maxDisks)) return Quor::TooManyMembers;
  if (members < le::get32(level, Lvl::minDisks)) return Quor::TooFewMembers;
  if ((flags & QuorRecord::LevelFlag::EvenCount) != 0 && members % 2 != 0) return Quor::EvenMemberCountRequired;
  if ((flags & QuorRecord::LevelFlag::OddCount) != 0 && members % 2 == 0) return Quor::OddMemberCountRequired;
  return Quor::Success;
}

bool levelSupported(const uint8_t* level) {
  return (le::get32(level, Lvl::levelFlags) & QuorRecord::LevelFlag::Supported) != 0;
}

// What a creation sends to the driver, as the record's checks find it.
struct CreatePlan {
  uint32_t raidLevel = 0, domains = 0, stripBlocks = 0, syncOption = 0;
  int32_t source = -1, second = -1;
};

// The configuration checks of a creation: the level, the source and second disk, the members
// and their arrays' volume limits, and the member count of everything that will be selected.
uint32_t planCreationMembers(const ChangeContext& c, const uint8_t* record, const uint8_t* system,
                             const uint8_t* level, uint32_t levelBit, Selection& selection, CreatePlan& plan) {
  if (!levelSupported(level)) return Quor::RaidLevelNotSupported;
  plan.raidLevel = c.ism->caps().levelRow(levelBit)->raidLevel;

  bool sourceUndecided = false, secondUndecided = false;
  plan.source = diskIndexOf(c.handles, c.ism, le::get32(record, Change::firstHandle), &sourceUndecided);
  plan.second = diskIndexOf(c.handles, c.ism, le::get32(record, Change::secondHandle), &secondUndecided);
  if (sourceUndecided || secondUndecided) return Quor::MemberDiskNotFound;

  if (!selection.allocate(c.ism->diskCount())) return Quor::OutOfMemory;
  auto arrayHasRoom = [&](uint32_t handle) -> uint32_t {
    DeviceRecord device;
    uint32_t filled = c.tables->fillDevice(device.bytes, handle);
    if (filled != Quor::Success) return filled;
    uint32_t arrayHandle = le::get32(device.bytes, Dev::arrayHandle);
    if (arrayHandle == 0) return Quor::Success;
    DeviceRecord array;
    filled = c.tables->fillDevice(array.bytes, arrayHandle);
    if (filled != Quor::Success) return filled;
    if (le::get32(array.bytes, Dev::arrayVolumeCount) >= le::get32(system, QuorRecord::System::volumesPerArrayLimit)) {
      return Quor::ArrayVolumeLimitReached;
    }
    return Quor::Success;
  };
  uint32_t added = 0;
  uint32_t selected = selectMembers(c, record, selection, &added, arrayHasRoom);
  if (selected != Quor::Success) return selected;
  // The creation selects the source and the second disk beside the members; the checks count
  // the disks it will select.
  selection.select(plan.source);
  selection.select(plan.second);
  return memberCountFits(level, selection.selectedCount());
}

// The size query of a creation, and the record's size against its answer (0 takes the largest;
// a size out of bounds is written back as the nearest bound and refused).
uint32_t fitCreationSize(const ChangeContext& c, uint8_t* record, Selection& selection, const CreatePlan& plan) {
  uint32_t largest = 0;
  uint32_t asked = errorFromVolumeResult(c.ism->volume().Create(
      kSizeQueryName, selection.bytes(), selection.count(), plan.stripBlocks, 0, plan.domains, plan.raidLevel,
      static_cast<uint32_t>(plan.source), &largest, plan.syncOption, static_cast<uint32_t>(plan.second)));
  if (asked != Quor::Success) return asked;
  uint32_t size = le::get32(record, Change::sizeMb);
  if (size == 0) {
    le::put32(record, Change::sizeMb, largest);
  } else if (size < kSmallestSizeMb) {
    le::put32(record, Change::sizeMb, kSmallestSizeMb);
    return Quor::VolumeSizeTooSmall;
  } else if (size > largest) {
    le::put32(record, Change::sizeMb, largest);
    return Quor::VolumeSizeTooLarge;
  }
  return Quor::Success;
}

// A create record: each check the validation mask asks for (all of them for mask 0), in order; a
// mask of 0 goes on to create the volume.
uint32_t createVolume(const ChangeContext& c, uint8_t* record, Selection& selection) {
  uint32_t mask = le::get32(record, Change::validationMask);
  auto checks = [mask](uint32_t group) { return mask == 0 || (mask & group) != 0; };
  const bool configuration = checks(QuorRecord::ValidateBit::Configuration);

  uint8_t system[QuorRecord::System::Size] = {};
  le::put32(system, QuorRecord::System::recordSize, QuorRecord::System::Size);
  uint8_t level[Lvl::Size] = {};
  le::put32(level, Lvl::recordSize, Lvl::Size);
  uint32_t levelBit = le::get32(record, Change::raidLevelBit);
  c.tables->fillSystem(system);
  c.tables->fillRaidLevel(level, levelBit);

  CreatePlan plan;
  char name[QuorRecord::TextWidth::volumeName + 1];
  nameOfRecord(record, name);

  uint32_t result = Quor::Success;
  if (configuration) {
    result = planCreationMembers(c, record, system, level, levelBit, selection, plan);
    if (result != Quor::Success) return result;
  }
  if (checks(QuorRecord::ValidateBit::SyncStatus) && levelBit == kSyncLevelBit) {
    result = syncOptionOf(record, &plan.syncOption);
    if (result != Quor::Success) return result;
  }
  if (configuration) {
    plan.domains = le::get32(level, Lvl::domains);
    result = stripOfRecord(record, level, &plan.stripBlocks);
    if (result != Quor::Success) return result;
  }
  if (checks(QuorRecord::ValidateBit::Name)) {
    result = nameOfAnother(c.handles, name) ? static_cast<uint32_t>(Quor::VolumeNameNotUnique)
                                            : errorFromVolumeResult(c.ism->volume().CheckVolumeName(name));
    if (result != Quor::Success) return result;
  }
  if (configuration) {
    result = fitCreationSize(c, record, selection, plan);
    if (result != Quor::Success) return result;
  }
  if (mask != 0) return Quor::Success;

  return errorFromVolumeResult(c.ism->volume().Create(
      name, selection.bytes(), selection.count(), plan.stripBlocks, le::get32(record, Change::sizeMb), plan.domains,
      plan.raidLevel, static_cast<uint32_t>(plan.source), nullptr, plan.syncOption,
      static_cast<uint32_t>(plan.second)));
}

// The first checks of a modify record all run; the last one that fails gives the result.
uint32_t checkModifyTarget(const ChangeContext& c, const uint8_t* record, const uint8_t* level, uint32_t levelBit,
                           uint32_t* raidLevel, uint32_t* syncOption, char* volumeName, int32_t* second) {
  uint32_t result = Quor::Success;
  if (!levelSupported(level)) {
    result = Quor::RaidLevelNotSupported;
  } else {
    *raidLevel = c.ism->caps().levelRow(levelBit)->raidLevel;
  }
  if (levelBit == kSyncLevelBit) {
    uint32_t sync = syncOptionOf(record, syncOption);
    if (sync != Quor::Success) result = sync;
  }
  uint32_t volumeHandle = le::get32(record, Change::firstHandle);
  if (result == Quor::Success) {
    if (!c.handles->isPresent(volumeHandle) || c.handles->kind(volumeHandle) != KindVolume ||
        !c.handles->copyName(volumeHandle, volumeName, kDeviceNameSize)) {
      result = Quor::VolumeNotFound;
    }
  }
  bool secondUndecided = false;
  *second = diskIndexOf(c.handles, c.ism, le::get32(record, Change::secondHandle), &secondUndecided);
  if (result == Quor::Success && secondUndecided) result = Quor::MemberDiskNotFound;
  return result;
}

// The change of level and strip the record asks of the volume (its device record); again the
// last refusal found gives the result.
uint32_t checkMigration(const ChangeContext& c, const uint8_t* record, const uint8_t* volume, uint32_t levelBit,
                        uint32_t added) {
  uint32_t result = Quor::Success;
  uint32_t currentBit = le::get32(volume, Dev::raidLevelCode);
  if (levelBit != currentBit) {
    const MigrationEntry* entry = c.ism->caps().migrationEntry(currentBit, levelBit);
    if (entry == nullptr || entry->allowed == 0) result = Quor::MigrationNotSupported;
    if (entry != nullptr && entry->needsAddedDisks != 0 && added == 0) result = Quor::MigrationNeedsAddedDisks;
  }
  uint32_t stripKb = le::get32(record, Change::stripSizeKb);
  if (stripKb != 0 && levelBit == currentBit && stripKb != le::get32(volume, Dev::stripSizeKb)) {
    result = Quor::StripChangeNeedsLevelChange;
  }
  return result;
}

// A modify record: the checks, and for mask 0 the change itself.
uint32_t modifyVolume(const ChangeContext& c, uint8_t* record, Selection& selection) {
  uint32_t mask = le::get32(record, Change::validationMask);
  uint8_t level[Lvl::Size] = {};
  le::put32(level, Lvl::recordSize, Lvl::Size);
  uint32_t levelBit = le::get32(record, Change::raidLevelBit);
  c.tables->fillRaidLevel(level, levelBit);

  uint32_t raidLevel = 0, syncOption = 0, stripBlocks = 0;
  int32_t second = -1;
  char volumeName[kDeviceNameSize + 1] = {};
  char newName[QuorRecord::TextWidth::volumeName + 1];
  nameOfRecord(record, newName);

  uint32_t result = checkModifyTarget(c, record, level, levelBit, &raidLevel, &syncOption, volumeName, &second);
  if (result != Quor::Success) return result;
  if (!selection.allocate(c.ism->diskCount())) return Quor::OutOfMemory;
  uint32_t added = 0;
  result = selectMembers(c, record, selection, &added, [](uint32_t) { return static_cast<uint32_t>(Quor::Success); });
  if (result != Quor::Success) return result;

  uint32_t volumeHandle = le::get32(record, Change::firstHandle);
  DeviceRecord volume;
  result = c.tables->fillDevice(volume.bytes, volumeHandle);
  if (result != Quor::Success) return result;
  result = checkMigration(c, record, volume.bytes, levelBit, added);
  if (result != Quor::Success) return result;

  uint32_t currentBit = le::get32(volume.bytes, Dev::raidLevelCode);
  uint32_t currentStripKb = le::get32(volume.bytes, Dev::stripSizeKb);
  uint32_t domains = le::get32(level, Lvl::domains);
  // Strip 0 keeps the volume's strip while the level stays: the level's default would reshape the
  // data of a volume that is only renamed or given disks. A change of level takes the new level's
  // default, as a create does; so does a volume without a strip of its own.
  if (le::get32(record, Change::stripSizeKb) == 0 && levelBit == currentBit && powerOfTwoKb(currentStripKb)) {
    le::put32(record, Change::stripSizeKb, currentStripKb);
  }
  result = stripOfRecord(record, level, &stripBlocks);
  if (result != Quor::Success) return result;
  if (mask != 0) return Quor::Success;

  // The volume is read once more just before the change; a volume that cannot be read is not
  // changed.
  result = c.tables->fillDevice(volume.bytes, volumeHandle);
  if (result != Quor::Success) return result;
  bool optionChange = (currentBit == kMirrorLevelBit && levelBit == kSyncLevelBit) ||
                      (currentBit == kSyncLevelBit && levelBit == kMirrorLevelBit);
  if (optionChange) {
    uint32_t applied = c.ism->volume().ApplyVolumeOption(volumeName, selection.bytes(), selection.count(), syncOption,
                                                         static_cast<uint32_t>(second));
    return applied != 0 ? static_cast<uint32_t>(Quor::Failure) : static_cast<uint32_t>(Quor::Success);
  }
  if (std::strcmp(newName, volumeName) != 0 && nameOfAnother(c.handles, newName)) return Quor::VolumeNameNotUnique;
  return errorFromVolumeResult(
      c.ism->volume().Modify(volumeName, selection.bytes(), selection.count(), newName, stripBlocks, 0, domains, raidLevel));
}

// A create or modify record's steps with a selection of their own, released before the rescan
// that follows every such action.
uint32_t runVolumeChange(uint32_t (*steps)(const ChangeContext&, uint8_t*, Selection&), const ChangeContext& c,
                         void* record, QuorDevObjs* deviceObjs) {
  Selection selection;
  uint32_t result = steps(c, static_cast<uint8_t*>(record), selection);
  selection.release();
  if (deviceObjs != nullptr) deviceObjs->rescan();
  return result;
}

}  // namespace

uint32_t QuorActions::createAction(void* record) {
  return runVolumeChange(createVolume, {m_ism, m_handles, m_tables}, record, m_deviceObjs);
}

uint32_t QuorActions::modifyAction(void* record) {
  return runVolumeChange(modifyVolume, {m_ism, m_handles, m_tables}, record, m_deviceObjs);
}
