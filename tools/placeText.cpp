/*
 * Builds the phrases that tell people where a disk is or was, out of the JSON of objects. The
 * longer phrases are put together from the shorter ones, with portText adding the bay to a port's
 * name, and a part that is null is mostly left out.
 */
#include "placeText.h"

namespace place {

namespace {

// An absent key, a null and a value of another type all read as empty. find() on a value that is
// no object gives end(), so j may be null.
std::string textAt(const out::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string portText(const std::string& portName, const out::Json& slot) {
  return slot.is_string() ? portName + " (" + slot.get<std::string>() + ")" : portName;
}

std::string seenPortText(const out::Json& lastSeen) {
  // value() below throws on anything but an object, so this check has to come first.
  if (!lastSeen.is_object()) return "";
  std::string port = textAt(lastSeen, "port");
  const out::Json& behind = lastSeen.value("multiplier_port", out::Json(nullptr));
  if (behind.is_number_integer()) port += ", multiplier port " + std::to_string(behind.get<int32_t>());
  return portText(port, lastSeen.value("slot", out::Json(nullptr)));
}

std::string lastSeenText(const out::Json& lastSeen) { return lastSeen.is_object() ? "last seen on " + seenPortText(lastSeen) : ""; }

std::string modelOf(const out::Json& disk) {
  std::string model = textAt(disk, "model");
  auto ls = disk.find("last_seen");
  // The record's own model wins; the remembered one only fills a gap.
  if (model.empty() && ls != disk.end() && ls->is_object()) model = textAt(*ls, "model");
  return model;
}

std::string missingText(const std::string& name, const std::string& recordModel, const std::string& state, const out::Json& lastSeen) {
  std::string seen = lastSeenText(lastSeen);
  std::string model = recordModel.empty() && lastSeen.is_object() ? textAt(lastSeen, "model") : recordModel;
  return name + (model.empty() ? "" : " (" + model + ")") + " " + state + (seen.empty() ? "" : ", " + seen);
}

std::string objectText(const out::Json& object) {
  std::string name = object.contains("name") && object["name"].is_string() ? object["name"].get<std::string>() : std::string("?");
  // Only a port's slot belongs in its name here; other kinds keep the bare name.
  if (textAt(object, "kind") == "port") name = portText(name, object.value("slot", out::Json(nullptr)));
  return textAt(object, "kind") + " " + name;
}

}  // namespace place
