// The state file's format: the model's lasting state as JSON, field by field under the model's
// own names, and back with every value checked, so that a file edited by hand either loads into a
// model the handlers can work on or is refused naming the key.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <type_traits>

#include "sim/identify.h"
#include "sim/identifyWords.h"
#include "sim/jsonText.h"
#include "sim/stateFile.h"

namespace sim {
namespace {

using nlohmann::json;

const char kFormat[] = "quor-sim-state";

// Marks a refusal whose text already names the key. stateFromText catches it ahead of
// std::exception and passes the text on unchanged, while other exceptions get "cannot be read: "
// put in front.
struct Bad : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// An empty place gives the message alone, as for a wrong version; otherwise the result reads like
// "raid.volumes[0].name: must be 1 to 16 characters".
[[noreturn]] void bad(const std::string& where, const std::string& what) {
  throw Bad(where.empty() ? what : where + ": " + what);
}

// These traits let put and get choose a branch at compile time, so one call form in fieldsOf
// serves optionals and lists as well as plain values.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Names of the enumerations, in their order.
const std::vector<std::string>& namesOf(Role) {
  // The position in the list is the enumerator's value: Out indexes with it and In casts the
  // position back. A new enumerator needs its name at the same place here. The argument only
  // selects the overload; its value is not used.
  static const std::vector<std::string> n = {"passthru", "free", "spare", "member"};
  return n;
}
const std::vector<std::string>& namesOf(FaultKind) {
  static const std::vector<std::string> n = {"fail", "bytes", "stuck", "triggerError", "claimFail", "version"};
  return n;
}
const std::vector<std::string>& namesOf(VersionMode) {
  static const std::vector<std::string> n = {"missing", "noData", "badChecksum", "short", "unsigned"};
  return n;
}

// Whether the bytes are UTF-8, which JSON text must be. A volume name written through a rename
// may hold any byte; such a text is kept as {"hex": "..."} so that it comes back byte for byte.
bool isUtf8(const std::string& t) {
  for (size_t i = 0; i < t.size();) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    // n is the number of continuation bytes that must follow, and 9 marks a byte that cannot start
    // a character. 0xC0 and 0xC1 could only begin overlong forms, and a lead byte above 0xF4 would
    // pass 0x10FFFF.
    size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 && c >= 0xC2 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E && c <= 0xF4 ? 3 : 9;
    // Refuses a character cut off by the end of the text, which also keeps the loop below from
    // reading past it.
    if (n == 9 || t.size() - i <= n) return false;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // followers. The bytes E2 82 AC start with 0x2, become 0x82 after the second byte and end as
    // 0x20AC.
    uint32_t cp = n == 0 ? c : c & (0x3Fu >> n);
    for (size_t k = 1; k <= n; ++k) {
      unsigned char x = static_cast<unsigned char>(t[i + k]);
      if ((x & 0xC0) != 0x80) return false;
      cp = cp << 6 | (x & 0x3F);
    }
    // Three-byte forms of values below 0x800, surrogates, and four-byte forms outside 0x10000 to
    // 0x10FFFF have well-formed bytes but are not UTF-8. E0 80 80 passes the bit tests above and
    // is caught here with cp 0.
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += n + 1;
  }
  return true;
}

std::string hexOf(const std::string& t) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  for (char ch : t) {
    // Without the cast a byte such as 0xFF could be negative where char is signed, and the shifted
    // value would index before the digits.
    unsigned char c = static_cast<unsigned char>(ch);
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

// ---- The fields of each record (one list for writing and reading) ------------------------------

template <class V>
void fieldsOf(V& v, Device& d) {
  // The keys are the file format. A new field may simply be added, since older files without it
  // load with the default. A key that is dropped or renamed must stay listed through retired, or
  // In::finish refuses the files that hold it.
  v("serial", d.serial);
  v("model", d.model);
  v("firmware", d.firmware);
  v("sectors", d.sectors);
  v("atapi", d.atapi);
  v("ncq", d.ncq);
  v("queueDepth", d.queueDepth);
  v("linkSpeed", d.linkSpeed);
  v("smartExceeded", d.smartExceeded);
  v("smartSeed", d.smartSeed);
  v("rotation", d.rotation);
  v("physical4k", d.physical4k);
  v("number", d.number);
  v("lba48", d.lba48);
  v("cfa", d.cfa);
  // Goes through a call of its own because the two directions differ: Out writes the block that
  // buildIdentify gives, In checks the text and stores its words in the device.
  v.identify("identifyWords", d);
}

template <class V>
void fieldsOf(V& v, Port& p) {
  v("hba", p.hba);
  v("caps", p.caps);
  v("portMultiplier", p.portMultiplier);
  v("devices", p.devices);
  v("unplugged", p.unplugged);
}

template <class V>
void fieldsOf(V& v, Controller& c) {
  v("raidMode", c.raidMode);
  v("raidDriver", c.raidDriver);
  v("vendor", c.vendor);
  v("device", c.device);
  v("subsystemVendor", c.subsystemVendor);
  v("subsystem", c.subsystem);
  v("revision", c.revision);
  v("progIf", c.progIf);
  v("classCode", c.classCode);
  v("subClass", c.subClass);
  v("cap", c.cap);
  v("ghc", c.ghc);
  v("is", c.is);
  v("pi", c.pi);
}

template <class V>
void fieldsOf(V& v, RaidDisk& d) {
  // checkbox and action are left out on purpose of the list: they are a client's unfinished work,
  // and keepClientWork carries them over by serial. Several keys differ from the member names, for
  // instance stateBits for extraState and state for stateOverride.
  v("serial", d.serial);
  v("homePort", d.homePort);
  v("target", d.target);
  v("totalBlocks", d.totalBlocks);
  v("role", d.role);
  v("pinned", d.pinned);
  v("present", d.presentOverride);
  v("failed", d.failed);
  v("rebuilding", d.rebuilding);
  v("stateBits", d.extraState);
  v("state", d.stateOverride);
  v("usage", d.usageOverride);
  v("arrayIndex", d.arrayIndexOverride);
  v("busId", d.busIdOverride);
  v("targetId", d.targetIdOverride);
  v("flagWord", d.flagWord);
  v("cfgStatus", d.cfgStatus);
  v("numPartitions", d.numPartitions);
  v("writeCache", d.writeCache);
  v("claimResult", d.claimResult);
  v("claimFails", d.claimFails);
}

template <class V>
void fieldsOf(V& v, Migration& m) {
  v("active", m.active);
  v("type", m.type);
  v("percent", m.percent);
  v("targetBlocks", m.targetBlocks);
}

template <class V>
void fieldsOf(V& v, Volume& x) {
  v("name", x.name);
  v("tid", x.tid);
  v("level", x.level);
  v("domains", x.domains);
  v("members", x.members);
  v("stripBlocks", x.blocksPerStrip);
  v("dataBlocks", x.dataBlocks);
  v("extent", x.extent);
  v("array", x.arrayIndex);
  v("state", x.stateOverride);
  v("secondState", x.secondState);
  v("volState", x.volState);
  v("optionBits", x.optionBits);
  v("word112", x.word112);
  v("cfgStatus", x.cfgStatus);
  v("mapState", x.mapStateOverride);
  v("cfgAction", x.cfgAction);
  v("priority", x.priority);
  v("field428", x.field428);
  v("optionWord434", x.optionWord434);
  v("deviceState", x.deviceStateOverride);
  v("migrState", x.migrStateOverride);
  v("migrType", x.migrTypeOverride);
  v("migrPercent", x.migrPercentOverride);
  v("migration", x.migration);
}

template <class V>
void fieldsOf(V& v, Array& a) {
  // Members are stored as serials, not as rows of the disk table, so syncRaidDisks can sort that
  // table without breaking an array. checkbox, action and pendingFlag are not saved;
  // keepClientWork restores them by position.
  v("members", a.members);
  v("state", a.stateOverride);
  v("field165", a.field165);
  v("field167", a.field167Override);
  v("flag", a.flag);
}

template <class V>
void fieldsOf(V& v, VersionAnswer& a) {
  v("recordVersion", a.recVersion0);
  v("recordRevision", a.recVersion1);
  v("numbers", a.numbers);
  v("levelMask", a.levelMask);
  v("stripMask", a.stripMask);
  v("maxMembers", a.maxMembers);
  v("secondLimit", a.secondLimit);
  v("volumesPerArray", a.volumesPerArray);
  v("thirdLimit", a.thirdLimit);
}

template <class V>
void fieldsOf(V& v, Timing& t) {
  v("inProgressReads", t.inProgressReads);
  v("migrationMBps", t.migrationMBps);
  v.retired("migrationStep");  // migrations moved with each read before they followed the clock
  v("rebuildMBps", t.rebuildMBps);
  v("latencyUs", t.latencyUs);
  v("mediumLatencyUs", t.mediumLatencyUs);
}

template <class V>
void fieldsOf(V& v, Fault& f) {
  v("kind", f.kind);
  v("code", f.code);
  v("controlCode", f.controlCode);
  v("subFunction", f.subFunction);
  v("group", f.group);
  v("field", f.field);
  v("index", f.index);
  v("type", f.type);
  v("write", f.write);
  v("path", f.path);
  v("after", f.after);
  v("count", f.count);
  // The two counts go through counter so that a text can be made without them; keepClientWork
  // needs that to tell whether two faults are the same apart from their counts.
  v.counter("seen", f.seen);
  v.counter("fired", f.fired);
  v("bytesReturned", f.bytesReturned);
  v("extra", f.extra);
  v("trigger", f.trigger);
  v("error", f.error);
  v("message", f.message);
  v("serial", f.serial);
  v("port", f.port);
  v("mode", f.mode);
  v("length", f.length);
}

// The RAID driver's lasting configuration; the rest of RaidState is a client's work in progress.
struct RaidPart {
  // A reference, so reading a RaidPart fills the State's own raid member and needs no copying
  // back.
  RaidState& r;
};
template <class V>
void fieldsOf(V& v, RaidPart& p) {
  v("disks", p.r.disks);
  v("arrays", p.r.arrays);
  v("volumes", p.r.volumes);
  v("versions", p.r.versions);
  v("nextTid", p.r.nextTid);
}

// ---- Writing -----------------------------------------------------------------------------------

class Out {
 public:
  // The flag is handed on to the Out of each nested record, which is how it reaches the faults
  // inside the list.
  explicit Out(bool counters) : m_counters(counters) {}
  json j = json::object();

  template <class T>
  void operator()(const char* key, const T& value) {
    j[key] = put(value);
  }
  void counter(const char* key, uint32_t value) {
    if (m_counters) j[key] = value;
  }
  void retired(const char*) {}
  // Writes the block the device answers with even when it was built from the other keys. Once
  // loaded, the stored words decide the answer, so a model edited by hand in the file does not
  // show up in it unless identifyWords is removed as well.
  void identify(const char* key, const Device& d) { j[key] = identifyWords::format(buildIdentify(d)); }

 private:
  template <class T>
  json put(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
      // JSON text must be UTF-8, and dump throws on a string that is not. The bytes 41 FF are
      // therefore written as {"hex": "41ff"}.
      return isUtf8(value) ? json(value) : json{{"hex", hexOf(value)}};
    } else if constexpr (std::is_same_v<T, bool>) {
      return value;
    } else if constexpr (std::is_enum_v<T>) {
      return namesOf(value)[static_cast<size_t>(value)];
    } else if constexpr (std::is_integral_v<T>) {
      return value;
    } else if constexpr (IsOptional<T>::value) {
      // An empty optional is written as null, which In::get turns back into an empty one.
      return value ? put(*value) : json(nullptr);
    } else if constexpr (IsVector<T>::value || std::is_array_v<T>) {
      json list = json::array();
      for (const auto& item : value) list.push_back(put(item));
      return list;
    } else {
      // What is left is a record: it fills an object of its own through its fieldsOf, so nesting
      // follows the structure of the State.
      Out inner(m_counters);
      fieldsOf(inner, const_cast<T&>(value));  // Out only reads
      return inner.j;
    }
  }

  bool m_counters;
};

// ---- Reading -----------------------------------------------------------------------------------

std::string item(const std::string& where, size_t i) { return where + "[" + std::to_string(i) + "]"; }

class In {
 public:
  // Keeps a reference to the JSON value, which must outlive this reader. The path grows with the
  // nesting, so an error deep inside names its place in full, such as ports[0].devices[1].sectors.
  In(const json& j, std::string where) : m_json(j), m_where(std::move(where)) {
    if (!j.is_object()) bad(m_where, "must be an object");
  }

  // A key that is not there keeps the record's default.
  template <class T>
  void operator()(const char* key, T& value) {
    // Noted before the lookup: finish compares the file's keys with the keys asked for here.
    m_used.insert(key);
    auto it = m_json.find(key);
    if (it != m_json.end()) get(*it, value, at(key));
  }
  void counter(const char* key, uint32_t& value) { (*this)(key, value); }
  // A key that earlier versions wrote and this one no longer uses: taken and left unread, so that
  // their state files still load.
  void retired(const char* key) { m_used.insert(key); }
  void identify(const char* key, Device& d) {
    m_used.insert(key);
    auto it = m_json.find(key);
    // Without the key identifyWords stays empty, and the block is built from the device's other
    // keys.
    if (it == m_json.end()) return;
    std::string where = at(key);
    if (!it->is_string()) bad(where, "must be a text of 256 four-digit hexadecimal words");
    identifyWords::Block block{};
    std::string what;
    if (!identifyWords::parse(it->get_ref<const std::string&>(), block, what)) bad(where, shownText(what));  // the word quoted may hold any byte
    d.identifyWords.resize(identifyWords::kWords);
    for (size_t i = 0; i < identifyWords::kWords; ++i) d.identifyWords[i] = identifyWords::word(block, i);
  }

  // Call it after the last field has been asked for. It catches a misspelt key: "sector" instead
  // of "sectors" would otherwise load quietly with 0 sectors.
  void finish() const {
    for (auto it = m_json.begin(); it != m_json.end(); ++it)
      if (!m_used.count(it.key())) bad(m_where, "unknown key '" + shownText(it.key()) + "'");
  }
  std::string at(const char* key) const { return m_where.empty() ? key : m_where + "." + key; }

 private:
  template <class T>
  static void get(const json& j, T& value, const std::string& where) {
    if constexpr (std::is_same_v<T, std::string>) {
      if (j.is_object() && j.size() == 1 && j.contains("hex") && j["hex"].is_string()) {
        const std::string& h = j["hex"].get_ref<const std::string&>();
        // The digits are checked before stoul sees them, because stoul accepts signs and blanks
        // and throws errors that would not name the key. An odd length would leave half a byte at
        // the end.
        if (h.size() % 2 || h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
          bad(where + ".hex", "must be pairs of hexadecimal digits");
        value.clear();
        for (size_t i = 0; i < h.size(); i += 2) value += static_cast<char>(std::stoul(h.substr(i, 2), nullptr, 16));
        return;
      }
      if (!j.is_string()) bad(where, "must be a text");
      value = j.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!j.is_boolean()) bad(where, "must be true or false");
      value = j.get<bool>();
    } else if constexpr (std::is_enum_v<T>) {
      const auto& names = namesOf(value);
      // A value that is not a string takes the same way out as an unknown name, so both get the
      // list of allowed names.
      auto it = j.is_string() ? std::find(names.begin(), names.end(), j.get<std::string>()) : names.end();
      if (it == names.end()) {
        std::string all;
        for (const std::string& n : names) all += (all.empty() ? "" : ", ") + n;
        bad(where, "must be one of " + all);
      }
      value = static_cast<T>(it - names.begin());
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      // The parser keeps numbers from 0 up as unsigned, so one above INT64_MAX has to be refused
      // here; converting it would turn it negative.
      if (!j.is_number_integer() || (j.is_number_unsigned() && j.get<uint64_t>() > uint64_t(INT64_MAX)))
        bad(where, "must be a whole number");
      value = j.get<int64_t>();
    } else if constexpr (std::is_integral_v<T>) {
      // The sign is settled before the value is taken as uint64_t, where -1 would become a huge
      // number. The limit is that of the field: 256 for an 8-bit revision is refused and not cut
      // to 0. A number written as 5.0 is a float and refused too.
      bool whole = j.is_number_unsigned() || (j.is_number_integer() && j.get<int64_t>() >= 0);
      if (!whole || j.get<uint64_t>() > std::numeric_limits<T>::max())
        bad(where, "must be a whole number from 0 to " + std::to_string(uint64_t(std::numeric_limits<T>::max())));
      value = static_cast<T>(j.get<uint64_t>());
    } else if constexpr (IsOptional<T>::value) {
      if (j.is_null()) {
        value.reset();
      } else {
        typename T::value_type inner{};
        get(j, inner, where);
        value = inner;
      }
    } else if constexpr (IsVector<T>::value) {
      if (!j.is_array()) bad(where, "must be a list");
      // The list replaces what the record held, and each item starts from its type's defaults, so
      // an item may leave out keys like any other record.
      value.assign(j.size(), typename T::value_type{});
      for (size_t i = 0; i < j.size(); ++i) get(j[i], value[i], item(where, i));
    } else if constexpr (std::is_array_v<T>) {
      // A fixed array must come complete: versions needs 2 entries and numbers needs 4, since no
      // length is stored that could tell a short list apart.
      if (!j.is_array() || j.size() != std::extent_v<T>) bad(where, "must be a list of " + std::to_string(std::extent_v<T>));
      for (size_t i = 0; i < j.size(); ++i) get(j[i], value[i], item(where, i));
    } else {
      // Each record has its own reader and thus its own set of used keys, so an unknown key is
      // reported at the level where it stands.
      In inner(j, where);
      fieldsOf(inner, value);
      inner.finish();
    }
  }

  const json& m_json;
  std::string m_where;
  std::set<std::string> m_used;
};

// ---- What the handlers rely on -----------------------------------------------------------------

void require(bool ok, const std::string& where, const std::string& what) {
  if (!ok) bad(where, what);
}

void checkDevice(const Device& d, const std::string& where) {
  // A device may report a blank serial (an optical drive, some CompactFlash cards).
  require(d.serial.size() <= 20, where + ".serial", "is longer than 20 characters");
  // 40 characters for the model, 8 for the firmware and 20 for the serial are the widths of these
  // fields in the ATA identify block.
  require(d.model.size() <= 40, where + ".model", "is longer than 40 characters");
  require(d.firmware.size() <= 8, where + ".firmware", "is longer than 8 characters");
  require(d.linkSpeed >= 1 && d.linkSpeed <= 3, where + ".linkSpeed", "must be 1 to 3");
  require(d.queueDepth >= 1 && d.queueDepth <= 32, where + ".queueDepth", "must be 1 to 32");
  // A port multiplier has at most 15 device ports, numbered 0 to 14.
  require(d.number <= 14, where + ".number", "must be 0 to 14");
}

void check(State& s) {
  std::set<uint32_t> hbas;
  for (size_t i = 0; i < s.ports.size(); ++i) {
    const Port& p = s.ports[i];
    std::string where = item("ports", i);
    require(p.hba < 32, where + ".hba", "must be 0 to 31");
    require(hbas.insert(p.hba).second, where + ".hba", "port " + std::to_string(p.hba) + " is listed twice");
    // Starts afresh for each port, as numbers need to differ only within one port. Unplugged
    // devices are not entered, so one may carry the number of a device that is now present.
    std::set<uint32_t> numbers;
    for (size_t k = 0; k < p.devices.size(); ++k) {
      checkDevice(p.devices[k], item(where + ".devices", k));
      require(numbers.insert(p.devices[k].number).second, item(where + ".devices", k) + ".number", "is used twice on the port");
    }
    for (size_t k = 0; k < p.unplugged.size(); ++k) checkDevice(p.unplugged[k], item(where + ".unplugged", k));
  }
  // Restores the order by HBA port that State::ports promises, whatever order the file has. It
  // runs after the loop above so that the indexes in its messages are those of the file.
  std::sort(s.ports.begin(), s.ports.end(), [](const Port& a, const Port& b) { return a.hba < b.hba; });
  RaidState& r = s.raid;
  // Filled completely before the arrays are looked at, so that a member can be checked against the
  // whole disk table.
  std::map<std::string, Role> roles;  // by serial
  for (size_t i = 0; i < r.disks.size(); ++i) {
    const std::string& serial = r.disks[i].serial;
    std::string where = item("raid.disks", i) + ".serial";
    // Blank for the one disk that reports no serial.
    require(serial.size() <= 16, where, "is longer than 16 characters");
    require(roles.emplace(serial, r.disks[i].role).second, where, "'" + shownText(serial) + "' is listed twice");
  }
  // The driver keeps an array's disks as long as the array lasts because they are its members; a
  // member of another role would be forgotten once it went missing, leaving the array a serial of
  // nothing.
  std::set<std::string> members;
  for (size_t a = 0; a < r.arrays.size(); ++a) {
    std::string where = item("raid.arrays", a) + ".members";
    require(!r.arrays[a].members.empty(), where, "must name at least one disk");
    for (size_t m = 0; m < r.arrays[a].members.size(); ++m) {
      const std::string& serial = r.arrays[a].members[m];
      auto disk = roles.find(serial);
      // Must stay ahead of the next check, which dereferences disk while its arguments are built;
      // the exception thrown here keeps an end iterator from getting there.
      require(disk != roles.end(), item(where, m), "no disk has the serial '" + shownText(serial) + "'");
      require(disk->second == Role::Member, item(where, m), "the disk '" + shownText(serial) + "' has the role " +
              namesOf(disk->second)[static_cast<size_t>(disk->second)] + ", not member");
      // The set spans all arrays, so a disk listed in arrays 0 and 1 is refused just like one
      // listed twice in the same array.
      require(members.insert(serial).second, item(where, m), "'" + shownText(serial) + "' is a member twice");
    }
  }
  std::set<std::string> names;
  for (size_t i = 0; i < r.volumes.size(); ++i) {
    const Volume& v = r.volumes[i];
    std::string where = item("raid.volumes", i);
    require(!v.name.empty() && v.name.size() <= 16, where + ".name", "must be 1 to 16 characters");
    // keepClientWork pairs volumes by name, which works only while names are unique.
    require(names.insert(v.name).second, where + ".name", "'" + shownText(v.name) + "' is used twice");
    // This refuses kNone as well, the default, so a volume without the array key does not load.
    require(v.arrayIndex < r.arrays.size(), where + ".array", "must name one of the arrays (0 based)");
    require(v.members >= 1 && v.domains >= 1, where + ".members", "members and domains must be at least 1");
    require(v.migration.percent <= kProgressScale, where + ".migration.percent", "must be at most 10000");
  }
  require(s.timing.migrationMBps <= kMaxRebuildMBps, "timing.migrationMBps", "must be at most 1000000");
  require(s.timing.inProgressReads <= 100000, "timing.inProgressReads", "must be at most 100000");
  require(s.timing.rebuildMBps <= kMaxRebuildMBps, "timing.rebuildMBps", "must be at most 1000000");
  require(s.timing.latencyUs <= kMaxLatencyUs && s.timing.mediumLatencyUs <= kMaxLatencyUs, "timing",
          "latencies are at most 1000000 microseconds");
  for (size_t i = 0; i < s.faults.size(); ++i) {
    const Fault& f = s.faults[i];
    std::string where = item("faults", i);
    require(!f.extra || (*f.extra >= -int64_t(UINT32_MAX) && *f.extra <= int64_t(UINT32_MAX)), where + ".extra",
            "must be -4294967295 to 4294967295");
    require(f.length <= 26, where + ".length", "must be at most 26");
  }
}

}  // namespace

// Uses the system clock because its values can be compared between processes and after a restart,
// which those of steady_clock cannot. It can be set back, so a later call may return a smaller
// number.
uint64_t wallClockMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// An unknown name returns false and leaves out as it was.
bool stopPointNamed(const std::string& name, StopPoint& out) {
  static const std::pair<const char*, StopPoint> points[] = {
      {"none", StopPoint::None},       {"created", StopPoint::Created}, {"half", StopPoint::HalfWritten},
      {"written", StopPoint::Written}, {"flushed", StopPoint::Flushed}, {"renamed", StopPoint::Renamed}};
  for (const auto& p : points)
    if (name == p.first) return out = p.second, true;
  return false;
}

std::string stateToText(const State& s, uint64_t savedAtMs, const std::string& scenario, bool withCounters) {
  Out o(withCounters);
  // The keys written here and those read in stateFromText must stay the same set: a key only
  // written is refused as unknown on loading, and a key only read stays at its default.
  o("format", std::string(kFormat));
  o("version", kStateVersion);
  o("savedAt", savedAtMs);
  o("scenario", scenario);
  o("controller", s.controller);
  o("ports", s.ports);
  // RaidPart needs a mutable reference because In writes through it; Out does not change what it
  // is given.
  RaidPart raid{const_cast<RaidState&>(s.raid)};
  o("raid", raid);
  o("timing", s.timing);
  o("faults", s.faults);
  return o.j.dump(1) + "\n";
}

// Parses the text, settles format and version, reads the fields, then checks how they fit
// together. out is assigned only after all of that has passed, so a refused file leaves the
// caller's model as it was. savedAtMs is set during the reading and means something only when true
// is returned.
bool stateFromText(const std::string& text, State& out, uint64_t& savedAtMs, std::string& error) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return error = "the file is empty", false;
  json root;
  JsonFault fault;
  if (!parseJsonText(text, root, fault)) {
    // An error at or past the end means the parser ran out of text, as with a half-written file,
    // so the message says that instead of giving a position.
    if (fault.offset >= text.size())
      error = "not valid JSON: the text ends before the JSON does (cut short?)";
    else if (fault.what.compare(0, 11, "unexpected ") == 0)
      error = "not valid JSON at " + lineAndColumn(text, fault.offset);
    else
      error = lineAndColumn(text, fault.offset) + ": " + fault.what;
    return false;
  }
  try {
    if (!root.is_object() || !root.contains("format") || root["format"] != kFormat)
      bad("", "not a simulator state file (no \"format\": \"quor-sim-state\")");
    // The lookup on a non-const object adds a missing key as null, which is not a number and so
    // ends in the message below.
    const json& version = root["version"];
    std::string reads = " (it reads " + std::to_string(kStateVersion) + ")";
    if (!version.is_number()) bad("", "no version this simulator reads" + reads);
    // Compared before any field is read: a file of another version should be refused for its
    // version, not for the first key that this one does not know.
    if (!version.is_number_unsigned() || version.get<uint64_t>() != kStateVersion)
      bad("", "version " + version.dump() + " is not one this simulator reads" + reads);
    State s;
    std::string scenario, format;
    uint32_t readVersion = 0;
    In o(root, "");
    // format and version were tested above and are read again only so that finish counts them as
    // used.
    o("format", format);
    o("version", readVersion);
    o("savedAt", savedAtMs);
    o("scenario", scenario);
    o("controller", s.controller);
    o("ports", s.ports);
    RaidPart raid{s.raid};
    o("raid", raid);
    o("timing", s.timing);
    o("faults", s.faults);
    o.finish();
    check(s);
    out = std::move(s);
    return true;
  } catch (const Bad& e) {
    error = e.what();
  } catch (const std::exception& e) {
    error = std::string("cannot be read: ") + e.what();
  }
  return false;
}

// A State read from a file has defaults in the fields that fieldsOf does not list; this takes them
// from the model it replaces. A new RaidState field that is not saved must be copied here too, or
// a client's work in progress loses it when the file is loaded again.
void keepClientWork(State& fresh, const State& old) {
  RaidState& r = fresh.raid;
  const RaidState& was = old.raid;
  // Matched by serial because rows may have moved; a disk that is new in the file keeps its
  // defaults.
  for (RaidDisk& d : r.disks)
    for (const RaidDisk& o : was.disks)
      if (o.serial == d.serial) {
        d.checkbox = o.checkbox;
        d.action = o.action;
      }
  // Arrays have no name or number of their own, so position has to do, up to the shorter of the
  // two lists.
  for (size_t a = 0; a < r.arrays.size() && a < was.arrays.size(); ++a) {
    r.arrays[a].checkbox = was.arrays[a].checkbox;
    r.arrays[a].action = was.arrays[a].action;
    r.arrays[a].pendingFlag = was.arrays[a].pendingFlag;
  }
  // A volume renamed in the file finds no partner here and starts with action 0.
  for (Volume& v : r.volumes)
    for (const Volume& o : was.volumes)
      if (o.name == v.name) v.action = o.action;
  r.confirm = was.confirm;
  r.errNum = was.errNum;
  r.errMsg = was.errMsg;
  std::copy(std::begin(was.diskSerial), std::end(was.diskSerial), std::begin(r.diskSerial));
  r.selectDisk = was.selectDisk;
  r.sourceArmed = was.sourceArmed;
  r.features = was.features;
  r.trigger = was.trigger;
  r.selectArray = was.selectArray;
  r.readOffline = was.readOffline;
  std::copy(std::begin(was.newVolume), std::end(was.newVolume), std::begin(r.newVolume));
  r.pending = was.pending;
  r.pendingCreate = was.pendingCreate;
  r.pendingMigrate = was.pendingMigrate;
  fresh.history = old.history;
  // A fault's window counts the matches of every process: the larger count is the later one.
  for (size_t i = 0; i < fresh.faults.size() && i < old.faults.size(); ++i) {
    Fault& f = fresh.faults[i];
    const Fault& o = old.faults[i];
    // Written without the counters, two faults give equal JSON when their criteria, window and
    // effect agree. If another fault now stands at this position, the counts from the file are
    // kept.
    Out a(false), b(false);
    a("f", f);
    b("f", o);
    if (a.j != b.j) continue;
    // With 3 matches in the file and 5 in memory the result is 5, not 8, as the larger count
    // already contains the smaller.
    f.seen = std::max(f.seen, o.seen);
    f.fired = std::max(f.fired, o.fired);
  }
}

}  // namespace sim
