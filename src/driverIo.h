// DriverIO: the only door to the RAID driver's register model of numbered groups and fields. Each
// operation is one IOCTL_ISM_DATA request: a 52-byte header followed by the data, answered in place.
// No state; every call builds its own request.
#pragma once

#include <cstdint>

// IsmRequest header offsets (all u32).
namespace IsmRequest {
constexpr uint32_t headerLength = 0;
constexpr uint32_t groupId = 4;
constexpr uint32_t index0 = 8;
constexpr uint32_t index1 = 12;
constexpr uint32_t index2 = 16;
constexpr uint32_t index3 = 20;
constexpr uint32_t reserved24 = 24;
constexpr uint32_t reserved28 = 28;
constexpr uint32_t fieldId = 32;
constexpr uint32_t isWrite = 36;
constexpr uint32_t dataOffset = 40;
constexpr uint32_t dataLength = 44;
constexpr uint32_t reserved48 = 48;
constexpr uint32_t HeaderSize = 52;
constexpr uint32_t AllFields = 0xFFFFFFFFu;
}  // namespace IsmRequest

// Group numbers.
enum IsmGroup : uint32_t {
  RISM_VERSION_GROUP_NO = 0,
  RISM_CFG_GROUP_NO = 1,
  RISM_VOLUME_TABLE_GROUP_NO = 2,
  RISM_DISK_TABLE_GROUP_NO = 3,
  RISM_NEW_VOLUME_GROUP_NO = 4,
  RISM_ARRAY_TABLE_GROUP_NO = 5,
  RISM_ARRAY_DISK_TABLE_GROUP_NO = 6,
  RISM_ARRAY_RDEV_TABLE_GROUP_NO = 7,
  DISK_PARTITION_TABLE_GROUP_NO = 8,
  RDEV_IDENTITY_GROUP_NO = 9,
  RDEV_DEVICE_INFO_GROUP_NO = 10,
  RDEV_OPERATIONAL_CONTROL_GROUP_NO = 11,
  RDEV_ERROR_LOG_TABLE_GROUP_NO = 12,
  RDEV_CFG_GROUP_NO = 13,
  RDEV_RVOL_TABLE_GROUP_NO = 14,
  RDEV_RMAP_TABLE_GROUP_NO = 15,
  RDEV_MEM_DISK_TABLE_GROUP_NO = 16,
};

// The single fields the library reads or writes one at a time.
enum IsmField : uint32_t {
  RISM_CFG_ERR_NUM = 37,
  RISM_CFG_DISK_SERIAL = 39,
  RISM_CFG_SELECT_DISK = 40,
  RISM_CFG_TRIGGER = 42,
  RISM_CFG_SELECT_ARRAY = 44,
  RISM_VOLUME_ACTION = 77,
  RISM_DISK_CHECKBOX = 102,
  RISM_DISK_ACTION = 107,
  RISM_NEW_VOLUME_DATA_MB = 131,
  RISM_ARRAY_CHECKBOX = 168,
  ARRAY_FLAG_FIELD = 169,  // no driver name
  RDEV_CFG_SERIAL = 418,
  RDEV_CFG_SUMMARY_MIGR_PERCENT = 425,
  VOLUME_OPTION_FIELD = 434,  // no driver name
};

class DriverIO {
 public:
  DriverIO() = default;

  // Reads one field into data. *bytesReturned is the transport's count for the whole request.
  bool GetField(void* data, uint32_t group, uint32_t field, uint32_t index0, uint32_t index1, uint32_t index2,
                uint32_t index3, uint32_t length, uint32_t* bytesReturned);
  // Writes one field; data then holds what the driver left in the request.
  bool SetField(void* data, uint32_t group, uint32_t field, uint32_t index0, uint32_t index1, uint32_t index2,
                uint32_t index3, uint32_t length);
  // Writes a whole group record (field id 0xFFFFFFFF).
  bool SetField(void* data, uint32_t group, uint32_t index0, uint32_t index1, uint32_t index2, uint32_t index3,
                uint32_t length);
  // Reads a whole group record (field id 0xFFFFFFFF).
  bool GetGroup(void* data, uint32_t group, uint32_t index0, uint32_t index1, uint32_t index2, uint32_t index3,
                uint32_t length, uint32_t* bytesReturned);

  // Sends a read request (header and data) and copies the answer back into it.
  bool GetData(uint8_t* request, uint32_t requestLength, uint32_t* bytesReturned);
  // Sends a write request; empties the response cache and signals the clear event.
  bool SetData(uint8_t* request, uint32_t requestLength);

  static const char* groupName(uint32_t group);
  static const char* fieldName(uint32_t field);

 private:
  // A read of one field or a whole group; `failure` is the record logged when the driver fails it.
  bool read(void* data, uint32_t group, uint32_t field, uint32_t index0, uint32_t index1, uint32_t index2,
            uint32_t index3, uint32_t length, uint32_t* bytesReturned, const char* failure);
};
