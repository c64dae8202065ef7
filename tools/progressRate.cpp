/*
 * Estimates how fast a rebuild or migration runs and when it ends. operationOf tells what runs on
 * a volume and how many bytes it covers, next folds each reading into the marks the caller keeps,
 * and estimate turns those marks into a rate and a time. text and putInto then present the result,
 * and estimateIn reads it back from the JSON. Nothing is stored here between calls.
 */
#include "progressRate.h"

#include <algorithm>
#include <cstdio>

#include "quor.h"

namespace rate {

namespace {
constexpr int32_t kWhole = 10000;
}  // namespace

// The result replaces the caller's marks. A fresh start sets both readings to the same point, so
// no rate is known until a later reading shows more progress.
Marks next(const Marks& was, const std::string& operation, uint64_t bytes, Reading now) {
  if (operation.empty() || now.progress < 0) return Marks();
  now.progress = std::min(now.progress, kWhole);
  bool sameOperation = was.running() && was.operation == operation && was.bytes == bytes;
  if (!sameOperation || now.progress < was.moved.progress || now.at < was.moved.at) {
    Marks fresh;
    fresh.operation = operation;
    fresh.bytes = bytes;
    fresh.start = fresh.moved = now;
    return fresh;
  }
  Marks m = was;
  // The time of a move is kept, not that of the latest reading; estimate needs it to tell how long
  // the progress has stood still.
  if (now.progress > was.moved.progress) m.moved = now;
  return m;
}

Estimate estimate(const Marks& m, double now) {
  Estimate e;
  if (!m.running()) return e;
  double moved = m.moved.progress - m.start.progress;
  double span = m.moved.at - m.start.at;
  // Without a move or a time span there is nothing to divide by, and the estimate stays unknown.
  if (moved <= 0 || span <= 0) return e;
  double still = std::max(0.0, now - m.moved.at);
  // Going from 1000 to 2000 in 100 s gives 10 per second. After 200 s without a move the divisor
  // becomes 200 and the rate drops to 5.
  double perSecond = moved / std::max(span, still);  // in 1/10000 of the operation
  e.bytesPerSecond = perSecond * static_cast<double>(m.bytes) / kWhole;
  // The time is counted from the last move, so the wait since then comes off: at 2000 with 10 per
  // second, 30 s later, 800 - 30 = 770 s are left.
  e.secondsLeft = std::max(0.0, (kWhole - m.moved.progress) / perSecond - still);
  return e;
}

Operation operationOf(const mon::Object& volume) {
  Operation op;
  if (volume.kind != QuorKind::Volume || volume.progress < 0) return op;
  if (volume.state == "migrating") {
    op.operation = "migration";
  } else if (volume.state == "rebuilding") {
    op.operation = "rebuild";
  } else {
    return op;
  }
  uint64_t size = 0;
  // An unreadable size counts as 0; the time left rests on progress alone and does not need it.
  if (!rec::sizeOf(volume.record.data(), size)) size = 0;
  op.bytes = size;
  if (op.operation == "migration") return op;
  // The part of the volume that one member holds: a mirror's whole, a striped level's share.
  std::string level = volume.json.value("level", out::Json(nullptr)).is_string() ? volume.json["level"].get<std::string>() : "";
  uint64_t members = volume.json.value("member_count", out::Json(nullptr)).is_number_unsigned() ? volume.json["member_count"].get<uint64_t>() : 0;
  uint64_t holding = 0;  // how many members' worth the volume's data spreads over
  if (level == "raid1") {
    holding = 1;
  } else if ((level == "raid10" || level == "raid1e") && members >= 2) {
    holding = members / 2;
  } else if ((level == "raid5" || level == "raid3") && members >= 2) {
    holding = members - 1;
  } else if (level == "raid6" && members >= 3) {
    holding = members - 2;
  }
  // A raid5 volume of 3000 GiB on 4 members has 3 members' worth of data, so the rebuilt disk
  // takes 1000 GiB. A mirror, or a level not listed above, keeps the full size.
  if (holding > 1) op.bytes = size / holding;
  return op;
}

// The unit changes at 90 seconds and at 90 minutes: 5400 s reads 1.5 h.
std::string durationText(double seconds) {
  char b[32];
  if (seconds < 90) {
    std::snprintf(b, sizeof b, "%.0f s", seconds);
  } else if (seconds < 5400) {
    std::snprintf(b, sizeof b, "%.0f min", seconds / 60);
  } else {
    std::snprintf(b, sizeof b, "%.1f h", seconds / 3600);
  }
  return b;
}

std::string text(const Estimate& e, bool exactBytes) {
  if (!e.known()) return "measuring";
  return out::size(static_cast<uint64_t>(e.bytesPerSecond + 0.5), exactBytes) + "/s, " + durationText(e.secondsLeft) + " left";
}

void putInto(out::Json& volume, const Estimate& e) {
  out::Json rate = e.known() ? out::Json(static_cast<uint64_t>(e.bytesPerSecond + 0.5)) : out::Json(nullptr);
  out::Json left = e.known() ? out::Json(static_cast<uint64_t>(e.secondsLeft + 0.5)) : out::Json(nullptr);
  if (!volume.is_object()) return;
  // Keys already present are overwritten in place, which keeps their position.
  if (volume.contains("rate_bytes_per_second")) {
    volume["rate_bytes_per_second"] = rate;
    volume["seconds_left"] = left;
    return;
  }
  // Beside the progress, in the order the keys are read.
  out::Json ordered = out::Json::object();
  // ordered_json appends new keys at the end, so the object is copied to get the two in right
  // after the progress.
  for (auto it = volume.begin(); it != volume.end(); ++it) {
    ordered[it.key()] = it.value();
    if (it.key() == "progress_percent") {
      ordered["rate_bytes_per_second"] = rate;
      ordered["seconds_left"] = left;
    }
  }
  // A volume without progress_percent still gets both keys, at its end.
  if (!ordered.contains("rate_bytes_per_second")) {
    ordered["rate_bytes_per_second"] = rate;
    ordered["seconds_left"] = left;
  }
  volume = std::move(ordered);
}

Estimate estimateIn(const out::Json& volume) {
  Estimate e;
  if (!volume.is_object()) return e;
  auto r = volume.find("rate_bytes_per_second"), l = volume.find("seconds_left");
  // putInto writes null for an unknown estimate, and that reads back as unknown here.
  if (r == volume.end() || l == volume.end() || !r->is_number() || !l->is_number()) return e;
  e.bytesPerSecond = r->get<double>();
  e.secondsLeft = l->get<double>();
  return e;
}

}  // namespace rate
