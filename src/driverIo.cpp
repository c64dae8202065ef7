/*
 * Turns reads and writes of the driver's groups and fields into single IOCTL_ISM_DATA requests,
 * each a heap block of header plus data. Reads run through read, buildRequest, GetData and
 * copyReadAnswer; writes run from SetField through buildRequest and SetData. Both directions use
 * the same control code, so the isWrite word in the header and the clearCache argument to DevIO
 * are what set them apart. Nothing is kept between calls here: the request block is built, sent
 * and freed within one call. The two name tables serve only the log text of a failed write.
 */
#include "src/driverIo.h"

#include <cstring>
#include <new>

#include "Shared/debugLog.h"
#include "Shared/leBytes.h"
#include "Shared/memoryFuncs.h"
#include "src/devIo.h"

namespace {

// One row of the field table. The id is stored explicitly because field numbers have gaps, unlike
// group numbers, which index their table directly.
struct NamedId {
  uint32_t id;
  const char* name;
};

// The position is the group number (RISM_DISK_TABLE_GROUP_NO is entry 3), so a new name may only
// be appended; one inserted in the middle would shift the log text of every group after it. In the
// field table below, ids start at 32 times the group number: field 107 is 3 * 32 + 11, a field of
// group 3.
const char* const kGroupNames[] = {
    "RISM_VERSION_GROUP_NO",
    "RISM_CFG_GROUP_NO",
    "RISM_VOLUME_TABLE_GROUP_NO",
    "RISM_DISK_TABLE_GROUP_NO",
    "RISM_NEW_VOLUME_GROUP_NO",
    "RISM_ARRAY_TABLE_GROUP_NO",
    "RISM_ARRAY_DISK_TABLE_GROUP_NO",
    "RISM_ARRAY_RDEV_TABLE_GROUP_NO",
    "DISK_PARTITION_TABLE_GROUP_NO",
    "RDEV_IDENTITY_GROUP_NO",
    "RDEV_DEVICE_INFO_GROUP_NO",
    "RDEV_OPERATIONAL_CONTROL_GROUP_NO",
    "RDEV_ERROR_LOG_TABLE_GROUP_NO",
    "RDEV_CFG_GROUP_NO",
    "RDEV_RVOL_TABLE_GROUP_NO",
    "RDEV_RMAP_TABLE_GROUP_NO",
    "RDEV_MEM_DISK_TABLE_GROUP_NO",
};

// Every field the driver names. Field 40 (the disk selection) is written by the library but has no
// entry here, like 165, 167, 169, 428 and 434: the log shows those as "Unknown Field".
const NamedId kFieldNames[] = {
    {0, "RISM_VERSION_BASE"},
    {1, "RISM_VERSION_GROUP_LEN"},
    {2, "RISM_VENDOR_INFO"},
    {3, "RISM_PRODUCT_INFO"},
    {4, "RISM_DESCRIPTION"},
    {5, "RISM_REV_LEVEL"},

    {32, "RISM_CFG_BASE"},
    {33, "RISM_CFG_GROUP_LEN"},
    {34, "RISM_CFG_NUMBER_VOLUMES"},
    {35, "RISM_CFG_NUMBER_DISKS"},
    {36, "RISM_CFG_CONFIRM"},
    {37, "RISM_CFG_ERR_NUM"},
    {38, "RISM_CFG_ERR_MSG"},
    {39, "RISM_CFG_DISK_SERIAL"},
    {41, "RISM_CFG_ISM_FEATURES"},
    {42, "RISM_CFG_TRIGGER"},
    {43, "RISM_CFG_NUMBER_ARRAYS"},
    {44, "RISM_CFG_SELECT_ARRAY"},
    {45, "RISM_CFG_READY_FOR_SHUTDOWN"},
    {46, "RISM_CFG_VOL_ACTIONS_IN_PROG"},
    {47, "RISM_CFG_DISK_ACTIONS_IN_PROG"},
    {48, "RISM_READ_OFFLINE_CONFIGS"},

    {64, "RISM_VOLUME_BASE"},
    {65, "RISM_VOLUME_TABLE_GROUP_LEN"},
    {66, "RISM_VOLUME_SERIAL"},
    {67, "RISM_VOLUME_TID"},
    {68, "RISM_VOLUME_RAID_LEVEL"},
    {69, "RISM_VOLUME_BYTES_PER_BLOCK"},
    {70, "RISM_VOLUME_TOTAL_DATA_BLOCKS"},
    {71, "RISM_VOLUME_BLOCKS_PER_STRIP"},
    {72, "RISM_VOLUME_NUM_MEMBERS"},
    {73, "RISM_VOLUME_SUMMARY"},
    {74, "RISM_VOLUME_MAP_STATE"},
    {75, "RISM_VOLUME_NUM_DOMAINS"},
    {76, "RISM_VOLUME_VOL_STATE"},
    {77, "RISM_VOLUME_ACTION"},
    {78, "RISM_VOLUME_CFG_STATUS"},

    {96, "RISM_DISK_BASE"},
    {97, "RISM_DISK_TABLE_GROUP_LEN"},
    {98, "RISM_DISK_SERIAL"},
    {99, "RISM_DISK_TOTAL_BLOCKS"},
    {100, "RISM_DISK_FREE_BLOCKS"},
    {101, "RISM_DISK_SUMMARY"},
    {102, "RISM_DISK_CHECKBOX"},
    {103, "RISM_DISK_STATE"},
    {104, "RISM_DISK_BUS_ID"},
    {105, "RISM_DISK_TGT_ID"},
    {106, "RISM_DISK_LUN_ID"},
    {107, "RISM_DISK_ACTION"},
    {108, "RISM_DISK_SMART_EVENT"},
    {109, "RISM_DISK_VENDOR_INFO"},
    {110, "RISM_DISK_PRODUCT_INFO"},
    {111, "RISM_DISK_DESCRIPTION"},
    {112, "RISM_DISK_PRODUCT_REV_LEVEL"},
    {113, "RISM_DISK_WRITE_CACHE_ON"},
    {114, "RISM_DISK_CFG_STATUS"},
    {115, "RISM_DISK_NUM_PARTITIONS"},

    {128, "RISM_NEW_VOLUME_BASE"},
    {129, "RISM_NEW_VOLUME_GROUP_LEN"},
    {130, "RISM_NEW_VOLUME_SERIAL"},
    {131, "RISM_NEW_VOLUME_DATA_MB"},
    {132, "RISM_NEW_VOLUME_STRIP_KB"},
    {133, "RISM_NEW_VOLUME_RAID_LEVEL"},
    {134, "RISM_NEW_VOLUME_NUM_MEMBERS"},
    {135, "RISM_NEW_VOLUME_NUM_DOMAINS"},

    {160, "RISM_ARRAY_BASE"},
    {161, "RISM_ARRAY_TABLE_GROUP_LEN"},
    {162, "RISM_ARRAY_ACTION"},
    {163, "RISM_ARRAY_NUM_MEMBERS"},
    {164, "RISM_ARRAY_NUM_VOLUMES"},
    {166, "RISM_ARRAY_STATE"},
    {168, "RISM_ARRAY_CHECKBOX"},

    {192, "RISM_ARRAY_DISK_BASE"},
    {193, "RISM_ARRAY_DISK_TABLE_GROUP_LEN"},
    {194, "RISM_ARRAY_DISK_SERIAL"},

    {224, "RISM_ARRAY_RDEV_BASE"},
    {225, "RISM_ARRAY_RDEV_TABLE_GROUP_LEN"},
    {226, "RISM_ARRAY_RDEV_SERIAL"},
    {227, "RISM_ARRAY_RDEV_START_LO"},
    {228, "RISM_ARRAY_RDEV_COUNT_LO"},
    {229, "RISM_ARRAY_RDEV_START_HI"},
    {230, "RISM_ARRAY_RDEV_COUNT_HI"},

    {256, "DISK_PART_BASE"},
    {257, "DISK_PARTITION_TABLE_GROUP_LEN"},
    {258, "DISK_PART_START_LBA"},
    {259, "DISK_PART_BLOCK_COUNT"},
    {260, "DISK_PART_OWNER_SERIAL"},

    {288, "RDEV_IDENTITY_BASE"},
    {289, "RDEV_IDENTITY_GROUP_LEN"},
    {290, "RDEV_VENDOR_INFO"},
    {291, "RDEV_PRODUCT_INFO"},
    {292, "RDEV_DESCRIPTION"},
    {293, "RDEV_PRODUCT_REV_LEVEL"},
    {294, "RDEV_SERIAL_NUMBER"},

    {320, "RDEV_DI_BASE"},
    {321, "RDEV_DEVICE_INFO_GROUP_LEN"},
    {322, "RDEV_DI_BLOCK_SIZE"},
    {323, "RDEV_DI_DEV_CAPACITY"},
    {324, "RDEV_DI_DEV_STATE"},

    {352, "RDEV_OC_BASE"},
    {353, "RDEV_OPERATIONAL_CONTROL_GROUP_LEN"},
    {354, "RDEV_OC_AUTO_REASSIGN"},
    {355, "RDEV_OC_REASSIGN_TOLERANCE"},
    {356, "RDEV_OC_RETRY_ATTEMPTS"},
    {357, "RDEV_OC_EXPECTED_TIMEOUT"},
    {358, "RDEV_OC_ORDERED_REQUEST_DEPTH"},
    {359, "RDEV_OC_ATOMIC_WRITE_SIZE"},

    {384, "RDEV_EL_BASE"},
    {385, "RDEV_ERROR_LOG_TABLE_GROUP_LEN"},
    {386, "RDEV_EL_TIMESTAMP"},
    {387, "RDEV_EL_FUNCTION"},
    {388, "RDEV_EL_RETRY_COUNT"},
    {389, "RDEV_EL_DETAILED_ERROR_CODE"},
    {390, "RDEV_EL_USER_INFO"},
    {391, "RDEV_EL_RESERVED1"},

    {416, "RDEV_CFG_BASE"},
    {417, "RDEV_CFG_GROUP_LEN"},
    {418, "RDEV_CFG_SERIAL"},
    {419, "RDEV_CFG_TID"},
    {420, "RDEV_CFG_ACTION"},
    {421, "RDEV_CFG_SUMMARY_TEXT"},
    {422, "RDEV_CFG_SUMMARY_MAP_STATE"},
    {423, "RDEV_CFG_SUMMARY_MIGR_STATE"},
    {424, "RDEV_CFG_SUMMARY_MIGR_TYPE"},
    {425, "RDEV_CFG_SUMMARY_MIGR_PERCENT"},
    {426, "RDEV_CFG_MIGR_PRIORITY"},
    {427, "RDEV_CFG_TOT_DATA_BLOCKS"},

    {448, "RDEV_RVOL_BASE"},
    {449, "RDEV_RVOL_TABLE_GROUP_LEN"},
    {450, "RDEV_RVOL_MIGR_STATE"},
    {451, "RDEV_RVOL_MIGR_TYPE"},
    {452, "RDEV_RVOL_MIGR_PERCENT"},

    {480, "RDEV_RMAP_BASE"},
    {481, "RDEV_RMAP_TABLE_GROUP_LEN"},
    {482, "RDEV_RMAP_MAP_STATE"},
    {483, "RDEV_RMAP_RAID_LEVEL"},
    {484, "RDEV_RMAP_NUM_MEMBERS"},
    {485, "RDEV_RMAP_PBA_OF_LBA0"},
    {486, "RDEV_RMAP_BLOCKS_PER_STRIP"},
    {487, "RDEV_RMAP_BLOCKS_PER_MEMBER"},
    {488, "RDEV_RMAP_NUM_DATA_STRIPES"},
    {489, "RDEV_RMAP_NUM_DOMAINS"},

    {512, "RDEV_MEM_DISK_BASE"},
    {513, "RDEV_MEM_DISK_TABLE_GROUP_LEN"},
    {514, "RDEV_MEM_DISK_SERIAL"},
    {515, "RDEV_MEM_DISK_SUMMARY"},
    {516, "RDEV_MEM_DISK_BUS_ID"},
    {517, "RDEV_MEM_DISK_TGT_ID"},
    {518, "RDEV_MEM_DISK_LUN_ID"},
};

// One request: header then data. Returns null when the length cannot be represented or the heap
// refuses; the caller then fails without a record of its own.
uint8_t* buildRequest(const void* data, uint32_t group, uint32_t field, uint32_t index0, uint32_t index1,
                      uint32_t index2, uint32_t index3, uint32_t length, bool isWrite) {
  // Keeps the sums below from wrapping, which would allocate a tiny block and then copy length
  // bytes into it. Callers rely on this check too when they pass length + HeaderSize on.
  if (length > 0xFFFFFFFFu - IsmRequest::HeaderSize) return nullptr;
  uint8_t* request = new (std::nothrow) uint8_t[length + IsmRequest::HeaderSize];
  if (request == nullptr) return nullptr;
  // With a null data pointer the data part goes out as these zeros instead of stray heap contents.
  std::memset(request, 0, length + IsmRequest::HeaderSize);
  le::put32(request, IsmRequest::headerLength, IsmRequest::HeaderSize);
  le::put32(request, IsmRequest::groupId, group);
  le::put32(request, IsmRequest::index0, index0);
  le::put32(request, IsmRequest::index1, index1);
  le::put32(request, IsmRequest::index2, index2);
  le::put32(request, IsmRequest::index3, index3);
  le::put32(request, IsmRequest::reserved24, 0);
  le::put32(request, IsmRequest::reserved28, 0);
  le::put32(request, IsmRequest::fieldId, field);
  le::put32(request, IsmRequest::isWrite, isWrite ? 1 : 0);
  // The data follows the header directly, hence the same value as headerLength. The copy below and
  // both copies back to the caller assume this offset.
  le::put32(request, IsmRequest::dataOffset, IsmRequest::HeaderSize);
  le::put32(request, IsmRequest::dataLength, length);
  le::put32(request, IsmRequest::reserved48, 0);
  // Reads carry the caller's bytes too: whole-record reads tell the driver the record length in the
  // first word of the data.
  if (length != 0 && data != nullptr) std::memcpy(request + IsmRequest::HeaderSize, data, length);
  // The caller owns the block and must release it with delete[].
  return request;
}

// What a read hands back: the data part of the answer, never more than the caller's length. A count
// below the header wraps in the unsigned subtraction and so gives the whole length back, which is
// then the caller's own bytes.
void copyReadAnswer(void* data, const uint8_t* request, uint32_t length, uint32_t bytesReturned) {
  // The driver's count includes the header, so only the excess is data: a count of HeaderSize + 4
  // means 4 data bytes.
  uint32_t answered = bytesReturned - IsmRequest::HeaderSize;
  // For a length of 1172 and 4 answered bytes, 4 are copied and the other 1168 bytes of the
  // caller's buffer stay as they were.
  uint32_t count = answered < length ? answered : length;
  if (count != 0 && data != nullptr) std::memcpy(data, request + IsmRequest::HeaderSize, count);
}

}  // namespace

// The count handed back through bytesReturned includes the header, so it is not the number of
// bytes placed in data. It is left untouched when the request cannot be built.
bool DriverIO::GetField(void* data, uint32_t group, uint32_t field, uint32_t index0, uint32_t index1,
                        uint32_t index2, uint32_t index3, uint32_t length, uint32_t* bytesReturned) {
  return read(data, group, field, index0, index1, index2, index3, length, bytesReturned, "GetField GetData failed");
}

// Data goes both ways: after a successful write it holds whatever the driver left in the data
// part. A caller that writes the same value several times should set it again before each call, as
// Disks::diskAction does for every disk.
bool DriverIO::SetField(void* data, uint32_t group, uint32_t field, uint32_t index0, uint32_t index1,
                        uint32_t index2, uint32_t index3, uint32_t length) {
  uint8_t* request = buildRequest(data, group, field, index0, index1, index2, index3, length, true);
  if (request == nullptr) return false;
  bool ok = SetData(request, length + IsmRequest::HeaderSize);
  if (ok) {
    // Copies the full length without asking for a count; bytes the driver did not change are
    // simply the ones that were sent. On failure data keeps the caller's values.
    if (length != 0 && data != nullptr) std::memcpy(data, request + IsmRequest::HeaderSize, length);
  } else {
    QLOG(WARNING, "SetField SetData failed");
  }
  delete[] request;
  return ok;
}

// The number of arguments picks the overload: eight write one field, seven write the whole group.
// Leaving out one index of a field write still compiles and shifts the field number into index0.
bool DriverIO::SetField(void* data, uint32_t group, uint32_t index0, uint32_t index1, uint32_t index2,
                        uint32_t index3, uint32_t length) {
  return SetField(data, group, IsmRequest::AllFields, index0, index1, index2, index3, length);
}

bool DriverIO::GetGroup(void* data, uint32_t group, uint32_t index0, uint32_t index1, uint32_t index2,
                        uint32_t index3, uint32_t length, uint32_t* bytesReturned) {
  return read(data, group, IsmRequest::AllFields, index0, index1, index2, index3, length, bytesReturned,
              "GetGroup GetData failed");
}

// Shared body of GetField and GetGroup; failure is the log text that tells them apart. It is
// logged only when GetData fails, not when the request could not be built.
bool DriverIO::read(void* data, uint32_t group, uint32_t field, uint32_t index0, uint32_t index1, uint32_t index2,
                    uint32_t index3, uint32_t length, uint32_t* bytesReturned, const char* failure) {
  uint8_t* request = buildRequest(data, group, field, index0, index1, index2, index3, length, false);
  if (request == nullptr) return false;
  uint32_t localCount = 0;
  // A count is needed even when the caller wants none, because copyReadAnswer sizes its copy by
  // it.
  uint32_t* count = bytesReturned != nullptr ? bytesReturned : &localCount;
  bool ok = GetData(request, length + IsmRequest::HeaderSize, count);
  if (ok) {
    // GetData has already cut the count to the request size, and copyReadAnswer limits it again to
    // length, so neither buffer is overrun.
    copyReadAnswer(data, request, length, *count);
  } else {
    QLOG(WARNING, "%s", failure);
  }
  delete[] request;
  return ok;
}

// Sends a copy of the request, so a failed call leaves the caller's block as it was built. On
// success the answer, header included, replaces the start of the request.
bool DriverIO::GetData(uint8_t* request, uint32_t requestLength, uint32_t* bytesReturned) {
  // Holds a reference on the process-wide driver state for this call. If no other DevIO is alive,
  // the state is set up here and torn down on return, response cache included.
  DevIO devio(false);
  uint32_t localCount = 0;
  uint32_t* count = bytesReturned != nullptr ? bytesReturned : &localCount;
  uint8_t* transfer = static_cast<uint8_t*>(QALLOC(requestLength));
  if (transfer == nullptr) return false;
  std::memcpy(transfer, request, requestLength);
  // The first false is clearCache: a read leaves the cache in place and may be answered from it.
  bool ok = devio.DeviceIoControl(IOCTL_ISM_DATA, transfer, requestLength, transfer, requestLength, count, nullptr,
                                  false, nullptr) == 0;
  if (ok) {
    // The driver's count may be larger than the buffer. With a request of 100 bytes, a count of
    // 120 copies 100 and is then lowered to 100; a count of 60 copies 60 and leaves the last 40
    // bytes as sent.
    uint32_t copied = *count < requestLength ? *count : requestLength;
    std::memcpy(request, transfer, copied);
    if (*count > requestLength) {
      QLOG(WARNING, "GetData DeviceIoControl returned more bytes than requested, adjusted");
      *count = requestLength;
    }
  }
  QFREE(transfer);
  return ok;
}

// Works directly in the caller's block, without the copy GetData makes, so after a failure the
// block's contents cannot be relied on.
bool DriverIO::SetData(uint8_t* request, uint32_t requestLength) {
  DevIO devio(false);
  // Taken before the call: the driver answers in place and may leave anything in the header.
  uint32_t group = requestLength >= IsmRequest::groupId + 4 ? le::get32(request, IsmRequest::groupId) : 0;
  // A request too short to contain the word gives 0 instead of a read past its end. SetField's
  // requests always contain the full header.
  uint32_t field = requestLength >= IsmRequest::fieldId + 4 ? le::get32(request, IsmRequest::fieldId) : 0;
  uint32_t bytesReturned = 0;
  // The true is clearCache: it empties the response cache and signals the clear event, so later
  // reads do not return answers from before the write.
  if (devio.DeviceIoControl(IOCTL_ISM_DATA, request, requestLength, request, requestLength, &bytesReturned,
                            nullptr, true, nullptr) == 0) {
    return true;
  }
  QLOG(WARNING, "SetData failed: group %s (%u), field %s (%u)", groupName(group), group, fieldName(field), field);
  return false;
}

// Returns a string constant that is never null and must not be freed, so it can go straight into a
// %s.
const char* DriverIO::groupName(uint32_t group) {
  if (group < sizeof(kGroupNames) / sizeof(kGroupNames[0])) return kGroupNames[group];
  return "Unknown Group";
}

// AllFields is tested first because it marks a whole-group request and is no field of the table.
// The linear search is acceptable as only SetData's failure path here uses it.
const char* DriverIO::fieldName(uint32_t field) {
  if (field == IsmRequest::AllFields) return "All Fields";
  for (const NamedId& entry : kFieldNames) {
    if (entry.id == field) return entry.name;
  }
  return "Unknown Field";
}
