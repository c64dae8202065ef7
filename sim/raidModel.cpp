// The RAID side of the driver: the register model of groups and fields and the version requests;
// the triggers, rules and rows live in raidTriggers.cpp, raidRules.cpp and raidRows.cpp.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "sim/raidParts.h"

namespace sim {
namespace raid {

// ---- Writes -----------------------------------------------------------------------------------

bool renameVolume(RaidState& r, Volume& v, const std::string& name) {
  if (name.empty()) return false;
  int other = volumeByName(r, name);
  // A volume may be written its own present name again; the name is refused only when a different
  // volume holds it.
  if (other >= 0 && &r.volumes[static_cast<size_t>(other)] != &v) return false;
  v.name = name;
  return true;
}

namespace {

// The configuration row's writable words; false for a field of another row.
bool writeConfigField(State& s, const GroupDef& g, const FieldDef& f, const uint8_t* data, uint32_t value) {
  RaidState& r = s.raid;
  switch (f.id) {
    case F::CfgConfirm:
      r.confirm = value;
      return true;
    case F::CfgErrNum:
      r.errNum = value;
      // Writing 0 clears the error text along with the number; any other value leaves the text as
      // it was.
      if (value == 0) r.errMsg.clear();
      return true;
    case F::CfgDiskSerial:
      // The copy below takes sizeof r.diskSerial bytes whatever the field's width says, so the two
      // have to agree.
      requireWidth(g, f, sizeof r.diskSerial);
      std::memcpy(r.diskSerial, data, sizeof r.diskSerial);
      r.sourceArmed = true;
      return true;
    case F::CfgSelectDisk:
      r.selectDisk = value;
      // The number is stored even when it selects nothing. With 3 disks, 2 arms the source and
      // copies the third disk's serial; 3 or kNone disarms it and leaves the old serial bytes in
      // place.
      r.sourceArmed = value != kNone && value < r.disks.size();
      if (r.sourceArmed) wrText(r.diskSerial, 0, sizeof r.diskSerial, r.disks[value].serial);
      return true;
    case F::CfgTrigger:
      startTrigger(s, value);
      return true;
    case F::CfgSelectArray:
      r.selectArray = value;
      return true;
    case F::CfgReadOffline:
      r.readOffline = value;
      return true;
    default:
      return false;
  }
}

// The word of row i0 that a field stores as it is written, or null for a field that does more.
uint32_t* plainRowWord(RaidState& r, uint32_t field, uint32_t i0) {
  // i0 indexes the vectors unchecked here: writeField has already had rowExists confirm the row
  // for the field's group.
  switch (field) {
    case F::VolAction:
      return &r.volumes[i0].action;
    case F::DiskCheckbox:
      return &r.disks[i0].checkbox;
    case F::DiskAction:
      return &r.disks[i0].action;
    case F::DiskWriteCache:
      return &r.disks[i0].writeCache;
    case F::ArrAction:
      return &r.arrays[i0].action;
    case F::ArrCheckbox:
      return &r.arrays[i0].checkbox;
    case F::RcAction:
      return &r.volumes[i0].cfgAction;
    case F::RcMigrPriority:
      return &r.volumes[i0].priority;
    case F::RcOptionWord:
      return &r.volumes[i0].optionWord434;
    default:
      return nullptr;
  }
}

}  // namespace

bool writeField(State& s, const GroupDef& g, const FieldDef& f, uint32_t i0, uint32_t i1, const uint8_t* data) {
  RaidState& r = s.raid;
  if (!rowExists(s, g, i0, i1)) return false;
  // A field narrower than 4 bytes must not be read as a word, so its value is 0; text fields work
  // from data instead.
  uint32_t value = f.width >= 4 ? rd32(data, 0) : 0;
  if (writeConfigField(s, g, f, data, value)) return true;
  if (uint32_t* word = plainRowWord(r, f.id, i0)) {
    *word = value;
    return true;
  }
  // The written flag waits in pendingFlag while encodeArray shows arr.flag, so reading the field
  // back does not return the value just written by this step.
  if (f.id == F::ArrFlag) {
    r.arrays[i0].pendingFlag = value;
    return true;
  }
  if (f.id == F::RcSerial) return renameVolume(r, r.volumes[i0], rdText(data, 0, f.width));
  // Fields of the creation record are kept as raw bytes at their place in the row; encodeNewVolume
  // later hands them back, except the length word.
  if (g.id == Group::NewVolume) {
    RowWriter(g, r.newVolume, sizeof r.newVolume).bytes(f.id, data, f.width);
    return true;
  }
  return false;
}

bool readField(State& s, const GroupDef& g, const FieldDef& f, uint32_t i0, uint32_t i1, uint8_t* data) {
  // An outside field has no bytes in the encoded row, so it is answered here. RcOptionWord has a
  // stored value; other such fields read as 0 once the row is known to exist.
  if (f.outside) {
    if (!rowExists(s, g, i0, i1)) return false;
    requireWidth(g, f, 4);
    wr32(data, 0, f.id == F::RcOptionWord ? s.raid.volumes[i0].optionWord434 : 0);
    return true;
  }
  // Encoding the whole row and cutting the field out keeps a single-field read in agreement with a
  // read of the full record.
  Bytes row;
  if (!encodeRow(s, g, i0, i1, row)) return false;
  std::memcpy(data, row.data() + f.offset, f.width);
  return true;
}

}  // namespace raid

using namespace raid;

bool handleIsm(State& s, uint8_t* b, uint32_t size) {
  if (size < Ism::HeaderSize || rd32(b, Ism::headerLength) != Ism::HeaderSize) return false;
  uint32_t offset = rd32(b, Ism::dataOffset), length = rd32(b, Ism::dataLength);
  if (offset < Ism::HeaderSize || offset > size || length > size - offset) return false;
  uint32_t isWrite = rd32(b, Ism::isWrite);
  if (isWrite > 1 || rd32(b, Ism::index2) || rd32(b, Ism::index3)) return false;
  const GroupDef* g = findGroup(rd32(b, Ism::groupId));
  if (!g) return false;
  uint32_t i0 = rd32(b, Ism::index0), i1 = rd32(b, Ism::index1);
  uint32_t fieldId = rd32(b, Ism::fieldId);
  uint8_t* data = b + offset;

  if (fieldId == Ism::AllFields) {
    if (isWrite) {
      if (!g->wholeWritable || length < g->length || !rowExists(s, *g, i0, i1)) return false;
      for (uint32_t k = 0; k < g->fieldCount; ++k) {
        const FieldDef& f = g->fields[k];
        if (f.writable && !f.outside) writeField(s, *g, f, i0, i1, data + f.offset);
      }
      return true;
    }
    if (length < 4) return false;
    if (g->id == Group::Config) configRead(s);
    Bytes row;
    if (!encodeRow(s, *g, i0, i1, row)) return false;
    std::memcpy(data, row.data(), std::min<uint32_t>(length, g->length));
    return true;
  }

  const FieldDef* f = findField(*g, fieldId);
  if (!f || length != f->width || (f->id % 32) < 1) return false;
  if (isWrite) return f->writable && writeField(s, *g, *f, i0, i1, data);
  if (g->id == Group::Config && (f->id == F::CfgVolInProg || f->id == F::CfgDiskInProg || f->id == F::CfgReadyForShutdown))
    configRead(s);
  return readField(s, *g, *f, i0, i1, data);
}

bool handleVersion(State& s, uint8_t* b, uint32_t size) {
  if (size < VerReq::MinSize) return false;
  uint32_t type = rd32(b, VerReq::requestType);
  if ((type != 1 && type != 2) || rd32(b, VerReq::recordLength) < VerRec::Size) return false;
  const VersionAnswer& v = s.raid.versions[type - 1];
  uint8_t rec[VerRec::Size] = {};
  std::memcpy(rec + VerRec::signature, "$VER", 4);
  rec[VerRec::recVersion0] = v.recVersion0;
  rec[VerRec::recVersion1] = v.recVersion1;
  for (size_t i = 0; i < 4; ++i) wr16(rec, VerRec::numbers + 2 * i, v.numbers[i]);  // major first
  rec[VerRec::length] = VerRec::Size;
  wr16(rec, VerRec::levelMask, v.levelMask);
  wr16(rec, VerRec::stripMask, v.stripMask);
  wr16(rec, VerRec::maxMembers, v.maxMembers);
  wr16(rec, VerRec::secondLimit, v.secondLimit);
  rec[VerRec::volumesPerArray] = v.volumesPerArray;
  rec[VerRec::thirdLimit] = v.thirdLimit;

  RequestInfo info;
  info.code = Ioctl::IsmVersion;
  info.type = type;
  // The fault is matched after the regular record is built, and each mode then alters that record
  // or refuses the request.
  const Fault* f = matchFault(s, FaultKind::Version, info);
  uint32_t length = VerRec::Size;
  if (f && f->mode == VersionMode::Missing) return false;
  if (f && f->mode == VersionMode::NoData) {
    rec[VerRec::recVersion0] = 1;
    rec[VerRec::recVersion1] = 0xFF;
  }
  // The signature goes before the checksum is computed, so the record still sums correctly and
  // only its signature is wrong.
  if (f && f->mode == VersionMode::Unsigned) std::memset(rec, 0, 4);
  if (f && f->mode == VersionMode::Short) {
    length = std::min<uint32_t>(f->length, VerRec::Size);
    std::memset(rec + length, 0, VerRec::Size - length);
    rec[VerRec::length] = static_cast<uint8_t>(length);
  }
  // The checksum byte counts as 0 while summing, then gets the negated sum, so the record's bytes
  // add up to 0 modulo 256. A sum of 0xF0 gives 0x10. A shortened record that ends before this
  // byte gets no checksum.
  rec[VerRec::checksum] = 0;
  uint8_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + rec[i]);
  if (length > VerRec::checksum) rec[VerRec::checksum] = static_cast<uint8_t>(-sum);
  if (f && f->mode == VersionMode::BadChecksum) rec[VerRec::checksum] = static_cast<uint8_t>(rec[VerRec::checksum] + 1);
  // The full size is copied even for a shortened record, whose tail is zeros by now.
  std::memcpy(b + VerReq::record, rec, VerRec::Size);
  if (size > VerReq::record + VerRec::Size) b[VerReq::record + VerRec::Size] = 0;
  return true;
}

void advanceMigrations(State& s, uint32_t seconds) {
  for (Volume& v : s.raid.volumes) advanceByTime(s, v, uint64_t(seconds) * 1000);
}

void advanceMigrationsByTime(State& s, uint64_t elapsedMs) {
  for (Volume& v : s.raid.volumes) advanceByTime(s, v, elapsedMs);
}

void advanceMigrationsBy(State& s, uint64_t progress) {
  for (Volume& v : s.raid.volumes) advanceBy(s, v, progress);
}

void migrationsByClock(State& s, uint64_t nowMs) {
  for (Volume& v : s.raid.volumes) advanceByClock(s, v, nowMs);
}

void restartMigrationClocks(State& s) {
  for (Volume& v : s.raid.volumes) v.migration.sinceMs = 0;
}

void devicesChanged(State& s) {
  // The disks are brought up to date first, so that startRebuilds works on the new set. Clearing
  // the pending creation and migration keeps a plan parsed for the old disks from being carried
  // out on the new ones.
  syncRaidDisks(s);
  s.raid.pendingCreate = {};
  s.raid.pendingMigrate = {};
  startRebuilds(s);
}

}  // namespace sim
