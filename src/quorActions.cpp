#include "src/quorActions.h"

#include "Shared/debugLog.h"
#include "src/quor.h"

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

uint32_t QuorActions::createAction(void* record) {
  (void)record;
  // Not built yet: an honest failure, never Success.
  return Quor::Failure;
}

uint32_t QuorActions::modifyAction(void* handle, void* record) {
  (void)handle;
  (void)record;
  // Not built yet: an honest failure, never Success.
  return Quor::Failure;
}
