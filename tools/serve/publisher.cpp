#include "publisher.h"

#include <string>

#include "../commands.h"
#include "../console.h"
#include "model.h"

namespace web {

namespace {

namespace L = QuorRecord::RaidLevel;
using Json = out::Json;
using QuorRecord::readU32;
using QuorRecord::writeU32;

Json readLevels(Quor& quor) {
  Json list = Json::array();
  for (uint32_t b = 0; b < L::LevelBitCount; ++b) {
    std::vector<uint8_t> r(L::Size, 0);
    writeU32(r.data(), L::recordSize, L::Size);
    uint32_t result = quor.getTable(Quor::RaidLevelTable, r.data(), con::handleValue(b));
    Json j = {{"level", rec::raidLevelId(b)}, {"level_name", rec::raidLevelName(b)}, {"level_bit", b},
              {"supported", result == Quor::Success}};
    if (result == Quor::Success) {
      uint32_t flags = readU32(r.data(), L::levelFlags), mask = readU32(r.data(), L::stripMask);
      Json strips = Json::array();
      for (uint32_t k = 0; k < 32; ++k)
        if (mask & (1u << k)) strips.push_back(uint64_t(1u << k) * 1024);
      Json f = Json::array();
      if (flags & QuorRecord::LevelFlag::EvenCount) f.push_back("even-members");
      if (flags & QuorRecord::LevelFlag::OddCount) f.push_back("odd-members");
      if (flags & QuorRecord::LevelFlag::SeveralStrips) f.push_back("strip-choice");
      j["min_disks"] = readU32(r.data(), L::minDisks);
      j["max_disks"] = readU32(r.data(), L::maxDisks);
      j["default_strip_bytes"] = uint64_t(readU32(r.data(), L::defaultStripKb)) * 1024;
      j["strip_bytes"] = strips;
      j["domains"] = readU32(r.data(), L::domains);
      j["flags"] = f;
    }
    list.push_back(j);
  }
  return list;
}

}  // namespace

Publisher::Publisher(con::Console& c, Hub& hub, bool readOnly)
    : m_console(c),
      m_hub(hub),
      m_system(rec::systemJson(c.system().data())),
      m_levels(readLevels(c.quor())),
      m_readOnly(readOnly),
      m_previous(mon::read(c)) {
  m_hub.start(publish(m_previous));
}

void Publisher::readAndPublish() {
  mon::Snapshot now = mon::read(m_console);
  std::vector<mon::Event> events = mon::compare(m_previous, now);
  m_previous = now;
  ++m_generation;
  auto next = publish(now);
  std::string time = m_hub.now();
  std::vector<Json> objectEvents;
  for (const mon::Event& e : events) objectEvents.push_back(mon::eventJson(e, time));
  m_hub.publish(next, objectEvents);
  if (m_observer) m_observer(now);
}

// The published form of one reading of the objects (the monitor's snapshot).
std::shared_ptr<Published> Publisher::publish(const mon::Snapshot& s) {
  auto p = std::make_shared<Published>();
  p->generation = m_generation;
  p->system = m_system;
  p->levels = m_levels;
  for (const mon::Object& o : s.objects) {
    p->objects.push_back(o.json);
    p->details[o.handle] = cmd::objectJson(m_console, o, true);
  }
  p->check = cmd::checkJson(s);
  uint32_t failure = s.result != Quor::Success ? s.result : s.stopped || !s.unreadable.empty() ? s.readResult : 0u;
  if (failure != 0) {
    p->check["ok"] = false;
    p->check["error"] = {{"code", failure}, {"name", rec::errorName(failure)},
                         {"message", s.stopped ? "the storage driver does not answer" : "some objects could not be read"}};
  }
  for (const Json& o : p->objects) p->actions[std::to_string(o["handle"].get<uint32_t>())] = actionsFor(o, p->objects, m_readOnly);
  p->metrics = cmd::metricsText(s, m_console.system());
  return p;
}

}  // namespace web
