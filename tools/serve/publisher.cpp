/*
 * Reads the objects through the console and publishes them to the hub as a view with a generation
 * number. Each reading is compared with the one before; differences become object events, and the
 * new snapshot and view replace the old. System data and levels are read once, in the constructor,
 * and reused for each view.
 */
#include "publisher.h"

#include <string>

#include "../commands.h"
#include "../console.h"
#include "../replacement.h"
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
    // The record carries its own size, written before the call that fills it in.
    writeU32(r.data(), L::recordSize, L::Size);
    uint32_t result = quor.getTable(Quor::RaidLevelTable, r.data(), con::handleValue(b));
    // An unsupported level is listed too, with these fields alone.
    Json j = {{"level", rec::raidLevelId(b)}, {"level_name", rec::raidLevelName(b)}, {"level_bit", b},
              {"supported", result == Quor::Success}};
    if (result == Quor::Success) {
      uint32_t flags = readU32(r.data(), L::levelFlags), mask = readU32(r.data(), L::stripMask);
      // Bit k of the mask stands for a strip of 2^k KiB: bit 6 gives 65536 bytes. The 64-bit
      // product matters from bit 22 on, where 4194304 * 1024 no longer fits 32 bits.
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

// What replace would offer for a volume, or why it would refuse the volume.
Json replacementOf(const mon::Snapshot& s, const mon::Object& volume) {
  repl::Target t;
  repl::Refusal r = repl::checkTarget(s, volume, t);
  if (r.code != Quor::Success) return {{"refused", {{"code", r.code}, {"name", rec::errorName(r.code)}, {"message", r.message}}}};
  Json offer = repl::offerJson(false, t, repl::shownCandidates(false, s, t));
  offer["gone"] = repl::whatIsGone(t);
  return offer;
}

}  // namespace

// Initialisers run in the order the members are declared. The viewOf call for m_view reads
// m_console, m_system, m_levels and m_readOnly, so m_view must stay declared after them and after
// m_previous.
Publisher::Publisher(con::Console& c, Hub& hub, bool readOnly)
    : m_console(c),
      m_hub(hub),
      m_system(rec::systemJson(c.system().data())),
      m_levels(readLevels(c.quor())),
      m_readOnly(readOnly),
      m_previous(mon::read(c)),
      m_view(viewOf(m_previous, nullptr)) {
  m_hub.start({m_generation, m_view});
}

void Publisher::readAndPublish() {
  ++m_generation;
  mon::Snapshot now;
  if (!mon::readIfChanged(m_console, m_previous, now)) {
    // An unchanged reading still gets a new generation, with the same view and no events, and the
    // observer is handed it too.
    m_hub.publish({m_generation, m_view}, {});
    if (m_observer) m_observer(m_previous);
    return;
  }
  std::vector<mon::Event> events = mon::compare(m_previous, now);
  // viewOf reads the old m_view and m_previous, and compare needs m_previous as well, so the move
  // comes after both.
  m_view = viewOf(now, &m_previous);
  m_previous = std::move(now);
  std::string time = m_hub.now();
  std::vector<Json> objectEvents;
  for (const mon::Event& e : events) {
    // What watch prints of it too: the list shows a change such as a spare taken into use by it.
    Json j = mon::eventJson(e, time);
    j["text"] = e.text;
    objectEvents.push_back(std::move(j));
  }
  m_hub.publish({m_generation, m_view}, objectEvents);
  if (m_observer) m_observer(m_previous);
}

std::shared_ptr<const ObjectsView> Publisher::viewOf(const mon::Snapshot& now, const mon::Snapshot* before) const {
  con::Console& c = m_console;
  ViewMakers makers{[&c](const mon::Object& o) { return cmd::objectJson(c, o, true); }, cmd::checkJson,
                    [&c](const mon::Snapshot& s) { return cmd::metricsText(s, c.system()); }, replacementOf};
  // The old view goes along only with an earlier snapshot. The constructor passes null, as m_view
  // is not built yet when it calls this.
  return web::viewOf(now, before, before != nullptr ? m_view.get() : nullptr, m_system, m_levels, m_readOnly, makers);
}

}  // namespace web
