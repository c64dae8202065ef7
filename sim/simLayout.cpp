/*
 * Describes each record the simulated driver exchanges as a table of fields, giving a byte offset,
 * a width and a write permission for each one. A second table binds every field table to its group
 * number, record length and whole-record write permission. Callers look up a group by number with
 * findGroup, then pass the result to findField to get one field's row. Everything here is constant
 * data, so lookups change nothing and the pointers they return stay valid for the life of the
 * program.
 */
#include "sim/simLayout.h"

#include <cstddef>

namespace sim {
namespace {

// Values for the writable column of the field rows. The bool after it is the outside flag.
constexpr bool RO = false;
constexpr bool RW = true;

// Fields are packed, so each offset is the previous offset plus its width: 12 + 16 puts
// VerDescription at 28. Widening a field means moving every later offset by hand.
const FieldDef kVersionFields[] = {
    {F::VerLen, 0, 4, RO, false},        {F::VerVendor, 4, 8, RO, false},   {F::VerProduct, 12, 16, RO, false},
    {F::VerDescription, 28, 32, RO, false}, {F::VerRevision, 60, 4, RO, false},
};

const FieldDef kConfigFields[] = {
    {F::CfgLen, 0, 4, RO, false},           {F::CfgNumVolumes, 4, 4, RO, false},
    {F::CfgNumDisks, 8, 4, RO, false},      {F::CfgConfirm, 12, 4, RW, false},
    {F::CfgErrNum, 16, 4, RW, false},       {F::CfgErrMsg, 20, 128, RO, false},
    {F::CfgDiskSerial, 148, 16, RW, false}, {F::CfgSelectDisk, 164, 4, RW, false},
    {F::CfgFeatures, 168, 4, RO, false},    {F::CfgTrigger, 172, 4, RW, false},
    {F::CfgNumArrays, 176, 4, RO, false},   {F::CfgSelectArray, 180, 4, RW, false},
    {F::CfgReadyForShutdown, 184, 4, RO, false}, {F::CfgVolInProg, 188, 4, RO, false},
    {F::CfgDiskInProg, 192, 4, RO, false},  {F::CfgReadOffline, 196, 4, RW, false},
};

const FieldDef kVolumeFields[] = {
    {F::VolLen, 0, 4, RO, false},           {F::VolSerial, 4, 16, RO, false},
    {F::VolTid, 20, 4, RO, false},          {F::VolRaidLevel, 24, 4, RO, false},
    {F::VolBytesPerBlock, 28, 4, RO, false}, {F::VolTotalBlocks, 32, 4, RO, false},
    {F::VolBlocksPerStrip, 36, 4, RO, false}, {F::VolNumMembers, 40, 4, RO, false},
    {F::VolSummary, 44, 32, RO, false},     {F::VolMapState, 76, 4, RO, false},
    {F::VolNumDomains, 80, 4, RO, false},   {F::VolVolState, 84, 4, RO, false},
    {F::VolAction, 88, 4, RW, false},       {F::VolCfgStatus, 92, 4, RO, false},
    {F::VolArrayIndex, 96, 4, RO, false},   {F::VolState, 100, 4, RO, false},
    {F::VolSecondState, 104, 4, RO, false}, {F::VolOptionBits, 108, 4, RO, false},
    {F::VolWord112, 112, 4, RO, false},
};

// Packing leaves the 8-byte counts at 20 and 28, which are not multiples of 8, so read them
// bytewise, as rd64 does, not through a cast pointer.
const FieldDef kDiskFields[] = {
    {F::DiskLen, 0, 4, RO, false},            {F::DiskSerial, 4, 16, RO, false},
    {F::DiskTotalBlocks, 20, 8, RO, false},   {F::DiskFreeBlocks, 28, 8, RO, false},
    {F::DiskSummary, 36, 8, RO, false},       {F::DiskCheckbox, 44, 4, RW, false},
    {F::DiskState, 48, 4, RO, false},         {F::DiskBusId, 52, 4, RO, false},
    {F::DiskTgtId, 56, 4, RO, false},         {F::DiskLunId, 60, 4, RO, false},
    {F::DiskAction, 64, 4, RW, false},        {F::DiskSmartEvent, 68, 4, RO, false},
    {F::DiskVendor, 72, 8, RO, false},        {F::DiskProduct, 80, 16, RO, false},
    {F::DiskDescription, 96, 16, RO, false},  {F::DiskRevision, 112, 4, RO, false},
    {F::DiskWriteCache, 116, 4, RW, false},   {F::DiskCfgStatus, 120, 4, RO, false},
    {F::DiskNumPartitions, 124, 4, RO, false}, {F::DiskFlagWord, 128, 4, RO, false},
    {F::DiskClaimResult, 132, 4, RO, false},  {F::DiskHomePort, 136, 4, RO, false},
    {F::DiskArrayIndex, 140, 4, RO, false},   {F::DiskUsage, 144, 4, RO, false},
    {F::DiskReserved, 148, 1024, RO, false},
};

// Everything but the length word is writable, which suits the one group that accepts a
// whole-record write.
const FieldDef kNewVolumeFields[] = {
    {F::NewLen, 0, 4, RO, false},        {F::NewSerial, 4, 16, RW, false},    {F::NewDataMb, 20, 4, RW, false},
    {F::NewStrip, 24, 4, RW, false},     {F::NewRaidLevel, 28, 4, RW, false}, {F::NewNumMembers, 32, 4, RW, false},
    {F::NewNumDomains, 36, 4, RW, false}, {F::NewOptionWord, 40, 4, RW, false},
};

const FieldDef kArrayFields[] = {
    {F::ArrLen, 0, 4, RO, false},         {F::ArrAction, 4, 4, RW, false},    {F::ArrNumMembers, 8, 4, RO, false},
    {F::ArrNumVolumes, 12, 4, RO, false}, {F::ArrField165, 16, 4, RO, false}, {F::ArrState, 20, 4, RO, false},
    {F::ArrField167, 24, 4, RO, false},   {F::ArrCheckbox, 28, 4, RW, false}, {F::ArrFlag, 32, 4, RW, false},
};

const FieldDef kArrayDiskFields[] = {
    {F::AdLen, 0, 4, RO, false},
    {F::AdSerial, 4, 16, RO, false},
};

// The Lo and Hi words are not adjacent: ArStartLo is at 20 and ArStartHi at 28. An 8-byte read at
// 20 would take ArCountLo as its upper half.
const FieldDef kArrayRdevFields[] = {
    {F::ArLen, 0, 4, RO, false},     {F::ArSerial, 4, 16, RO, false},  {F::ArStartLo, 20, 4, RO, false},
    {F::ArCountLo, 24, 4, RO, false}, {F::ArStartHi, 28, 4, RO, false}, {F::ArCountHi, 32, 4, RO, false},
};

const FieldDef kDeviceInfoFields[] = {
    {F::DiLen, 0, 4, RO, false},
    {F::DiBlockSize, 4, 4, RO, false},
    {F::DiCapacity, 8, 8, RO, false},
    {F::DiState, 16, 4, RO, false},
};

// RcOptionWord shares offset 0 with RcLen but lies outside the record, so test the outside flag
// before using the offset, or a write would land on the length word.
const FieldDef kRdevCfgFields[] = {
    {F::RcLen, 0, 4, RO, false},           {F::RcSerial, 4, 16, RW, false},
    {F::RcTid, 20, 4, RO, false},          {F::RcAction, 24, 4, RW, false},
    {F::RcSummaryText, 28, 100, RO, false}, {F::RcMapState, 128, 4, RO, false},
    {F::RcMigrState, 132, 4, RO, false},   {F::RcMigrType, 136, 4, RO, false},
    {F::RcMigrPercent, 140, 4, RO, false}, {F::RcMigrPriority, 144, 4, RW, false},
    {F::RcTotBlocks, 148, 8, RO, false},   {F::RcField428, 156, 4, RO, false},
    {F::RcOptionWord, 0, 4, RW, true},
};

// Taking the array by reference lets the compiler deduce N, so the field count follows the table
// when rows are added. The length is not derived and must be kept in step by hand.
template <std::size_t N>
constexpr GroupDef group(uint32_t id, uint32_t length, const FieldDef (&fields)[N], bool wholeWritable) {
  return GroupDef{id, length, fields, static_cast<uint32_t>(N), wholeWritable};
}

// Lengths cover the packed fields: the last Disk field starts at 148 and is 1024 wide, giving
// 1172. RdevCfg's 160 leaves out its outside field.
const GroupDef kGroups[] = {
    group(Group::Version, 64, kVersionFields, false),
    group(Group::Config, 208, kConfigFields, false),
    group(Group::Volume, 116, kVolumeFields, false),
    group(Group::Disk, 1172, kDiskFields, false),
    group(Group::NewVolume, 44, kNewVolumeFields, true),
    group(Group::Array, 36, kArrayFields, false),
    group(Group::ArrayDisk, 20, kArrayDiskFields, false),
    group(Group::ArrayRdev, 36, kArrayRdevFields, false),
    group(Group::DeviceInfo, 20, kDeviceInfoFields, false),
    group(Group::RdevCfg, 160, kRdevCfgFields, false),
};

}  // namespace

// Matches on the id, not the position, because group numbers have gaps: 10 sits at index 8.
const GroupDef* findGroup(uint32_t id) {
  for (const GroupDef& g : kGroups)
    if (g.id == id) return &g;
  return nullptr;
}

// Searches only the given group, so a field number from another group yields null: 65 belongs to
// Volume and is not found in Config. Ism::AllFields matches no row either, so a whole-record
// request has to be recognised before this call.
const FieldDef* findField(const GroupDef& group, uint32_t id) {
  for (uint32_t i = 0; i < group.fieldCount; ++i)
    if (group.fields[i].id == id) return &group.fields[i];
  return nullptr;
}

}  // namespace sim
