/*
 * Judges whether a volume's missing or failed member can be replaced, and which disks of a
 * monitoring snapshot could take its place. checkTarget comes first: it refuses the volume or
 * fills a Target with the missing member's name and the bytes needed. judge then holds each disk
 * against that Target, and shownCandidates sorts the results so that bestOf needs to look only at
 * the front. Target and Candidate hold bare pointers into the snapshot, so the snapshot must
 * outlive them unchanged. Nothing here alters an array; the results are records, JSON and command
 * lines to show.
 */
#include "replacement.h"

#include <algorithm>


namespace repl {

namespace {

std::string shown(bool exactSizes, uint64_t bytes) { return out::size(bytes, exactSizes); }

// Gives 0 for an object without a size. As a candidate such a disk is refused as too small
// whenever the need is above 0.
uint64_t sizeOfObject(const mon::Object& o) {
  uint64_t bytes = 0;
  return rec::sizeOf(o.record.data(), bytes) ? bytes : 0;
}

// A failed member counts as gone although its disk may still be listed in the snapshot, which is
// why judge has to refuse the missing member by name.
bool isMissing(const mon::Member& m) { return m.state == "missing" || m.state == "failed"; }

// The first test that matches gives the refusal, and an empty refusal means the disk can be used.
// Membership is tested before usage, state and size, so a small disk in another array is refused
// for the array, not for its size. t.volume must be set, since it is dereferenced here.
Candidate judge(bool exactSizes, const mon::Snapshot& s, const Target& t, const mon::Object& d) {
  Candidate c;
  c.disk = &d;
  c.bytes = sizeOfObject(d);
  std::string usage = textOf(d.json, "usage");
  // Set before the refusals, so a refused disk also carries the right mark for sorting and for
  // data_lost.
  c.spare = usage == "spare";
  const out::Json& parent = d.json["parent"];
  const mon::Object* ownArray = arrayOf(s, *t.volume);
  if (d.name == t.missingName) {
    c.refusal = "it is the missing member itself";
  } else if (parent.is_object() && ownArray != nullptr && parent["handle"].get<uint32_t>() == ownArray->handle) {
    c.refusal = "it is a member of " + ownArray->name + " already";
  } else if (parent.is_object()) {
    const mon::Object* a = s.find(parent["handle"].get<uint32_t>());
    c.refusal = "it is in another array (" + (a != nullptr ? a->name : std::string("an array")) + ")";
  } else if (usage != "pass-through" && usage != "spare" && usage != "claimed") {
    c.refusal = "it is a " + (usage.empty() ? std::string("disk without a usage") : usage + " disk");
  } else if (d.state != "online" && d.state != "spare") {
    c.refusal = "it is " + d.state;
  } else if (c.bytes < t.need) {
    c.refusal = "it holds " + shown(exactSizes, c.bytes) + ", less than the " + shown(exactSizes, t.need) + " the member needs";
  }
  return c;
}

}  // namespace

out::Json Candidate::json() const {
  // data_lost is simply the opposite of spare: taking a pass-through or claimed disk costs what is
  // on it.
  out::Json j = {{"name", disk->name}, {"handle", disk->handle}, {"model", textOf(disk->json, "model")},
                 {"size_bytes", bytes}, {"port", portOf(*disk)}, {"usage", textOf(disk->json, "usage")},
                 {"data_lost", !spare}};
  if (!refusal.empty()) j["refused"] = refusal;
  return j;
}

// An absent key and a value that is not a string both give "", so callers can compare the result
// without checking first.
std::string textOf(const out::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string portOf(const mon::Object& d) {
  const out::Json& port = d.json.contains("port") ? d.json["port"] : out::Json();
  return port.is_object() && port["name"].is_string() ? port["name"].get<std::string>() : "-";
}

// Null when the volume has no parent or the parent's handle is not in the snapshot; callers have
// to test for it before comparing arrays.
const mon::Object* arrayOf(const mon::Snapshot& s, const mon::Object& volume) {
  const out::Json& parent = volume.json["parent"];
  return parent.is_object() ? s.find(parent["handle"].get<uint32_t>()) : nullptr;
}

Refusal checkTarget(const mon::Snapshot& s, const mon::Object& v, Target& t) {
  // Set ahead of every refusal, while the missing member's fields are filled only once all the
  // refusals are passed.
  t.volume = &v;
  const mon::Member* gone = nullptr;
  for (const mon::Member& m : v.members)
    if (isMissing(m)) gone = &m;
  const mon::Object* array = arrayOf(s, v);
  if (textOf(v.json, "level") == "raid0") {
    std::string lost = gone != nullptr ? " with " + gone->name : "";
    return {Quor::VolumeNotModifiable,
            v.name + " is RAID 0 and has no redundancy: no disk can be rebuilt into it, its data is gone" + lost +
                ". What is left: delete it (quorctl delete " + v.name + "), create it again and restore the data from a backup"};
  }
  // Looks at every volume of the same array, because a rebuild or migration of a neighbour blocks
  // this one too. The test on &v itself keeps the check working when no array is found. It runs
  // before the test for a missing member, so a rebuilding volume with all its members present is
  // reported as busy rather than as having nothing to replace.
  for (const mon::Object& o : s.objects) {
    bool sameArray = o.kind == QuorKind::Volume && array != nullptr && arrayOf(s, o) == array;
    if ((sameArray || &o == &v) && (o.state == "rebuilding" || o.state == "migrating"))
      return {Quor::VolumeNotModifiable,
              (array != nullptr ? array->name : v.name) + " is " + o.state + " already (" + o.name + "); follow it with quorctl watch " + o.name};
  }
  // The driver rebuilds an array only when each of its volumes has redundancy: a disk given to it
  // otherwise becomes a spare that nothing uses, and a pass-through disk's data would be lost for nothing.
  for (const mon::Object& o : s.objects)
    if (o.kind == QuorKind::Volume && &o != &v && array != nullptr && arrayOf(s, o) == array && textOf(o.json, "level") == "raid0")
      return {Quor::VolumeNotModifiable, array->name + " also holds " + o.name + " (RAID 0, " + o.state +
                                             "), and the driver rebuilds an array only when all its volumes have redundancy: "
                                             "delete " + o.name + " first (quorctl delete " + o.name + "), then replace the member"};
  if (gone == nullptr) return {Quor::VolumeNotModifiable, v.name + " is " + v.state + " with all its members: there is nothing to replace"};
  t.missingName = gone->name;
  t.missing = s.find(gone->handle);
  // The need stays 0 when the missing member is not in the snapshot or has no known size, and that
  // 0 is what lets the loop below run.
  if (t.missing != nullptr) t.need = sizeOfObject(*t.missing);
  // Without the member's size: as large as the largest member left, which the volume fits on.
  for (const mon::Member& m : v.members)
    if (const mon::Object* d = s.find(m.handle); t.need == 0 && d != nullptr) t.need = std::max(t.need, sizeOfObject(*d));
  return {};
}

std::vector<Candidate> candidates(bool exactSizes, const mon::Snapshot& s, const Target& t) {
  std::vector<Candidate> list;
  for (const mon::Object& o : s.objects)
    if (o.kind == QuorKind::RaidDisk || o.kind == QuorKind::Disk) list.push_back(judge(exactSizes, s, t, o));
  return list;
}

// Best first: nothing lost before data lost, then the smallest disk that fits (the larger stay
// free for what needs them), then by name; the refused at the end.
std::vector<Candidate> shownCandidates(bool exactSizes, const mon::Snapshot& s, const Target& t) {
  std::vector<Candidate> list = candidates(exactSizes, s, t);
  const mon::Object* ownArray = arrayOf(s, *t.volume);
  // judge refuses these disks anyway; dropping them only keeps the volume's own members out of the
  // list people see.
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Candidate& c) {
               const out::Json& parent = c.disk->json["parent"];
               return c.disk->name == t.missingName ||
                      (parent.is_object() && ownArray != nullptr && parent["handle"].get<uint32_t>() == ownArray->handle);
             }),
             list.end());
  // A usable 2 TB spare comes before a usable 1 TB pass-through disk, because spare is compared
  // before size; between two spares the smaller wins.
  std::stable_sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
    if (a.refusal.empty() != b.refusal.empty()) return a.refusal.empty();
    if (a.spare != b.spare) return a.spare;
    if (a.bytes != b.bytes) return a.bytes < b.bytes;
    return a.disk->name < b.disk->name;
  });
  return list;
}

Refusal refusalOf(const Target& t, const Candidate& c) {
  if (c.refusal.empty()) return {};
  // Being too small is not enough for DiskTooSmall, as the disk may have been refused for
  // something else first. The words "less than" tell the cases apart, so rewording the size
  // refusal in judge would change the code returned here.
  uint32_t code = c.bytes < t.need && c.refusal.find("less than") != std::string::npos ? Quor::DiskTooSmall : Quor::BadDiskSelection;
  return {code, c.disk->name + " cannot take the place of " + t.missingName + ": " + c.refusal};
}

// Expects the list in shownCandidates' order, since the recommendation is taken from its front.
// "recommended" is null when no disk can be used, and "next" then asks for a new disk.
out::Json offerJson(bool exactSizes, const Target& t, const std::vector<Candidate>& shown) {
  out::Json all = out::Json::array();
  for (const Candidate& c : shown) all.push_back(c.json());
  const Candidate* best = bestOf(shown);
  return {{"volume", t.volume->name}, {"missing", t.missingName}, {"need_bytes", t.need}, {"candidates", all},
          {"recommended", best != nullptr ? out::Json(best->disk->name) : out::Json()}, {"next", nextStep(exactSizes, t, best)}};
}

std::string whatIsGone(const Target& t) {
  std::string model = t.missing != nullptr ? textOf(t.missing->json, "model") : "";
  return t.missingName + (model.empty() ? "" : " (" + model + ")");
}

const Candidate* bestOf(const std::vector<Candidate>& list) {
  return !list.empty() && list.front().refusal.empty() ? &list.front() : nullptr;
}

std::string nextStep(bool exactSizes, const Target& t, const Candidate* best) {
  return best != nullptr ? "quorctl replace " + t.volume->name + " --with " + best->disk->name
                         : "plug in a disk of at least " + shown(exactSizes, t.need);
}

// Returns "" when the object is not a volume or checkTarget refuses it, so there is no step to
// suggest.
std::string nextStepFor(bool exactSizes, const mon::Snapshot& s, const mon::Object& volume) {
  Target t;
  if (volume.kind != QuorKind::Volume || checkTarget(s, volume, t).code != Quor::Success) return "";
  return nextStep(exactSizes, t, bestOf(shownCandidates(exactSizes, s, t)));
}

// True when no disk in the snapshot could replace a member, even if the volume is healthy now.
// need is written only for a volume of one of the listed levels; otherwise the result is false and
// need keeps its old value.
bool lacksReplacement(const mon::Snapshot& s, const mon::Object& volume, uint64_t& need) {
  static const char* const redundant[] = {"raid1", "raid10", "raid1e", "raid5"};
  std::string level = textOf(volume.json, "level");
  if (volume.kind != QuorKind::Volume || std::find(std::begin(redundant), std::end(redundant), level) == std::end(redundant)) return false;
  Target t;
  // replace's own judging where it would take the volume; else (healthy, rebuilding, an array
  // that replace refuses for now) the volume's largest member and a missing one's name.
  if (checkTarget(s, volume, t).code != Quor::Success) {
    t = Target();
    // judge reads the volume through this pointer, so the fresh Target needs it before candidates
    // is called.
    t.volume = &volume;
    for (const mon::Member& m : volume.members) {
      const mon::Object* d = s.find(m.handle);
      if (d != nullptr) t.need = std::max(t.need, sizeOfObject(*d));
      if (isMissing(m)) t.missingName = m.name;
    }
  }
  need = t.need;
  // The unsorted list is enough, since only the presence of a usable disk matters; the size format
  // is irrelevant because the refusal texts are dropped.
  std::vector<Candidate> list = candidates(false, s, t);
  return std::none_of(list.begin(), list.end(), [](const Candidate& c) { return c.refusal.empty(); });
}

}  // namespace repl
