/*
 * Turns history entries and channel figures into the JSON the page reads. historyLine goes by the
 * entry's type: object events are rebuilt from their stored detail, alerts, resolutions and
 * actions from the entry's own fields, and the rest become null. channelsSection lists the
 * channels beside the source they belong to.
 */
#include "monitorView.h"

namespace web {

using Json = out::Json;

const std::vector<std::string>& listedTypes() {
  static const std::vector<std::string> kTypes = {"event", "alert", "resolved", "action"};
  return kTypes;
}

namespace {

Json textOrNull(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }

// The history's text of an object event leads with the object ("volume Mirror  state online ->
// degraded"); the list names the object itself.
std::string eventText(const hist::Entry& e) {
  std::string lead = e.kind + " " + e.name + "  ";
  // Only a lead at position 0 is cut, so "volume Mirror  state online -> degraded" becomes "state
  // online -> degraded"; a text without it is kept whole.
  return e.text.rfind(lead, 0) == 0 ? e.text.substr(lead.size()) : e.text;
}

}  // namespace

Json historyLine(const hist::Entry& e, bool earlier) {
  Json line;
  if (e.type == "event") {
    // The monitor's notes (started, stopped) are about no object.
    const Json& d = e.detail;
    // The order of the tests matters: detail must be known to be an object holding the key before
    // d["object"] is indexed.
    if (e.kind == "monitor" || !d.is_object() || !d.contains("event") || !d.contains("object") || !d["object"].is_object()) return nullptr;
    line = {{"time", e.time}, {"event", d["event"]}, {"object", d["object"]}, {"was", d.value("was", Json::object())}, {"text", eventText(e)}};
  } else if (e.type == "alert" || e.type == "resolved" || e.type == "action") {
    Json object = nullptr;
    // Actions keep a null object, as does an alert without a kind. A negative port means none and
    // is shown as null.
    if (e.type != "action" && !e.kind.empty())
      object = {{"kind", e.kind}, {"name", textOrNull(e.name)}, {"port", e.port < 0 ? Json(nullptr) : Json(e.port)}};
    line = {{"time", e.time}, {"event", e.type}, {"severity", e.severity}, {"object", object}, {"text", e.text}};
  } else {
    return nullptr;
  }
  if (earlier) line["earlier"] = true;
  return line;
}

Json channelsSection(const ChannelSource& source, const std::vector<ChannelShown>& channels) {
  Json list = Json::array();
  for (const ChannelShown& c : channels)
    list.push_back({{"name", c.name}, {"type", c.type}, {"up", c.up}, {"failures_in_a_row", c.failuresInARow},
                    {"delivered", c.delivered}, {"failed", c.failed}, {"answer", textOrNull(c.answer)},
                    {"last_attempt", textOrNull(c.lastAttempt)}});
  return {{"monitor", source.monitor}, {"config", textOrNull(source.config)}, {"error", textOrNull(source.error)}, {"channels", list}};
}

}  // namespace web
