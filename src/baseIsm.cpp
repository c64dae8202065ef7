#include "src/baseIsm.h"

#include <cstring>
#include <new>

#include "Shared/debugLog.h"
#include "Shared/leBytes.h"
#include "platform/os.h"
#include "src/devIo.h"
#include "src/quorLimits.h"

namespace {

constexpr uint32_t kMaxTriggerWaits = 500;
constexpr uint32_t kTriggerPollMs = 100;

thread_local TriggerError t_triggerError = {0, {}};

const char* const kTriggerNames[] = {
    "NoneTrigger",   "VolumeActions", "DiskActions",     "ResetConfiguration",
    "ParseCreation", "CreateVolume",  "CreateVolumeFromDisk", "ParseExpand",
    "ExpandArray",   "ParseMigration", "MigrateVolume",
};

const char* const kErrorNames[] = {
    "Ok",
    "Help",
    "VolumeTableFull",
    "VolumeNameEmbeddedSpaces",
    "DiskTableFull",
    "VolumeNameTooShort",
    "VolumeNameTooLong",
    "VolumeNameNotUnique",
    "NoMembersSelected",
    "TooFewMembersSelected",
    "TooManyMembersSelected",
    "VolumeNeedsAtLeastThreeMembers",
    "TooManyDisksOnline",
    "ArrayNotStable",
    "NotEnoughAvailableDiskSpace",
    "Raid3StripeTooBig",
    "VolumeNameAllNumeric",
    "DiskTooSmallForArray",
    "VolumeNotFound",
    "OperationNotImplemented",
    "VolumeNameIllegalCharacters",
    "VolumeNameMustStartAlpha",
    "VolActionsStillInProgress",
    "NotEnoughResources",
    "AbortMigrationFailed",
    "InitializeParityFailed",
    "VerifyParityFailed",
    "ConfigHasChanged",
    "RequestOverlap",
    "UnspecifiedError",
    "VolumeAlreadyMigrating",
    "VolumeRsvRelResetError",
    "VolumeDeletedActionNotDone",
    "DiskDeletedActionNotDone",
    "DiskNotFound",
    "DiskActionsStillInProgress",
    "IllegalDiskAction",
    "RaidStripSizeInvalid",
    "ActionIgnoredDiskFailure",
    "ActionIgnoredArrayRebuilding",
    "ArrayNotNormal",
    "RaidLevelInvalid",
};

// A BaseIsm whose DriverIO could not be allocated still talks to the driver: DriverIO has no state,
// so every such object shares this one instead of calling through a null pointer.
DriverIO g_fallbackDriverIo;

bool processLeadByte(uint8_t byte) { return os::IsDBCSLeadByte(byte) != 0; }

// Counts no controller can have mean the record is not a configuration record at all.
bool countsPlausible(const uint8_t* config) {
  return le::get32(config, CfgRecord::numberVolumes) <= QuorLimit::kVolumes &&
         le::get32(config, CfgRecord::numberDisks) <= QuorLimit::kRaidDisks &&
         le::get32(config, CfgRecord::numberArrays) <= QuorLimit::kArrays;
}

bool actionsInProgress(const BaseIsm& ism) {
  return ism.configWord(CfgRecord::volActionsInProg) != 0 || ism.configWord(CfgRecord::diskActionsInProg) != 0;
}

}  // namespace

BaseIsm::BaseIsm() : m_driverIo(new (std::nothrow) DriverIO) {
  std::memset(m_config, 0, sizeof(m_config));
  if (m_driverIo == nullptr) {
    QLOG(ASSERT, "Failed to get a pointer to DriverIO");
    m_driverIo = &g_fallbackDriverIo;
  }
}

BaseIsm::~BaseIsm() {
  if (m_driverIo != &g_fallbackDriverIo) delete m_driverIo;
}

bool BaseIsm::readConfig(uint8_t* dest) {
  uint8_t record[CfgRecord::Size] = {};
  le::put32(record, CfgRecord::recordLength, CfgRecord::Size);
  uint32_t bytesReturned = 0;
  if (!m_driverIo->GetGroup(record, RISM_CFG_GROUP_NO, 0, 0, 0, 0, CfgRecord::Size, &bytesReturned) ||
      !countsPlausible(record)) {
    QLOG(WARNING, "Driver not loaded?");
    return false;
  }
  std::memcpy(dest, record, bytesReturned < CfgRecord::Size ? bytesReturned : CfgRecord::Size);
  return true;
}

bool BaseIsm::refreshConfig() {
  uint8_t fresh[CfgRecord::Size];
  {
    std::lock_guard<std::mutex> lock(m_configLock);
    std::memcpy(fresh, m_config, sizeof(fresh));  // a short answer keeps the rest as it was
  }
  if (!readConfig(fresh)) return false;
  std::lock_guard<std::mutex> lock(m_configLock);
  std::memcpy(m_config, fresh, sizeof(m_config));
  return true;
}

uint32_t BaseIsm::configWord(uint32_t offset) const {
  std::lock_guard<std::mutex> lock(m_configLock);
  return le::get32(m_config, offset);
}

bool BaseIsm::isDriverPresent() {
  uint8_t scratch[CfgRecord::Size] = {};
  return readConfig(scratch);
}

int32_t BaseIsm::volumeCount() {
  refreshConfig();
  return static_cast<int32_t>(configWord(CfgRecord::numberVolumes));
}

int32_t BaseIsm::diskCount() {
  refreshConfig();
  return static_cast<int32_t>(configWord(CfgRecord::numberDisks));
}

int32_t BaseIsm::arrayCount() {
  refreshConfig();
  return static_cast<int32_t>(configWord(CfgRecord::numberArrays));
}

bool BaseIsm::DoTrigger(uint32_t trigger) {
  // A failed refresh keeps the previous copy; the trigger write below then fails on its own.
  refreshConfig();
  if (actionsInProgress(*this)) {
    QLOG(WARNING, "DoTrigger pending actions already, failed call!");
    return false;
  }
  if (!clearErrorNumber()) return false;

  uint8_t triggerWord[4];
  le::put32(triggerWord, 0, trigger);
  if (!m_driverIo->SetField(triggerWord, RISM_CFG_GROUP_NO, RISM_CFG_TRIGGER, 0, 0, 0, 0, sizeof(triggerWord))) {
    return false;
  }

  pollWhileActionsRun();
  DevIO::noteDriverChange();
  if (actionsInProgress(*this)) {
    QLOG(WARNING, "DoTrigger Timed out waiting for actions to complete");
    return false;
  }
  return triggerSucceeded(trigger);
}

// The driver leaves the error number of the last trigger in place; it is cleared so that the number
// read afterwards belongs to this trigger.
bool BaseIsm::clearErrorNumber() {
  if (configWord(CfgRecord::errNum) == 0) return true;
  uint8_t zero[4] = {};
  if (!m_driverIo->SetField(zero, RISM_CFG_GROUP_NO, RISM_CFG_ERR_NUM, 0, 0, 0, 0, sizeof(zero))) {
    QLOG(ASSERT, "DoTrigger() Unable to set ErrorNum, not doing set");
    return false;
  }
  return true;
}

void BaseIsm::pollWhileActionsRun() {
  // Every poll asks the driver itself: an answer from the response cache would show the flags as
  // they were up to 1.5 s ago and so make each trigger wait out the cache's lifetime.
  DevIO::FreshReads fresh;
  refreshConfig();
  for (uint32_t waits = 0; actionsInProgress(*this) && waits < kMaxTriggerWaits; ++waits) {
    os::Sleep(kTriggerPollMs);
    refreshConfig();
  }
}

// The trigger's error number, read once its actions ended; a refusal is kept for the caller, with
// the driver's text.
bool BaseIsm::triggerSucceeded(uint32_t trigger) {
  uint8_t errorWord[4] = {};
  uint32_t bytesReturned = 0;
  if (!m_driverIo->GetField(errorWord, RISM_CFG_GROUP_NO, RISM_CFG_ERR_NUM, 0, 0, 0, 0, sizeof(errorWord),
                            &bytesReturned)) {
    QLOG(WARNING, "DoTrigger() Failed to get ErrorNum");
    return false;
  }
  uint32_t errorNumber = le::get32(errorWord, 0);
  if (errorNumber == 0) return true;
  // The text comes with the record that the polls read once the trigger had finished; a copy that
  // holds another number (a failed refresh left an older one) gives no text.
  TriggerError& refused = t_triggerError;
  std::memset(&refused, 0, sizeof(refused));
  refused.number = errorNumber;
  {
    std::lock_guard<std::mutex> lock(m_configLock);
    if (le::get32(m_config, CfgRecord::errNum) == errorNumber)
      std::memcpy(refused.text, m_config + CfgRecord::errMsg, CfgRecord::ErrMsgSize);
  }
  QLOG(ASSERT, "DoTrigger() %s Trigger failed, ErrorNum = %s ( %i )!", triggerName(trigger), errorName(errorNumber),
       static_cast<int>(errorNumber));
  return false;
}

void BaseIsm::forgetTriggerError() { std::memset(&t_triggerError, 0, sizeof(t_triggerError)); }

TriggerError BaseIsm::lastTriggerError() { return t_triggerError; }

const char* BaseIsm::triggerName(uint32_t trigger) {
  if (trigger < sizeof(kTriggerNames) / sizeof(kTriggerNames[0])) return kTriggerNames[trigger];
  if (trigger == IsmTrigger::EnclosureActions) return "EnclosureActions";
  if (trigger == IsmTrigger::BogusTriggerAction) return "BogusTriggerAction";
  return "Unknown";
}

const char* BaseIsm::errorName(uint32_t errorNumber) {
  if (errorNumber < sizeof(kErrorNames) / sizeof(kErrorNames[0])) return kErrorNames[errorNumber];
  return "Unknown";
}

void BaseIsm::normalizeSerial(uint8_t* field16) { normalizeSerial(field16, processLeadByte); }

void BaseIsm::normalizeSerial(uint8_t* field16, bool (*isLeadByte)(uint8_t)) {
  uint32_t textLength = 0;
  while (textLength < kSerialSize && field16[textLength] != 0) ++textLength;

  uint8_t cleaned[kSerialSize] = {};
  uint32_t i = 0;
  while (i < textLength) {
    if (isLeadByte(field16[i])) {
      // A double-byte character needs its trail byte inside the text; a lead byte cut off by the
      // end of the field (or by the terminator) is dropped rather than left dangling.
      if (i + 1 >= textLength) break;
      cleaned[i] = field16[i];
      cleaned[i + 1] = field16[i + 1];
      i += 2;
    } else {
      cleaned[i] = field16[i];
      ++i;
    }
  }
  std::memcpy(field16, cleaned, kSerialSize);
}
