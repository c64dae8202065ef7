#include "src/quor.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "Shared/debugLog.h"
#include "Shared/leBytes.h"
#include "src/baseIsm.h"
#include "src/devIo.h"
#include "src/devList.h"
#include "src/mport.h"
#include "src/quorActions.h"
#include "src/quorDevObjs.h"
#include "src/quorEvents.h"
#include "src/quorTables.h"
#include "src/quorTestSeam.h"
#include "src/raidIsm.h"
#include "src/readContext.h"

// Quor objects carry nothing: every object is a view on these components, which the first object
// of the process creates and the last one destroys. The count is a plain integer because the
// caller constructs and destroys Quor objects from one thread at a time.
namespace {

int32_t componentRefCount = 0;
bool initialised = false;

DevIO* devio = nullptr;
Mport* m_mp = nullptr;
RaidIsm* m_ism = nullptr;
DevList* m_Handles = nullptr;
QuorTables* m_Tables = nullptr;
QuorDevObjs* m_DeviceObjs = nullptr;
QuorActions* m_Actions = nullptr;
QuorEvents* m_Events = nullptr;

uint8_t startupSystemTable[QuorRecord::System::Size];

// What each object's latest action was refused with, kept beside the objects (which carry no
// data, so that the class keeps its layout); an object without an entry has none.
std::mutex driverErrorLock;
std::map<const Quor*, TriggerError> driverErrors;

void keepDriverError(const Quor* object, const TriggerError& error) {
  std::lock_guard<std::mutex> lock(driverErrorLock);
  if (error.number == 0) {
    driverErrors.erase(object);
  } else {
    driverErrors[object] = error;
  }
}

quorTestSeam::TableFill tableFillOverride = nullptr;

uint32_t fillTable(uint32_t type, uint8_t* record, uint32_t handle) {
  if (tableFillOverride != nullptr) return tableFillOverride(type, record, handle);
  // Without a table builder there is nothing that could answer; start-up then stays uninitialised.
  if (m_Tables == nullptr) return Quor::Failure;
  switch (type) {
    case Quor::DeviceTable: return m_Tables->fillDevice(record, handle);
    case Quor::SystemTable: return m_Tables->fillSystem(record);
    case Quor::RaidLevelTable: return m_Tables->fillRaidLevel(record, handle);
    default: return Quor::UnsupportedTableType;
  }
}

template <typename T>
void destroy(T*& component) {
  delete component;
  component = nullptr;
}

void startUp(bool noCache) {
  devio = new (std::nothrow) DevIO(noCache);
  if (devio == nullptr) QLOG(ASSERT, "Failed to create devio");
  m_mp = new (std::nothrow) Mport();
  if (m_mp == nullptr) QLOG(ASSERT, "Failed to create m_mp");
  m_ism = new (std::nothrow) RaidIsm();
  if (m_ism == nullptr) QLOG(ASSERT, "Failed to create m_ism");
  m_Handles = new (std::nothrow) DevList();
  if (m_Handles == nullptr) QLOG(ASSERT, "Failed to create m_Handles");
  m_Tables = new (std::nothrow) QuorTables(m_ism, m_mp, m_Handles);
  if (m_Tables == nullptr) QLOG(ASSERT, "Failed to create m_Tables");
  m_DeviceObjs = new (std::nothrow) QuorDevObjs(m_ism, m_mp, m_Tables, m_Handles);
  if (m_DeviceObjs == nullptr) QLOG(ASSERT, "Failed to create m_DeviceObjs");
  m_Actions = new (std::nothrow) QuorActions(m_ism, m_mp, m_Handles, m_DeviceObjs, m_Tables);
  if (m_Actions == nullptr) QLOG(ASSERT, "Failed to create m_Actions");
  m_Events = new (std::nothrow) QuorEvents(m_Handles, m_DeviceObjs, m_Tables, m_ism, m_mp);
  if (m_Events == nullptr) QLOG(ASSERT, "Failed to create m_Events");

  std::memset(startupSystemTable, 0, sizeof(startupSystemTable));
  le::put32(startupSystemTable, 0, QuorRecord::System::Size);
  if (fillTable(Quor::SystemTable, startupSystemTable, 0) != Quor::Success) return;
  initialised = true;
  if (m_DeviceObjs != nullptr) m_DeviceObjs->rescan();
}

void tearDown() {
  // Events first: their workers use every other component until they have stopped.
  destroy(m_Events);
  destroy(m_Actions);
  destroy(m_DeviceObjs);
  destroy(m_Tables);
  destroy(m_Handles);
  destroy(m_ism);
  destroy(m_mp);
  destroy(devio);
  initialised = false;
}

bool acceptedSize(uint32_t type, uint32_t declared, uint32_t* fullSize) {
  switch (type) {
    case Quor::DeviceTable:
      *fullSize = QuorRecord::Device::Size;
      return declared == QuorRecord::Device::LegacySize814 || declared == QuorRecord::Device::LegacySize850 ||
             declared == QuorRecord::Device::LegacySize862 || declared == QuorRecord::Device::Size;
    case Quor::SystemTable:
      *fullSize = QuorRecord::System::Size;
      return declared == QuorRecord::System::Size;
    default:
      *fullSize = QuorRecord::RaidLevel::Size;
      return declared == QuorRecord::RaidLevel::Size;
  }
}

}  // namespace

void quorTestSeam::setTableFill(TableFill fill) { tableFillOverride = fill; }

Quor::Quor(bool noCache) {
  if (++componentRefCount != 1) return;
  startUp(noCache);
}

// A copy is one more live object: without counting it, destroying the copy would tear the
// components down under the original.
Quor::Quor(const Quor& other) {
  (void)other;
  ++componentRefCount;
}

Quor::~Quor() {
  keepDriverError(this, TriggerError{0, {}});
  if (componentRefCount-- != 1) return;
  tearDown();
}

Quor& Quor::operator=(const Quor& other) {
  (void)other;
  return *this;
}

Quor::_Error Quor::getHandles(void** handles, unsigned long* size, unsigned long typeMask, void* parent,
                              unsigned long stateMask, unsigned long usageMask) {
  _Error result = NotInitialised;
  ReadContext::Scope context;
  if (initialised) {
    result = m_DeviceObjs != nullptr
                 ? static_cast<_Error>(m_DeviceObjs->getHandles(handles, size, typeMask, parent, stateMask, usageMask))
                 : Failure;
  }
  if (result != Success && size != nullptr) *size = 0;
  return result;
}

unsigned long Quor::getCount(unsigned long typeMask, void* parent, unsigned long stateMask, unsigned long usageMask) {
  if (!initialised || m_DeviceObjs == nullptr) return 0;
  ReadContext::Scope context;
  unsigned long size = 0;
  m_DeviceObjs->getHandles(nullptr, &size, typeMask, parent, stateMask, usageMask);
  return size / sizeof(void*);
}

void* Quor::getHandle(const char* name) {
  if (!initialised || m_Handles == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(m_Handles->find(name)));
}

Quor::_Error Quor::getTable(_TableType type, void* record, void* handle) {
  if (!initialised) return NotInitialised;
  if (type != DeviceTable && type != SystemTable && type != RaidLevelTable) return UnsupportedTableType;
  // No record means no declared size, and none that any kind accepts.
  if (record == nullptr) return UnsupportedTableSize;
  uint32_t fullSize = 0;
  const uint32_t declared = le::get32(record, 0);
  if (!acceptedSize(type, declared, &fullSize)) return UnsupportedTableSize;

  uint8_t local[QuorRecord::Device::Size];
  std::memset(local, 0, sizeof(local));
  le::put32(local, 0, fullSize);
  const uint32_t handleValue = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
  ReadContext::Scope context;
  const uint32_t result = fillTable(type, local, type == SystemTable ? 0 : handleValue);
  if (result != Success) return static_cast<_Error>(result);
  // The caller gets the leading part it knows; the size field still tells it the full size.
  std::memcpy(record, local, declared);
  return Success;
}

Quor::_Error Quor::applyAction(void* handle, unsigned long action, void* record) {
  if (!initialised) return NotInitialised;
  if (m_Actions == nullptr) return Failure;
  // No read context of its own: once it holds the change lock an action drops every answer kept
  // so far and reads the rows it decides on afresh, where they can still fail; the lookups it
  // makes open their own contexts.
  BaseIsm::forgetTriggerError();
  const uint32_t result = m_Actions->apply(handle, action, record);
  keepDriverError(this, BaseIsm::lastTriggerError());
  return static_cast<_Error>(result);
}

unsigned long Quor::getLastDriverError(char* text, unsigned long size) {
  TriggerError error = {0, {}};
  {
    std::lock_guard<std::mutex> lock(driverErrorLock);
    auto found = driverErrors.find(this);
    if (found != driverErrors.end()) error = found->second;
  }
  if (text != nullptr && size != 0) {
    size_t length = std::strlen(error.text);
    if (length > size - 1) length = size - 1;
    std::memcpy(text, error.text, length);
    text[length] = '\0';
  }
  return error.number;
}

Quor::_Error Quor::createEvent(unsigned int id, unsigned long flags, QuorEventCallback callback, void** handles,
                               unsigned long size) {
  if (!initialised) return NotInitialised;
  if (m_Events == nullptr) return Failure;
  return static_cast<_Error>(m_Events->createEvent(id, flags, callback, handles, size));
}

Quor::_Error Quor::killEvent(unsigned int id) {
  if (!initialised) return NotInitialised;
  if (m_Events == nullptr) return Failure;
  return static_cast<_Error>(m_Events->killEvent(id));
}

void Quor::rescan() {
  // A console that starts its reading of the objects with a rescan sees the driver as it is now:
  // nothing kept from before the rescan answers it or this thread's calls after it.
  ReadContext::Scope context;
  ReadContext::readAfresh();
  if (m_DeviceObjs != nullptr) m_DeviceObjs->rescan();
}

unsigned long Quor::getRaidCrc() {
  ReadContext::Scope context;
  return m_ism != nullptr ? m_ism->getRaidCrc() : 0;
}

unsigned long Quor::getRaidStateCrc() {
  ReadContext::Scope context;
  return m_ism != nullptr ? m_ism->getRaidStateCrc() : 0;
}

unsigned long Quor::getSataCrc() {
  ReadContext::Scope context;
  return m_mp != nullptr ? m_mp->getSataCrc() : 0;
}

unsigned long Quor::getSataStateCrc() {
  ReadContext::Scope context;
  return m_mp != nullptr ? m_mp->getSataStateCrc() : 0;
}
