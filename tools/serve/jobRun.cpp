#include "jobRun.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../alerts/actionLog.h"
#include "../commands.h"
#include "../monitor.h"
#include "../progressRate.h"
#include "../records.h"
#include "../replacement.h"
#include "guard.h"
#include "model.h"

namespace web {

using con::Console;

namespace {

namespace D = QuorRecord::Device;
namespace R = QuorRecord::VolumeChange;
using Json = out::Json;
using QuorRecord::readU32;
using QuorRecord::writeU32;

// The volume a create or rename left with that name (0 when none).
uint32_t volumeNamed(Console& c, const std::string& name) {
  std::vector<uint32_t> handles;
  c.enumerate(handles);
  for (uint32_t h : handles) {
    std::vector<uint8_t> r;
    if (c.readDevice(h, r) == Quor::Success && readU32(r.data(), D::objectKind) == QuorKind::Volume && rec::objectName(r.data()) == name)
      return h;
  }
  return 0;
}

bool migrating(Console& c, uint32_t handle) {
  std::vector<uint8_t> r;
  if (c.readDevice(handle, r) != Quor::Success) return false;
  uint32_t status = readU32(r.data(), D::volumeStatus);
  return status == 16 || status == 8 || readU32(r.data(), D::cfgMigrState) == QuorRecord::CfgState::Migr1;
}

// A disk named in a request: its handle number or any name the console accepts.
uint32_t resolveDisk(Console& c, const Json& ref, uint32_t& handle, std::string& error) {
  std::string text = ref.is_number_unsigned() ? std::to_string(ref.get<uint32_t>()) : ref.get<std::string>();
  return c.resolve(text, QuorKind::RaidDisk | QuorKind::Disk, handle, error);
}

// The objects as they stand, to tell afterwards what a failed change left changed.
mon::Snapshot picture(Console& c) { return mon::read(c); }

// A change the library refused: its code and reason, and, as the console says them, what it left
// changed and the commands that undo it.
void failChange(Console& c, Job& job, uint32_t code, const std::string& what, const mon::Snapshot& before) {
  std::string reason = rec::resultSentence(code);
  fail(job, code, what + " failed" + (reason.empty() ? "" : ": " + reason));
  cmd::LeftChanged left = cmd::leftChanged(before, picture(c));
  job.leftChanged = left.changed;
  job.undo = left.undo;
}

Json objectState(Console& c, uint32_t handle) {
  std::vector<uint8_t> r;
  if (c.readDevice(handle, r) != Quor::Success) return nullptr;
  return rec::deviceJson(r.data(), c.recordContext(), false);
}

// After a create or modify: follow the migration it started, or end now.
void afterChange(Console& c, Job& job, const std::string& name, const std::string& done) {
  uint32_t h = volumeNamed(c, name);
  job.object = h != 0 ? objectState(c, h) : Json(nullptr);
  if (h != 0) job.target = {{"handle", h}, {"name", name}};
  if (h != 0 && migrating(c, h)) {
    job.follow = h;
    job.percent = 0;
    job.message = "migrating";
  } else {
    succeed(job, done);
  }
}

struct ActionCode {
  const char* name;
  uint32_t code;
};
const ActionCode kActionCodes[] = {{"claim", QuorAction::DiskClaim},
                                   {"pass-through", QuorAction::DiskPassThrough},
                                   {"spare", QuorAction::DiskSpare},
                                   {"use-disk", QuorAction::VolumeAddDisk}};

uint32_t actionCode(const std::string& action) {
  uint32_t code = 0;
  for (const ActionCode& a : kActionCodes)
    if (action == a.name) code = a.code;
  return code;
}

// A create or modify as asked, a modify's gaps filled from the volume as it stands.
struct Change {
  std::vector<uint32_t> disks;
  uint32_t first = 0;  // a create's starting disk (0 for none), or the volume modified
  std::string name;
  int level = 0;
  uint32_t strip = 0, sizeMb = 0;
  bool check = false;
};

// Success, or the code with the message saying what could not be found or read.
uint32_t readChange(Console& c, const Job& job, bool create, Change& change, std::string& error) {
  const Json& q = job.request;
  for (const Json& d : q.value(create ? "disks" : "add", Json::array())) {
    uint32_t h = 0;
    if (uint32_t r = resolveDisk(c, d, h, error)) return r;
    change.disks.push_back(h);
  }
  if (create && q.contains("from") && !q["from"].is_null())
    if (uint32_t r = resolveDisk(c, q["from"], change.first, error)) return r;
  std::vector<uint8_t> old;
  if (!create) {
    change.first = job.target["handle"].get<uint32_t>();
    if (uint32_t r = c.readDevice(change.first, old)) {
      error = "cannot read the volume";
      return r;
    }
  }
  change.name = q.value("name", create ? std::string() : rec::objectName(old.data()));
  change.level = q.contains("level") ? rec::levelBitOf(q["level"].get<std::string>())
                                : static_cast<int>(readU32(old.data(), D::raidLevelCode));
  // A modify that keeps the level keeps the strip unless it names one.
  change.strip = q.value("strip_kb", 0u);
  if (!create && change.strip == 0 && static_cast<uint32_t>(change.level) == readU32(old.data(), D::raidLevelCode))
    change.strip = readU32(old.data(), D::stripSizeKb);
  // Checked when the job was queued.
  if (create) createSizeMb(q, change.sizeMb);
  change.check = q.value("check", false);
  return Quor::Success;
}

// The record points at the change's disk list, so the change outlives the library call.
std::vector<uint8_t> changeRecord(const Change& change, bool create) {
  // The name was checked to be at most 16 characters when the job was queued.
  std::vector<uint8_t> record = rec::volumeChangeRecord(change.first, change.disks, change.name, change.strip, static_cast<uint32_t>(change.level));
  if (create) writeU32(record.data(), R::sizeMb, change.sizeMb);
  uint32_t checks = QuorRecord::ValidateBit::Name | QuorRecord::ValidateBit::Configuration | QuorRecord::ValidateBit::SyncStatus;
  if (change.name.empty()) checks &= ~QuorRecord::ValidateBit::Name;
  writeU32(record.data(), R::validationMask, change.check ? checks : 0);
  return record;
}

void runSim(Job& job, con::SimControl sim) {
  int rc = sim != nullptr ? sim(job.request["command"].get<std::string>().c_str()) : -1;
  if (rc == 0) return succeed(job, "sent");
  job.state = JobState::Failed;
  job.message = "the simulator refused the command (" + std::to_string(rc) + ")";
}

void runChange(Console& c, Job& job) {
  bool create = job.kind == JobKind::Create;
  Change change;
  std::string error;
  if (uint32_t r = readChange(c, job, create, change, error)) return fail(job, r, error);
  std::vector<uint8_t> record = changeRecord(change, create);
  mon::Snapshot before = picture(c);
  uint32_t result = c.quor().applyAction(create ? nullptr : con::handleValue(change.first),
                                         create ? QuorAction::VolumeCreate : QuorAction::VolumeModify, record.data());
  // The library writes back the strip and size it settled on.
  job.corrections = {{"strip_bytes", uint64_t(readU32(record.data(), R::stripSizeKb)) * 1024}};
  if (create) job.corrections["size_bytes"] = uint64_t(readU32(record.data(), R::sizeMb)) * out::kMiB;
  std::string what = (change.check ? "checking " : create ? "creating " : "changing ") + (change.name.empty() ? std::string("the volume") : change.name);
  alert::recordAction(what + " (web console)", result);
  if (result != Quor::Success) return failChange(c, job, result, what, before);
  if (change.check) {
    job.checked = true;
    return succeed(job, "check passed: nothing was created or changed");
  }
  afterChange(c, job, change.name, create ? "created" : "changed");
}

void runDelete(Console& c, Job& job, uint32_t handle, const std::string& name) {
  // The name may have changed since the request was accepted: the confirmation is checked
  // again against the name the library gives now.
  if (!confirmationMatches(job.request.value("confirm", std::string()), name)) {
    job.state = JobState::Failed;
    job.message = "not confirmed: the volume is now named " + name;
    return;
  }
  mon::Snapshot before = picture(c);
  uint32_t result = c.quor().applyAction(con::handleValue(handle), QuorAction::VolumeDelete, nullptr);
  alert::recordAction("deleting " + name + " (web console)", result);
  if (result != Quor::Success) return failChange(c, job, result, "deleting " + name, before);
  succeed(job, "deleted " + name);
}

void runAction(Console& c, Job& job, uint32_t handle, const std::string& name) {
  std::string action = job.request["action"].get<std::string>();
  void* argument = nullptr;
  if (action == "use-disk") {
    uint32_t disk = 0;
    std::string error;
    if (uint32_t res = resolveDisk(c, job.request["disk"], disk, error)) return fail(job, res, error);
    argument = con::handleValue(disk);
  }
  mon::Snapshot before = picture(c);
  uint32_t result = c.quor().applyAction(con::handleValue(handle), actionCode(action), argument);
  alert::recordAction(action + " on " + name + " (web console)", result);
  if (result != Quor::Success) return failChange(c, job, result, action + " on " + name, before);
  job.object = objectState(c, handle);
  succeed(job, action + " done");
}

// As replace --with DISK --yes does it, judged again on the objects as they are now (what the page
// saw may be old): the refusals, the typed name when the disk's data is lost, then the disk for
// the volume. The hub follows the rebuild the driver then runs.
void runReplace(Console& c, Job& job, uint32_t handle) {
  mon::Snapshot now = picture(c);
  const mon::Object* v = now.find(handle);
  if (v == nullptr || v->kind != QuorKind::Volume) return fail(job, Quor::VolumeNotFound, "the volume is gone");
  repl::Target t;
  repl::Refusal refused = repl::checkTarget(now, *v, t);
  if (refused.code != Quor::Success) return fail(job, refused.code, refused.message);
  uint32_t disk = 0;
  std::string error;
  if (uint32_t r = resolveDisk(c, job.request["disk"], disk, error)) return fail(job, r, error);
  std::vector<repl::Candidate> list = repl::candidates(false, now, t);
  const repl::Candidate* chosen = nullptr;
  for (const repl::Candidate& k : list)
    if (k.disk->handle == disk) chosen = &k;
  if (chosen == nullptr) return fail(job, Quor::BadDiskSelection, "that is no disk");
  refused = repl::refusalOf(t, *chosen);
  if (refused.code != Quor::Success) return fail(job, refused.code, refused.message);
  if (!chosen->spare && !confirmationMatches(job.request.value("confirm", std::string()), v->name)) {
    job.state = JobState::Failed;
    job.message = "not confirmed: the data on " + chosen->disk->name + " is lost, and the confirmation is not the volume's name (" + v->name + ")";
    return;
  }
  std::string what = "replace " + t.missingName + " in " + v->name + " with " + chosen->disk->name;
  uint32_t result = c.quor().applyAction(con::handleValue(handle), QuorAction::VolumeAddDisk, con::handleValue(chosen->disk->handle));
  if (result != Quor::Success) {
    alert::recordAction(what + " (web console)", result);
    return failChange(c, job, result, what, now);
  }
  job.object = objectState(c, handle);
  job.target = {{"handle", handle}, {"name", v->name}};
  job.replaced = {{"missing", t.missingName}, {"with", chosen->disk->name}};
  job.follow = handle;
  job.followSince = Job::Clock::now();
  job.percent = 0;
  job.message = "rebuilding";
}


}  // namespace

void recordReplacement(const Job& job) {
  if (job.replaced.is_null()) return;
  double seconds = std::chrono::duration<double>(Job::Clock::now() - job.followSince).count();
  std::string volume = job.target["name"].get<std::string>(), missing = job.replaced["missing"].get<std::string>(),
              with = job.replaced["with"].get<std::string>();
  if (job.state == JobState::Done)
    alert::recordAction("replace in " + volume + ": " + missing + " -> " + with + ", rebuilt in " + rate::durationText(seconds) + " (web console)",
                        Quor::Success);
  else
    alert::recordAction("replace " + missing + " in " + volume + " with " + with + ", rebuild stopped after " + rate::durationText(seconds) +
                            " (web console)",
                        Quor::Failure);
}

void execute(Console& c, Job& job, con::SimControl sim) {
  if (job.kind == JobKind::Sim) return runSim(job, sim);
  if (job.kind == JobKind::Create || job.kind == JobKind::Modify) return runChange(c, job);
  uint32_t handle = job.target["handle"].get<uint32_t>();
  std::vector<uint8_t> r;
  if (uint32_t read = c.readDevice(handle, r)) return fail(job, read, "cannot read the object");
  if (job.kind == JobKind::Delete) return runDelete(c, job, handle, rec::objectName(r.data()));
  if (job.kind == JobKind::Replace) return runReplace(c, job, handle);
  runAction(c, job, handle, rec::objectName(r.data()));
}

}  // namespace web
