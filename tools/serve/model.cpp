/*
 * Works out from an object's JSON alone what the page may offer for it. actionsFor lists the
 * actions with a reason beside each disabled one, replaceAction builds an entry of the same shape,
 * and findAction picks an entry by name from such a list. createSizeMb turns a create request's
 * size into MiB. Nothing is kept between calls.
 */
#include "model.h"

#include "../sizeText.h"


namespace web {

namespace {

std::string usageOf(const out::Json& o) { return o.value("usage", std::string()); }

}  // namespace

std::string stateWord(const out::Json& object) {
  // Without a space find gives npos and substr keeps the whole text; a missing state gives "".
  std::string s = object.value("state", std::string());
  return s.substr(0, s.find(' '));
}

out::Json actionsFor(const out::Json& o, const out::Json& objects, bool readOnly) {
  out::Json list = out::Json::array();
  std::string kind = o.value("kind", std::string()), word = stateWord(o);
  // An empty reason is what enables an action. Read-only replaces whatever reason was given, so
  // nothing in the list is enabled then.
  auto add = [&](const char* name, const char* label, std::string reason, const char* takes = nullptr) {
    if (readOnly) reason = "the server runs read-only";
    list.push_back({{"name", name}, {"label", label}, {"enabled", reason.empty()},
                    {"reason", reason.empty() ? out::Json(nullptr) : out::Json(reason)},
                    {"takes", takes ? out::Json(takes) : out::Json(nullptr)}});
  };
  if (kind == "volume") {
    bool freeDisk = false;
    for (const out::Json& d : objects) {
      std::string u = usageOf(d);
      freeDisk = freeDisk || ((u == "pass-through" || u == "claimed") && stateWord(d) == "online");
    }
    std::string busy = word == "migrating" ? "wait until the migration ends" : word == "rebuilding" ? "wait until the rebuild ends" : "";
    add("rename", "Rename", busy, "name");
    // Unlike rename and delete, this does not look at busy: a migration or rebuild alone does not
    // disable it.
    add("use-disk", "Add a spare or replacement disk", freeDisk ? "" : "no disk outside an array is present", "disk");
    add("delete", "Delete", busy, "confirm");
  } else if (kind == "disk" || kind == "raid-disk") {
    std::string u = usageOf(o);
    std::string gone = word == "missing" ? "the disk is missing" : word == "failed" ? "the disk failed" : "";
    // A missing or failed disk gives that reason for each of its actions, whatever its usage: a
    // missing spare shows "the disk is missing", not "the disk is a spare already".
    auto reasonOr = [&](const std::string& r) { return gone.empty() ? r : gone; };
    add("claim", "Claim for RAID", reasonOr(u == "pass-through" ? "" : "only a pass-through disk can be claimed"));
    add("spare", "Make spare",
        reasonOr(u == "pass-through" || u == "claimed" ? "" : u == "spare" ? "the disk is a spare already" : "the disk belongs to an array"));
    add("pass-through", "Give back to the system",
        reasonOr(u == "claimed" || u == "spare" ? "" : u == "pass-through" ? "the disk is pass-through already" : "a member cannot leave its array"));
  }
  return list;
}

out::Json replaceAction(bool readOnly) {
  std::string reason = readOnly ? "the server runs read-only" : "";
  return {{"name", "replace"}, {"label", "Replace the missing disk"}, {"enabled", reason.empty()},
          {"reason", reason.empty() ? out::Json(nullptr) : out::Json(reason)}, {"takes", "replacement"}};
}

out::Json findAction(const out::Json& actions, const std::string& name) {
  for (const out::Json& a : actions)
    if (a["name"] == name) return a;
  return nullptr;
}

std::string createSizeMb(const out::Json& body, uint32_t& mb) {
  // Zeroed first, so an empty size text, or neither field, leaves 0. When both fields are sent,
  // size wins over size_mb.
  mb = 0;
  if (!body.contains("size")) {
    mb = body.value("size_mb", 0u);
    return std::string();
  }
  std::string text = body["size"].get<std::string>();
  return text.empty() ? std::string() : sizes::readSizeMb("size", text, mb);
}

}  // namespace web
