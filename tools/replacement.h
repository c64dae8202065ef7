// A volume's missing member and the disks that may take its place: which member is gone, what
// size its successor needs, which disks qualify (best first) and why the others do not. The
// console's replace, show, check and the monitor's alerts judge alike, from one snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "monitor.h"
#include "quor.h"

namespace repl {

// What the replacement is about: the volume, its array, the member that is gone and the size a
// disk needs to take its place.
struct Target {
  const mon::Object* volume = nullptr;
  const mon::Object* missing = nullptr;  // the member's own record, when the library still has it
  std::string missingName;
  uint64_t need = 0;
};

// A disk that may take the member's place, or why it may not.
struct Candidate {
  const mon::Object* disk = nullptr;
  uint64_t bytes = 0;
  bool spare = false;  // nothing is lost; otherwise a pass-through disk's data is
  std::string refusal;
  out::Json json() const;
};

struct Refusal {
  uint32_t code = Quor::Success;
  std::string message;
};

// Whether the volume can take a disk in the place of its missing member, and which member that
// is (a refusal's code is the library's result for it).
Refusal checkTarget(const mon::Snapshot& s, const mon::Object& volume, Target& t);
// Every disk of the snapshot judged, in the snapshot's order (sizes in refusals as --bytes says).
std::vector<Candidate> candidates(bool exactSizes, const mon::Snapshot& s, const Target& t);
// The list people see, best first: the volume's own members (the missing one too) left out.
std::vector<Candidate> shownCandidates(bool exactSizes, const mon::Snapshot& s, const Target& t);
// The first of a shown list when it qualifies, else nullptr.
const Candidate* bestOf(const std::vector<Candidate>& list);
// Success when the disk may take the member's place, else the library's code for why not (too
// small, or any other refusal) and the sentence that says it.
Refusal refusalOf(const Target& t, const Candidate& c);
// A shown list as replace --json gives it: {"volume", "missing", "need_bytes", "candidates",
// "recommended", "next"}.
out::Json offerJson(bool exactSizes, const Target& t, const std::vector<Candidate>& shown);
// "HD1T7A90215 (HDD 1000G 7200)".
std::string whatIsGone(const Target& t);
// "quorctl replace Mirror --with DISK", or the size of disk to plug in when none qualifies.
std::string nextStep(bool exactSizes, const Target& t, const Candidate* best);
// The same for a volume, "" when replace would refuse it.
std::string nextStepFor(bool exactSizes, const mon::Snapshot& s, const mon::Object& volume);

// Whether a volume with redundancy (RAID 1, 10, 1E, 5; healthy or not) lacks a disk that could
// take a member's place: no spare and no free disk of `need` bytes, the size its missing member
// needs, or a healthy volume's largest member. False for a volume without redundancy.
bool lacksReplacement(const mon::Snapshot& s, const mon::Object& volume, uint64_t& need);

// A string member of an object's JSON, "" when absent; the name of a disk's port, "-" when none;
// a volume's array.
std::string textOf(const out::Json& j, const char* key);
std::string portOf(const mon::Object& disk);
const mon::Object* arrayOf(const mon::Snapshot& s, const mon::Object& volume);

}  // namespace repl
