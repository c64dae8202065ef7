// The scenario loader: JSON text to a controller model. Every object accepts only the keys listed
// in the README; an unknown key, a value of the wrong type or a value out of range is an error
// that names the key and where it is.
#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "sim/handlers.h"
#include "sim/identifyWords.h"
#include "sim/jsonText.h"

namespace sim {
namespace {

using nlohmann::json;

// What is wrong and where: `where` is the key path ("ports[0].devices[0]"), `key` an unknown key
// inside it (kept apart because such a key may hold any character), `offset` a place in the text
// when the text itself is broken.
struct ScenarioError : std::runtime_error {
  // The base class is built first, so `where_` and `what_` are read for the message before the
  // members take them by move. With an empty `where_` the message is `what_` alone, otherwise
  // "ports[0].hba: is required" and the like. `offset` stays unset here; only parseJson fills it.
  ScenarioError(std::string where_, std::string what_, std::string key_ = std::string())
      : std::runtime_error(where_.empty() ? what_ : where_ + ": " + what_),
        where(std::move(where_)),
        key(std::move(key_)) {}
  std::string where;
  std::string key;
  std::optional<size_t> offset;
};

// Never returns, which is why callers such as parseNumber and roleOf can end on a call to it
// without a return statement.
[[noreturn]] void error(const std::string& where, const std::string& what) { throw ScenarioError(where, what); }

// ---- Finding a key path in the text, for the line and column of a message --------------------
// The text has parsed already, so the walk may take it as well formed.

size_t skipSpace(const std::string& t, size_t pos) {
  while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t' || t[pos] == '\n' || t[pos] == '\r')) ++pos;
  return pos;
}

// pos at an opening quote; returns the position after the closing one, `raw` the text between.
size_t skipString(const std::string& t, size_t pos, std::string* raw = nullptr) {
  // Steps over the opening quote first. A backslash takes the next character with it, so the quote
  // in \" does not end the string.
  size_t start = ++pos;
  while (pos < t.size() && t[pos] != '"') pos += t[pos] == '\\' ? 2u : 1u;
  // An escape step moves by two and may land one past the end of the text, hence the min here and
  // in the return value.
  if (raw) *raw = t.substr(start, std::min(pos, t.size()) - start);
  return std::min(pos + 1, t.size());
}

// Returns the position just after the value that starts at or after pos. A bare value (number,
// true, false, null) ends at a comma, a closing bracket or white space; a string or a bracketed
// value ends after its own closing character.
size_t skipValue(const std::string& t, size_t pos) {
  pos = skipSpace(t, pos);
  if (pos >= t.size()) return pos;
  if (t[pos] == '"') return skipString(t, pos);
  if (t[pos] != '{' && t[pos] != '[') {
    while (pos < t.size() && t[pos] != ',' && t[pos] != '}' && t[pos] != ']' && !std::isspace(static_cast<unsigned char>(t[pos])))
      ++pos;
    return pos;
  }
  // One counter serves both kinds of bracket, which is enough because the text is known to parse.
  // For [{"a":1}] it goes 1, 2, 1, 0 and the function returns the position after the last bracket.
  int depth = 0;
  while (pos < t.size()) {
    char c = t[pos];
    // Strings are jumped over whole, so a bracket inside a text does not change the depth.
    if (c == '"') {
      pos = skipString(t, pos);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return pos + 1;
    ++pos;
  }
  return pos;
}

// A key as the parser read it: the text between its quotes with its escapes undone.
std::string keyText(const std::string& raw) {
  // Without a backslash the raw text already is the key, which spares nearly every key a second
  // parse.
  if (raw.find('\\') == std::string::npos) return raw;
  json key;
  JsonFault ignored;
  return parseJsonText("\"" + raw + "\"", key, ignored) && key.is_string() ? key.get<std::string>() : raw;
}

// pos at '{': the position of the member's key (its quote), or npos.
size_t findMember(const std::string& t, size_t pos, const std::string& key, size_t* valuePos) {
  // Walks the members in text order: key, colon, value, comma. The loop ends when the next
  // character is not a quote, which is the closing brace of the object, or at once for an empty
  // object.
  pos = skipSpace(t, pos + 1);
  while (pos < t.size() && t[pos] == '"') {
    size_t keyPos = pos;
    std::string raw;
    pos = skipSpace(t, skipString(t, pos, &raw));
    if (pos < t.size() && t[pos] == ':') ++pos;
    size_t value = skipSpace(t, pos);
    // Compares the decoded key, since the key paths are built from decoded names. The position
    // returned is that of the key's quote, while valuePos lets locate go on into the value.
    if (keyText(raw) == key) {
      *valuePos = value;
      return keyPos;
    }
    pos = skipSpace(t, skipValue(t, value));
    if (pos < t.size() && t[pos] == ',') pos = skipSpace(t, pos + 1);
  }
  return std::string::npos;
}

// pos at '[': the position of element n, or npos.
size_t findElement(const std::string& t, size_t pos, size_t n) {
  // Skips whole elements and counts them. In [10, [1, 2], 30] element 2 is the 30, because the
  // inner list is skipped as one value. An index past the end gives npos.
  pos = skipSpace(t, pos + 1);
  for (size_t i = 0; pos < t.size() && t[pos] != ']'; ++i) {
    if (i == n) return pos;
    pos = skipSpace(t, skipValue(t, pos));
    if (pos < t.size() && t[pos] == ',') pos = skipSpace(t, pos + 1);
  }
  return std::string::npos;
}

// The place of the deepest part of the path that the text has: a member's key, a list's element.
size_t locate(const std::string& t, const std::string& where, const std::string& unknownKey) {
  // Splits the path into steps: "ports[0].devices[1]" becomes ports, index 0, devices, index 1. An
  // empty key marks an index step, and a key step carries npos as its unused index.
  std::vector<std::pair<std::string, size_t>> steps;  // a key ("" for none) and then an index
  size_t i = 0;
  while (i < where.size()) {
    size_t end = where.find_first_of(".[", i);
    std::string key = where.substr(i, end == std::string::npos ? std::string::npos : end - i);
    if (!key.empty()) steps.push_back({key, std::string::npos});
    if (end == std::string::npos) break;
    if (where[end] == '.') {
      i = end + 1;
      continue;
    }
    // The text between the brackets comes from item(), which writes it with std::to_string, so
    // std::stoul gets plain digits.
    size_t close = where.find(']', end);
    if (close == std::string::npos) break;
    steps.push_back({"", std::stoul(where.substr(end + 1, close - end - 1))});
    i = close + 1;
    // Skips the dot that follows a closing bracket, so the next key starts at its first letter.
    if (i < where.size() && where[i] == '.') ++i;
  }
  // The unknown key is added as one whole step and not through the path text, where a dot or a
  // bracket inside it would be split into several steps.
  if (!unknownKey.empty()) steps.push_back({unknownKey, std::string::npos});
  size_t here = skipSpace(t, t.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0);  // the parser skips a BOM too
  // `here` is the place to report and `value` the place to search from next. For a member they
  // differ: the first is the key's quote, the second the start of its value.
  size_t value = here;
  for (const auto& step : steps) {
    if (value >= t.size()) break;
    size_t next = std::string::npos, nextValue = std::string::npos;
    if (!step.first.empty() && t[value] == '{') {
      next = findMember(t, value, step.first, &nextValue);
    } else if (step.first.empty() && t[value] == '[') {
      next = nextValue = findElement(t, value, step.second);
    }
    // Stops at the last step that was found. A missing "ports[0].hba" is therefore reported at the
    // start of element 0 of ports, the object that lacks the key.
    if (next == std::string::npos) break;
    here = next;
    value = nextValue;
  }
  return here;
}

// The text as JSON; a text that is not JSON is said in our words, at the place it goes wrong.
json parseJson(const std::string& text) {
  // The error gets an empty path, because there is no parsed value to name; its offset makes
  // placed() report the parser's position instead of calling locate.
  json root;
  JsonFault fault;
  if (parseJsonText(text, root, fault)) return root;
  ScenarioError err("", "not valid JSON: " + fault.what);
  err.offset = fault.offset;
  throw err;
}

// "line L, column C: where: what" for an error met while reading `text`. `root` names the text's
// own value in the key paths of a text that is not a whole scenario ("fault", "device").
std::string placed(const std::string& text, const ScenarioError& e, const std::string& root = std::string()) {
  // Cuts the made-up root off before the search, as it is not in the text: "fault[1].kind" is
  // looked up as "[1].kind". With an empty root nothing is cut. The message itself still shows the
  // full path through e.what().
  std::string path = e.where.compare(0, root.size(), root) == 0 ? e.where.substr(root.size()) : e.where;
  size_t offset = e.offset ? *e.offset : locate(text, path, e.key);
  return lineAndColumn(text, offset) + ": " + e.what();
}

// Takes a non-negative JSON integer, or a text of decimal digits or of 0x and hexadecimal digits.
// Range checks are left to the caller.
uint64_t parseNumber(const json& v, const std::string& where) {
  // Tested before is_number_integer, which is also true for unsigned values; reading a value above
  // the int64_t range as signed would turn it negative.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    if (n < 0) error(where, "must not be negative");
    return static_cast<uint64_t>(n);
  }
  if (v.is_string()) {
    const std::string& t = v.get_ref<const std::string&>();
    // A bare "0x" is too short to count as hexadecimal, so it is read as decimal and fails at its
    // x.
    bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    std::string digits = hex ? t.substr(2) : t;
    // The limit of 16 digits keeps std::stoull from overflowing: 16 hexadecimal digits are exactly
    // 64 bits, and 16 decimal digits stay below 10^16.
    if (digits.empty() || digits.size() > 16) error(where, "'" + shownText(t) + "' is not a number");
    for (char c : digits)
      if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
        error(where, "'" + shownText(t) + "' is not a number");
    return std::stoull(digits, nullptr, hex ? 16 : 10);
  }
  // Fractions, booleans, null, lists and objects all end here.
  error(where, "must be a number (or a \"0x...\" text)");
}

// One JSON object: hands out its keys and, at the end, refuses the keys nobody asked for.
class Obj {
 public:
  // Keeps a reference to the JSON value and not a copy, so the parsed document must outlive the
  // Obj and the pointers that find() and list() hand out.
  Obj(const json& j, std::string where) : m_json(j), m_where(std::move(where)) {
    if (!j.is_object()) error(m_where, "must be an object");
  }

  // Returns a pointer into the document, or null when the key is absent. A key given as null is
  // present and yields a non-null pointer, so the typed getters refuse it with their own message.
  const json* find(const char* key) {
    // Asking for a key is what makes it known to finish(), whether or not the object has it. A new
    // scenario key therefore needs no separate registration.
    m_used.insert(key);
    auto it = m_json.find(key);
    return it == m_json.end() ? nullptr : &*it;
  }
  // Goes through find(), so a mere test for presence also marks the key as known.
  bool has(const char* key) { return find(key) != nullptr; }
  // Builds the path that locate() later splits again; at the top level, where the path is empty,
  // it is the key alone.
  std::string at(const char* key) const { return m_where.empty() ? key : m_where + "." + key; }

  // Answers nothing for an absent key and throws for one that is malformed or above `max`. The
  // default limit is 32 bits, so block counts must pass a wider one.
  std::optional<uint64_t> number(const char* key, uint64_t max = UINT32_MAX) {
    const json* v = find(key);
    if (!v) return std::nullopt;
    uint64_t n = parseNumber(*v, at(key));
    if (n > max) error(at(key), "is out of range (at most " + std::to_string(max) + ")");
    return n;
  }
  // The limit is itself 32 bits wide, so the narrowing cast cannot lose anything. Mind the
  // overloads: two arguments are key and limit, three are key, fallback and limit.
  std::optional<uint32_t> u32(const char* key, uint32_t max = UINT32_MAX) {
    auto n = number(key, max);
    return n ? std::optional<uint32_t>(static_cast<uint32_t>(*n)) : std::nullopt;
  }
  // The fallback is returned as it is; only a value from the text is compared with `max`.
  uint32_t u32(const char* key, uint32_t fallback, uint32_t max) { return u32(key, max).value_or(fallback); }
  std::optional<bool> boolean(const char* key) {
    const json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) error(at(key), "must be true or false");
    return v->get<bool>();
  }
  bool boolean(const char* key, bool fallback) { return boolean(key).value_or(fallback); }
  // The length is the size of the std::string, so it counts bytes: a character that takes two
  // bytes in UTF-8 counts twice.
  std::optional<std::string> text(const char* key, size_t maxLength) {
    const json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) error(at(key), "must be a text");
    std::string t = v->get<std::string>();
    if (t.size() > maxLength) error(at(key), "is longer than " + std::to_string(maxLength) + " characters");
    return t;
  }
  const json* list(const char* key) {
    const json* v = find(key);
    if (v && !v->is_array()) error(at(key), "must be a list");
    return v;
  }

  // Must be called after the last read of the object, since a key not yet asked for would be
  // refused as unknown. The key goes into the error separately, so that locate() can point at it
  // whatever characters it holds.
  void finish() const {
    for (auto it = m_json.begin(); it != m_json.end(); ++it)
      if (!m_used.count(it.key())) throw ScenarioError(m_where, "unknown key '" + shownText(it.key()) + "'", it.key());
  }

 private:
  const json& m_json;
  std::string m_where;
  std::set<std::string> m_used;
};

// The result, such as "ports[0]", is the form of index that locate() understands; both must change
// together.
std::string item(const std::string& where, size_t i) { return where + "[" + std::to_string(i) + "]"; }

std::string inQuotes(const std::string& t) { return "'" + shownText(t) + "'"; }
std::string yesNo(bool b) { return b ? "true" : "false"; }
std::string rotationText(uint32_t r) { return r == 0 ? "null (not reported)" : std::to_string(r); }

// ---- A device ---------------------------------------------------------------------------------
// With identifyWords, the keys the words also say may be left out and are taken from them, and one
// given beside them must say the same: `said` is what the words say, or null without them.

using Facts = identifyWords::Facts;

// `given` and `said` arrive as finished text, so that texts, numbers and booleans can share one
// wording.
[[noreturn]] void clash(Obj& o, const char* key, const std::string& given, const std::string& said) {
  error(o.at(key), given + " contradicts identifyWords, which say " + said);
}

// The given key is read and checked for type and length even when the words decide, so a bad value
// is refused before the two are compared. Without words an absent key gives an empty text.
std::string textKey(Obj& o, const char* key, size_t maxLength, const std::string* said) {
  auto given = o.text(key, maxLength);
  if (!said) return given.value_or("");
  if (given && *given != *said) clash(o, key, inQuotes(*given), inQuotes(*said));
  return *said;
}

// The fallback counts only without words. With them an absent key takes what they say, so lba48,
// whose fallback is true, becomes false when the words say so.
bool boolKey(Obj& o, const char* key, bool fallback, const bool* said) {
  auto given = o.boolean(key);
  if (!said) return given.value_or(fallback);
  if (given && *given != *said) clash(o, key, yesNo(*given), yesNo(*said));
  return *said;
}

// Answers nothing when the key is absent, which switches the other readers to plain keys.
// Otherwise it stores all the words in the device and returns the facts drawn from the same block,
// so the two agree.
std::optional<Facts> readIdentifyWords(Obj& o, Device& d) {
  const json* w = o.find("identifyWords");
  if (!w) return std::nullopt;
  if (!w->is_string()) error(o.at("identifyWords"), "must be a text of 256 four-digit hexadecimal words");
  identifyWords::Block block{};
  std::string what;
  if (!identifyWords::parse(w->get_ref<const std::string&>(), block, what)) error(o.at("identifyWords"), shownText(what));  // the word quoted may hold any byte
  d.identifyWords.resize(identifyWords::kWords);
  for (size_t i = 0; i < identifyWords::kWords; ++i) d.identifyWords[i] = identifyWords::word(block, i);
  return identifyWords::factsOf(block);
}

// `said` points into the facts that readDevice holds for the whole read. This must run before
// readSectors, which relies on the atapi and lba48 values set here.
void readIdentity(Obj& o, Device& d, const Facts* said) {
  d.serial = textKey(o, "serial", 20, said ? &said->serial : nullptr);
  d.model = textKey(o, "model", 40, said ? &said->model : nullptr);
  d.firmware = textKey(o, "firmware", 8, said ? &said->firmware : nullptr);
  d.atapi = boolKey(o, "atapi", false, said ? &said->atapi : nullptr);
  d.cfa = boolKey(o, "cfa", false, said ? &said->cfa : nullptr);
  // Compares the settled values, so it catches the conflict whether it comes from the keys, the
  // words or one of each.
  if (d.cfa && d.atapi) error(o.at("cfa"), "a CompactFlash device is an ATA disk, not ATAPI");
  // A disk built from keys names its serial, blank for one that reports none (some CompactFlash
  // cards and bridges); an ATAPI device may leave it out.
  if (!said && !d.atapi && !o.has("serial")) error(o.at("serial"), "is required (\"\" for a disk that reports none)");
  d.lba48 = boolKey(o, "lba48", true, said ? &said->lba48 : nullptr);
}

// With words their count is final and the key can only confirm it. Without them a disk must give a
// count above zero, and an ATAPI device ends with 0 whatever the key says.
void readSectors(Obj& o, Device& d, const Facts* said) {
  auto sectors = o.number("sectors", 0xFFFFFFFFFFFFull);
  if (said) {
    if (sectors && *sectors != said->sectors)
      clash(o, "sectors", std::to_string(*sectors), std::to_string(said->sectors));
    // The key was limited to 48 bits when it was read, but the count from the words has passed no
    // such check yet.
    if (said->sectors > 0xFFFFFFFFFFFFull)
      error(o.at("identifyWords"), "say " + std::to_string(said->sectors) + " sectors, more than 48 bits can address");
    if (!d.atapi && said->sectors == 0) error(o.at("identifyWords"), "say 0 sectors, but a disk has some");
    d.sectors = said->sectors;
    return;
  }
  d.sectors = sectors.value_or(0);
  if (!d.atapi && d.sectors == 0) error(o.at("sectors"), "is required for a disk");
  if (d.atapi) d.sectors = 0;
  if (!d.atapi && !d.lba48 && d.sectors > identifyWords::kLba28Limit)
    error(o.at("sectors"), "is more than 268435455, the most a disk without 48-bit addressing (lba48 false) has");
}

// The words settle the depth only when they report NCQ. If they do not, a given queueDepth is
// taken without comparison, and 32 is used when there is none.
void readQueue(Obj& o, Device& d, const Facts* said) {
  d.ncq = boolKey(o, "ncq", false, said ? &said->ncq : nullptr);
  auto depth = o.u32("queueDepth", 32);
  // The limit passed to u32 covers the upper end; zero needs its own check.
  if (depth && *depth == 0) error(o.at("queueDepth"), "must be 1 to 32");
  if (said && said->ncq && depth && *depth != said->queueDepth)
    clash(o, "queueDepth", std::to_string(*depth), std::to_string(said->queueDepth));
  d.queueDepth = said && said->ncq ? said->queueDepth : depth.value_or(32);
}

// The link may run below the fastest generation the words name, never above it.
void readLinkSpeed(Obj& o, Device& d, const Facts* said) {
  auto speed = o.u32("linkSpeed", 3);
  if (speed && *speed == 0) error(o.at("linkSpeed"), "must be 1 to 3");
  // 0 means that there are no words or that they name no generation; the key is then bounded by 3
  // alone, and 3 is the default. If the words say 2, a key of 1 is kept, a key of 3 is refused and
  // no key gives 2.
  const uint32_t fastest = said ? said->linkSpeed : 0;
  if (speed && fastest != 0 && *speed > fastest)
    clash(o, "linkSpeed", std::to_string(*speed), "generation " + std::to_string(fastest) + " at most (word 76)");
  d.linkSpeed = speed.value_or(fastest != 0 ? fastest : 3);
}

// null: the drive does not report its rotation (word 217 = 0).
void readRotation(Obj& o, Device& d, const Facts* said) {
  // null must be caught before u32(), which would refuse it as not being a number. Once read, null
  // and 0 are the same value. Without words or key a disk gets 7200 and an ATAPI device 0.
  const json* rotationValue = o.find("rotation");
  auto rotation = rotationValue && rotationValue->is_null() ? std::optional<uint32_t>(0) : o.u32("rotation", 0xFFFF);
  if (said && rotation && *rotation != said->rotation)
    clash(o, "rotation", rotationText(*rotation), rotationText(said->rotation));
  d.rotation = said ? said->rotation : rotation.value_or(d.atapi ? 0 : 7200);
}

// Reads the words first, because each reader that follows compares its keys with them. `position`
// is the device's index in its list and supplies defaults: the third device without keys of its
// own gets number 2 and smartSeed 3.
void readDevice(Obj& o, Device& d, size_t position) {
  const std::optional<Facts> facts = readIdentifyWords(o, d);
  const Facts* said = facts ? &*facts : nullptr;
  readIdentity(o, d, said);
  readSectors(o, d, said);
  readQueue(o, d, said);
  readLinkSpeed(o, d, said);
  d.smartExceeded = o.boolean("smartExceeded", false);
  d.smartSeed = o.u32("smartSeed", static_cast<uint32_t>(position + 1), UINT32_MAX);
  readRotation(o, d, said);
  d.physical4k = boolKey(o, "physical4k", false, said ? &said->physical4k : nullptr);
  d.number = o.u32("number", static_cast<uint32_t>(position), 14);
  o.finish();
}

// Port count, CAP, PI and the two feature switches go back to the caller instead of into the
// model, because finishController can settle them only once the ports are known.
void readController(Obj& o, State& s, uint32_t& portCountOut, std::optional<uint32_t>& capOut,
                    std::optional<uint32_t>& piOut, bool& pmOut, bool& emsOut) {
  Controller& c = s.controller;
  auto mode = o.text("mode", 8).value_or("raid");
  if (mode != "raid" && mode != "ahci") error(o.at("mode"), "must be \"raid\" or \"ahci\"");
  c.raidMode = mode == "raid";
  c.raidDriver = o.boolean("raidDriver", c.raidMode);
  // Follows from the mode, and is set before the pci object is read so that its subClass and
  // progIf can still replace these values.
  c.subClass = c.raidMode ? 4 : 6;
  c.progIf = c.raidMode ? 0 : 1;
  if (const json* pci = o.find("pci")) {
    Obj p(*pci, o.at("pci"));
    // Each fallback is the field's present value, so a pci object with one key changes that field
    // alone.
    c.vendor = static_cast<uint16_t>(p.u32("vendor", c.vendor, 0xFFFF));
    c.device = static_cast<uint16_t>(p.u32("device", c.device, 0xFFFF));
    c.subsystemVendor = static_cast<uint16_t>(p.u32("subsystemVendor", c.subsystemVendor, 0xFFFF));
    c.subsystem = static_cast<uint16_t>(p.u32("subsystem", c.subsystem, 0xFFFF));
    c.revision = static_cast<uint8_t>(p.u32("revision", c.revision, 0xFF));
    c.progIf = static_cast<uint8_t>(p.u32("progIf", c.progIf, 0xFF));
    c.classCode = static_cast<uint8_t>(p.u32("classCode", c.classCode, 0xFF));
    c.subClass = static_cast<uint8_t>(p.u32("subClass", c.subClass, 0xFF));
    p.finish();
  }
  capOut = o.u32("cap");
  piOut = o.u32("pi");
  // 0 stands for "not given" and makes finishController work the count out from the listed ports.
  portCountOut = o.u32("portCount", 0, 32);
  pmOut = o.boolean("portMultiplier", true);
  emsOut = o.boolean("enclosureManagement", true);
  c.ghc = o.u32("ghc", c.ghc, UINT32_MAX);
  c.is = o.u32("is", c.is, UINT32_MAX);
  o.finish();
}

void readPorts(const json& list, State& s) {
  // Port numbers and serials are checked across the whole list, while device numbers are collected
  // anew for each port, since two ports may both have a device 0.
  std::set<uint32_t> hbas;
  std::set<std::string> serials;
  for (size_t i = 0; i < list.size(); ++i) {
    std::string where = item("ports", i);
    Obj o(list[i], where);
    Port p;
    // At most 31, because finishController uses the number as a bit position in the 32-bit PI
    // value.
    auto hba = o.u32("hba", 31);
    if (!hba) error(o.at("hba"), "is required");
    p.hba = *hba;
    if (!hbas.insert(p.hba).second) error(o.at("hba"), "port " + std::to_string(p.hba) + " is listed twice");
    p.caps = o.u32("caps", 0, UINT32_MAX);
    p.portMultiplier = o.boolean("portMultiplier", false);
    std::set<uint32_t> numbers;
    if (const json* devices = o.list("devices")) {
      for (size_t k = 0; k < devices->size(); ++k) {
        Obj d((*devices)[k], item(o.at("devices"), k));
        Device dev;
        readDevice(d, dev, k);
        if (!numbers.insert(dev.number).second) error(d.at("number"), "device number used twice on the port");
        // Applies to default numbers too: a second device without a number gets 1 and so needs
        // portMultiplier on its port.
        if (dev.number != 0 && !p.portMultiplier) error(d.at("number"), "needs a port multiplier on the port");
        // The RAID driver tells disks apart by their serial, so at most one disk may have a blank one.
        std::string key = dev.atapi ? dev.serial : raidSerialOf(dev);
        // A blank serial is left out of the check for an ATAPI device, but entered for a disk. The
        // first blank disk thus puts an empty key in the set, and the second one finds it there
        // and is refused.
        if ((!key.empty() || !dev.atapi) && !serials.insert(key).second)
          error(d.at("serial"), key.empty() ? "is blank, as another disk's is: at most one disk may report no serial"
                                            : "'" + shownText(dev.serial) + "' is used twice");
        p.devices.push_back(dev);
      }
    }
    std::sort(p.devices.begin(), p.devices.end(), [](const Device& a, const Device& b) { return a.number < b.number; });
    o.finish();
    s.ports.push_back(p);
  }
  // Both sorts wait until their list has been read, because the error paths count positions in the
  // scenario's own order.
  std::sort(s.ports.begin(), s.ports.end(), [](const Port& a, const Port& b) { return a.hba < b.hba; });
}

Role roleOf(const std::string& text, const std::string& where) {
  if (text == "passthru") return Role::PassThru;
  if (text == "free") return Role::Free;
  if (text == "spare") return Role::Spare;
  error(where, "must be \"passthru\", \"free\" or \"spare\" (members come from the arrays)");
}

// Runs after the ports are loaded, as it looks for the device behind the serial. Absent override
// keys leave their optionals unset, which keeps "not given" apart from a given 0.
void readRaidDisk(Obj& o, State& s) {
  auto serialText = o.text("serial", 20);
  if (!serialText || serialText->empty()) error(o.at("serial"), "is required");
  // Disks are known here by the first 16 characters of the serial. Two serials that differ only
  // from the 17th on are therefore the same disk and are refused as listed twice.
  std::string serial = serialText->substr(0, 16);
  RaidState& r = s.raid;
  if (std::any_of(r.disks.begin(), r.disks.end(), [&](const RaidDisk& d) { return d.serial == serial; }))
    error(o.at("serial"), "'" + shownText(serial) + "' is listed twice");
  RaidDisk d;
  d.serial = serial;
  uint32_t hba = 0;
  // d.serial has to be set before this call, which is given the record to find its device. `hba`
  // is read only when a device was found.
  const Device* dev = deviceOfDisk(s, d, &hba);
  if (dev) {
    d.homePort = hba;
    d.target = dev->number;
    d.totalBlocks = dev->sectors;
  } else {
    // No device stands behind this disk, so its place and size must come from the keys; only the
    // size has no default.
    d.pinned = true;
    d.homePort = o.u32("port", 0xFF, 0xFF);
    d.target = o.u32("target", 0, 14);
    auto blocks = o.number("totalBlocks", 0xFFFFFFFFFFFFull);
    if (!blocks) error(o.at("totalBlocks"), "is required for a disk without a device");
    d.totalBlocks = *blocks;
  }
  // The has() calls also make the three keys known, so the user gets this message and not "unknown
  // key" from finish().
  if (dev && (o.has("port") || o.has("target") || o.has("totalBlocks")))
    error(o.at("serial"), "a disk with a device takes port, target and size from the device");
  if (auto role = o.text("role", 8)) d.role = roleOf(*role, o.at("role"));
  d.presentOverride = o.boolean("present");
  d.failed = o.boolean("failed", false);
  d.stateOverride = o.u32("state");
  d.extraState = o.u32("stateBits", 0, UINT32_MAX);
  d.usageOverride = o.u32("usage");
  d.arrayIndexOverride = o.u32("arrayIndex");
  d.busIdOverride = o.u32("busId");
  d.targetIdOverride = o.u32("targetId");
  d.flagWord = o.u32("flagWord", 0, UINT32_MAX);
  d.cfgStatus = o.u32("cfgStatus", 0, UINT32_MAX);
  d.numPartitions = o.u32("numPartitions", 0, UINT32_MAX);
  d.writeCache = o.u32("writeCache", 1, UINT32_MAX);
  d.claimResult = o.u32("claimResult", 0, UINT32_MAX);
  d.claimFails = o.boolean("claimFails", false);
  o.finish();
  r.disks.push_back(d);
}

// Looks its members up among the RAID disks and changes their role, so the disks must be in place
// first.
void readArray(Obj& o, State& s, std::set<std::string>& declaredRoles) {
  RaidState& r = s.raid;
  Array a;
  const json* members = o.list("members");
  if (!members || members->empty()) error(o.at("members"), "is required");
  for (size_t i = 0; i < members->size(); ++i) {
    const json& m = (*members)[i];
    if (!m.is_string()) error(item(o.at("members"), i), "must be a disk serial");
    // Cut to 16 characters like the serials in the disk list, so a member may be written with its
    // full 20.
    std::string serial = m.get<std::string>().substr(0, 16);
    RaidDisk* d = nullptr;
    for (RaidDisk& x : r.disks)
      if (x.serial == serial) d = &x;
    if (!d) error(item(o.at("members"), i), "no disk has the serial '" + shownText(serial) + "'");
    // The role is set as each member is accepted, so this check finds a repeat within one array as
    // well as a disk that an earlier array already took.
    if (d->role == Role::Member) error(item(o.at("members"), i), "'" + shownText(serial) + "' is a member twice");
    // A role the scenario gave explicitly would be overwritten by Member, so such a disk is
    // refused instead.
    if (declaredRoles.count(serial)) error(item(o.at("members"), i), "'" + shownText(serial) + "' has a role of its own");
    d->role = Role::Member;
    a.members.push_back(serial);
  }
  a.stateOverride = o.u32("state");
  a.field165 = o.u32("field165", 3, UINT32_MAX);
  a.field167Override = o.u32("field167");
  a.flag = o.u32("flag", 0, UINT32_MAX);
  o.finish();
  r.arrays.push_back(a);
}

// Takes the metadata off and rounds down to a multiple of 2048 blocks. With 5000 blocks left after
// the metadata the result is 4096. The first test keeps the unsigned subtraction from wrapping on
// a small disk.
uint64_t usable(uint64_t total) { return total <= kMetadataBlocks ? 0 : (total - kMetadataBlocks) / 2048 * 2048; }

// Data blocks per member extent, as the driver lays the levels out; 0 when the members cannot hold
// the level's domains.
uint64_t dataPerExtent(uint32_t level, uint32_t n, uint32_t domains, uint64_t extent) {
  // Levels 3 and 5 give up one extent per domain and level 6 two. With four members in one domain,
  // level 5 holds 3 extents of data and level 6 holds 2; level 1 holds half of the members' space.
  // The comparisons keep the unsigned subtractions from wrapping.
  switch (level) {
    case 0:
      return n * extent;
    case 1:
      return n == 2 ? extent : n * extent / 2;
    case 5:
    case 3:
      return n > domains ? (n - domains) * extent : 0;
    case 6:
      return n > 2 * domains ? (n - 2 * domains) * extent : 0;
    default:
      return 0;
  }
}

// The smallest extent (blocks on each member) whose layout holds `data` blocks, given the data per
// 2^20-block extent: ceil(data * 2^20 / perExtent), worked out so that no step can overflow (the
// product itself does not fit 64 bits for the largest sizes a scenario may give).
uint64_t extentFor(uint64_t data, uint64_t perExtent) {
  // `perExtent` must not be 0, which readVolume checks first. Example for level 5 on three
  // members: perExtent is 2097152, and 3000000 blocks give 1 * 1048576 plus 451424 for the
  // remainder of 902848, in all 1500000 blocks on each member.
  const uint64_t unit = 1 << 20;
  return data / perExtent * unit + (data % perExtent * unit + perExtent - 1) / perExtent;
}

// Names are compared with those of the volumes read so far, on whichever array they lie, so a name
// is unique in the whole scenario.
void readVolumeName(Obj& o, const RaidState& r, Volume& v) {
  auto name = o.text("name", 16);
  if (!name || name->empty()) error(o.at("name"), "is required");
  v.name = *name;
  if (std::any_of(r.volumes.begin(), r.volumes.end(), [&](const Volume& x) { return x.name == v.name; }))
    error(o.at("name"), "'" + shownText(v.name) + "' is used twice");
}

// The array the volume lies on, its level and the domains its members are grouped in.
void readVolumeLayout(Obj& o, const RaidState& r, Volume& v) {
  // Needs the arrays to be loaded. The member count is copied into the volume here, for the domain
  // check below and for the extent computed in readVolume.
  auto arrayIndex = o.u32("array");
  if (!arrayIndex || *arrayIndex >= r.arrays.size()) error(o.at("array"), "must name one of the arrays (0 based)");
  v.arrayIndex = *arrayIndex;
  v.members = static_cast<uint32_t>(r.arrays[v.arrayIndex].members.size());
  v.level = o.u32("level", 0, UINT32_MAX);
  if (v.level != 0 && v.level != 1 && v.level != 3 && v.level != 5 && v.level != 6)
    error(o.at("level"), "must be 0, 1, 3, 5 or 6");
  // The default depends on the level, so level must be read first: 2 for level 1 and 1 for the
  // rest. A level 1 volume on a one-member array thus fails the check against the members.
  v.domains = o.u32("domains", v.level == 1 ? 2 : 1, 16);
  if (v.domains == 0) error(o.at("domains"), "must be at least 1");
  if (v.domains > v.members)
    error(o.at("domains"), std::to_string(v.domains) + " domains are more than the array's " +
                               std::to_string(v.members) + " members");
}

// The size, given in MB or in blocks; answers the key that gave it.
const char* readVolumeSize(Obj& o, Volume& v) {
  auto sizeMb = o.u32("sizeMB");
  auto blocks = o.number("dataBlocks", 0xFFFFFFFFFFFFull);
  if (sizeMb && blocks) error(o.at("sizeMB"), "give sizeMB or dataBlocks, not both");
  if (!sizeMb && !blocks) error(o.at("sizeMB"), "is required (or dataBlocks)");
  // One MB is 2048 blocks of 512 bytes. The value is widened before the product: a sizeMB of
  // 4194304 makes 2^33 blocks, which would not fit 32 bits.
  v.dataBlocks = blocks ? *blocks : uint64_t(*sizeMb) * 2048;
  return sizeMb ? "sizeMB" : "dataBlocks";
}

void readVolumeStrip(Obj& o, Volume& v) {
  auto stripBlocks = o.u32("stripBlocks");
  auto stripKb = o.u32("stripKB");
  if (stripBlocks && stripKb) error(o.at("stripBlocks"), "give stripBlocks or stripKB, not both");
  // The strip size is doubled into blocks in 32 bits; 2147483647 is the largest value whose double
  // still fits.
  if (stripKb && *stripKb > UINT32_MAX / 2) error(o.at("stripKB"), "is out of range (at most " + std::to_string(UINT32_MAX / 2) + ")");
  // One KB is two blocks. Without a key the strip is 128 blocks (64 KB) for level 0 and 64 blocks
  // (32 KB) for the other levels, so the level must be known by now.
  v.blocksPerStrip = stripBlocks ? *stripBlocks : stripKb ? *stripKb * 2 : (v.level == 0 ? 128 : 64);
}

// The words a scenario may set as the driver reports them, whatever the configuration says.
void readVolumeWords(Obj& o, Volume& v, size_t index) {
  v.tid = o.u32("tid", static_cast<uint32_t>(index), UINT32_MAX - 1);  // the driver numbers new volumes from tid + 1
  v.stateOverride = o.u32("state");
  v.secondState = o.u32("secondState", 0, UINT32_MAX);
  v.volState = o.u32("volState", 0, UINT32_MAX);
  v.optionBits = o.u32("optionBits", 0, UINT32_MAX);
  v.word112 = o.u32("word112", 0, UINT32_MAX);
  v.cfgStatus = o.u32("cfgStatus", 0, UINT32_MAX);
  v.mapStateOverride = o.u32("mapState");
  v.deviceStateOverride = o.u32("deviceState");
  // The default hangs on optionBits, which must therefore be read before it: 0 when either bit of
  // 0x0C00 is set, otherwise kNone.
  v.field428 = o.u32("field428", (v.optionBits & 0x0C00) ? 0 : kNone, UINT32_MAX);
  if (const json* cfg = o.find("cfg")) {
    Obj c(*cfg, o.at("cfg"));
    v.cfgAction = c.u32("action", 0, UINT32_MAX);
    v.priority = c.u32("priority", 0, UINT32_MAX);
    v.migrStateOverride = c.u32("migrState");
    v.migrTypeOverride = c.u32("migrType");
    v.migrPercentOverride = c.u32("migrPercent");
    c.finish();
  }
}

// The mere presence of the object makes a migration active, even when it is empty; type and
// percent then take their defaults.
void readVolumeMigration(Obj& o, Volume& v) {
  const json* m = o.find("migration");
  if (!m) return;
  Obj c(*m, o.at("migration"));
  v.migration.active = true;
  v.migration.type = c.u32("type", MigrType::Level, 5);
  v.migration.percent = c.u32("percent", 0, kProgressScale - 1);
  auto target = c.u32("targetMB");
  // Without a target the volume keeps its size, so dataBlocks has to be set before this runs.
  v.migration.targetBlocks = target ? uint64_t(*target) * 2048 : v.dataBlocks;
  c.finish();
}

// The volume must fit on its members next to the volumes before it.
void checkVolumeFits(const RaidState& r, const Volume& v, const std::string& sizeKey) {
  // The sum starts with the new volume's own extent, which is right only while the volume is not
  // in r.volumes yet; readVolume adds it after this check.
  uint64_t used = v.extent;
  // On overflow the sum is pinned to the largest value, so it cannot wrap round to a small one and
  // seem to fit.
  for (const Volume& other : r.volumes)
    if (other.arrayIndex == v.arrayIndex && __builtin_add_overflow(used, other.extent, &used)) used = UINT64_MAX;
  for (const std::string& serial : r.arrays[v.arrayIndex].members) {
    // Always found: readArray accepts a member only when a disk has its serial, so the pointer is
    // not null at the comparison below.
    const RaidDisk* d = nullptr;
    for (const RaidDisk& x : r.disks)
      if (x.serial == serial) d = &x;
    if (usable(d->totalBlocks) < used) error(sizeKey, "'" + shownText(v.name) + "' does not fit on its array's disk '" + shownText(serial) + "'");
  }
}

// The order matters: the layout gives level and members, the strip default needs the level, the
// extent needs layout and size, and the migration default needs the size. The volume joins the
// list only after the fit check.
void readVolume(Obj& o, State& s, size_t index) {
  RaidState& r = s.raid;
  Volume v;
  readVolumeName(o, r, v);
  readVolumeLayout(o, r, v);
  const char* sizeKey = readVolumeSize(o, v);
  readVolumeStrip(o, v);
  // Works out the data held when each member gives 2^20 blocks. Zero means that the members cannot
  // carry the level, and stopping there also protects the division in extentFor.
  uint64_t perExtent = dataPerExtent(v.level, v.members, v.domains, 1 << 20);
  if (perExtent == 0)
    error(o.at("level"), "does not fit " + std::to_string(v.members) + " members in " + std::to_string(v.domains) +
                             " domains");
  v.extent = extentFor(v.dataBlocks, perExtent);
  readVolumeWords(o, v, index);
  readVolumeMigration(o, v);
  o.finish();
  checkVolumeFits(r, v, o.at(sizeKey));
  r.volumes.push_back(v);
  // Keeps nextTid above every tid read so far, also when the scenario gives them out of order. The
  // limit on tid keeps the addition from wrapping.
  r.nextTid = std::max(r.nextTid, v.tid + 1);
}

void readVersion(Obj& o, State& s) {
  auto type = o.u32("type");
  if (!type || (*type != 1 && *type != 2)) error(o.at("type"), "must be 1 or 2");
  // Types 1 and 2 select entries 0 and 1. The entry is changed in place, so keys that are left out
  // keep the values it already has.
  VersionAnswer& v = s.raid.versions[*type - 1];
  if (const json* rv = o.list("recordVersion")) {
    if (rv->size() != 2) error(o.at("recordVersion"), "must hold two numbers");
    // A record version above 255 is stored as 255, whereas one of the `numbers` above 65535 is
    // refused.
    v.recVersion0 = static_cast<uint8_t>(std::min<uint64_t>(parseNumber((*rv)[0], o.at("recordVersion")), 0xFF));
    v.recVersion1 = static_cast<uint8_t>(std::min<uint64_t>(parseNumber((*rv)[1], o.at("recordVersion")), 0xFF));
  }
  if (const json* n = o.list("numbers")) {
    if (n->size() != 4) error(o.at("numbers"), "must hold four numbers");
    for (size_t i = 0; i < 4; ++i) {
      uint64_t x = parseNumber((*n)[i], o.at("numbers"));
      if (x > 0xFFFF) error(o.at("numbers"), "numbers are 16-bit");
      v.numbers[i] = static_cast<uint16_t>(x);
    }
  }
  v.levelMask = static_cast<uint16_t>(o.u32("levelMask", v.levelMask, 0xFFFF));
  v.stripMask = static_cast<uint16_t>(o.u32("stripMask", v.stripMask, 0xFFFF));
  v.maxMembers = static_cast<uint16_t>(o.u32("maxMembers", v.maxMembers, 0xFFFF));
  v.secondLimit = static_cast<uint16_t>(o.u32("secondLimit", v.secondLimit, 0xFFFF));
  v.volumesPerArray = static_cast<uint8_t>(o.u32("volumesPerArray", v.volumesPerArray, 0xFF));
  v.thirdLimit = static_cast<uint8_t>(o.u32("thirdLimit", v.thirdLimit, 0xFF));
  o.finish();
}

// The sequence follows the lookups: arrays search the disks by serial, and volumes point into the
// arrays by index.
void readRaid(Obj& o, State& s) {
  std::set<std::string> declaredRoles;
  if (const json* disks = o.list("disks"))
    for (size_t i = 0; i < disks->size(); ++i) {
      Obj d((*disks)[i], item(o.at("disks"), i));
      readRaidDisk(d, s);
      // readRaidDisk has just appended this disk, so back() is the right one and holds the serial
      // already cut to 16 characters, the form readArray looks for. Only the key in the text
      // counts, as the role field has a value either way.
      if ((*disks)[i].contains("role")) declaredRoles.insert(s.raid.disks.back().serial);
    }
  syncRaidDisks(s);
  if (const json* arrays = o.list("arrays"))
    for (size_t i = 0; i < arrays->size(); ++i) {
      Obj a((*arrays)[i], item(o.at("arrays"), i));
      readArray(a, s, declaredRoles);
    }
  if (const json* volumes = o.list("volumes"))
    for (size_t i = 0; i < volumes->size(); ++i) {
      Obj v((*volumes)[i], item(o.at("volumes"), i));
      readVolume(v, s, i);
    }
  if (const json* versions = o.list("versions"))
    for (size_t i = 0; i < versions->size(); ++i) {
      Obj v((*versions)[i], item(o.at("versions"), i));
      readVersion(v, s);
    }
  o.finish();
}

FaultKind faultKindOf(const std::string& text, const std::string& where) {
  if (text == "fail") return FaultKind::Fail;
  if (text == "bytes") return FaultKind::ByteCount;
  if (text == "stuck") return FaultKind::Stuck;
  if (text == "triggerError") return FaultKind::TriggerError;
  if (text == "claimFail") return FaultKind::ClaimFail;
  if (text == "version") return FaultKind::Version;
  error(where, "must be one of fail, bytes, stuck, triggerError, claimFail, version");
}

VersionMode versionModeOf(const std::string& text, const std::string& where) {
  if (text == "missing") return VersionMode::Missing;
  if (text == "noData") return VersionMode::NoData;
  if (text == "badChecksum") return VersionMode::BadChecksum;
  if (text == "short") return VersionMode::Short;
  if (text == "unsigned") return VersionMode::Unsigned;
  error(where, "must be one of missing, noData, badChecksum, short, unsigned");
}

// Reads every key for every kind of fault and only then checks what the chosen kind needs.
// Optional filters that are left out stay unset rather than becoming 0.
Fault readFault(Obj& o) {
  Fault f;
  auto kind = o.text("kind", 16);
  if (!kind) error(o.at("kind"), "is required");
  f.kind = faultKindOf(*kind, o.at("kind"));
  f.code = o.u32("code");
  f.controlCode = o.u32("controlCode");
  f.subFunction = o.u32("subFunction");
  f.group = o.u32("group");
  f.field = o.u32("field");
  f.index = o.u32("index");
  f.type = o.u32("type");
  f.write = o.boolean("write");
  f.path = o.text("path", 64);
  f.after = o.u32("after", 0, UINT32_MAX);
  f.count = o.u32("count", 0, UINT32_MAX);
  f.bytesReturned = o.u32("bytesReturned");
  if (const json* extra = o.find("extra")) {
    // A byte count is 32 bits: anything further from the buffer size than that says nothing more.
    const int64_t limit = UINT32_MAX;
    // Checked by hand because parseNumber refuses negative values, and this one may be below zero.
    // A number written as text is not accepted here.
    if (!extra->is_number_integer()) error(o.at("extra"), "must be a whole number");
    // Unsigned values are compared as unsigned: one above the int64_t range would turn negative if
    // read as signed and could pass the wrong test.
    if ((extra->is_number_unsigned() && extra->get<uint64_t>() > uint64_t(limit)) ||
        (!extra->is_number_unsigned() && (extra->get<int64_t>() < -limit || extra->get<int64_t>() > limit)))
      error(o.at("extra"), "is out of range (-4294967295 to 4294967295)");
    f.extra = extra->get<int64_t>();
  }
  f.trigger = o.u32("trigger");
  f.error = o.u32("error", 29, UINT32_MAX);
  f.message = o.text("message", 127);
  auto serial = o.text("serial", 20);
  if (serial) f.serial = *serial;
  f.port = o.u32("port");
  if (auto mode = o.text("mode", 16)) f.mode = versionModeOf(*mode, o.at("mode"));
  f.length = o.u32("length", 20, 26);
  // Runs before finish(), so a missing companion key is reported ahead of any unknown key.
  switch (f.kind) {
    case FaultKind::ByteCount:
      if (!f.bytesReturned && !f.extra) error(o.at("kind"), "a bytes fault needs bytesReturned or extra");
      break;
    case FaultKind::TriggerError:
      // f.error holds its default of 29 even when the key is absent, so only has() can tell
      // whether the scenario gave it. The mode of a version fault is tested the same way.
      if (!o.has("error")) error(o.at("kind"), "a triggerError fault needs error");
      break;
    case FaultKind::ClaimFail:
      if (!f.serial && !f.port) error(o.at("kind"), "a claimFail fault needs serial or port");
      break;
    case FaultKind::Version:
      if (!o.has("mode")) error(o.at("kind"), "a version fault needs mode");
      if (f.type && *f.type != 1 && *f.type != 2) error(o.at("type"), "must be 1 or 2");
      break;
    default:
      break;
  }
  o.finish();
  return f;
}

// Runs once the ports are known. A given CAP or PI is taken as it stands, and portCount plays no
// part when CAP is given; what is missing is derived from the port list.
void finishController(State& s, uint32_t ports, std::optional<uint32_t> cap, std::optional<uint32_t> pi, bool pm,
                      bool ems) {
  Controller& c = s.controller;
  uint32_t highest = 0;
  // Port numbers start at 0, so the count needed is the highest number plus one. Ports 0 and 5
  // give 6.
  for (const Port& p : s.ports) highest = std::max(highest, p.hba + 1);
  if (cap) {
    c.cap = *cap;
  } else {
    // Without a count the listed ports decide, with at least 1 so that `ports - 1` below cannot
    // wrap. CAP holds the count less one in its low five bits, so 6 ports are stored as 5.
    if (ports == 0) ports = std::max<uint32_t>(highest, 1);
    if (ports < highest) error("controller.portCount", "is smaller than the highest listed port");
    // 64-bit, NCQ, SNotification, staggered spin-up, link power management, command list
    // override, 6 Gb/s, PIO multiple DRQ, slumber, partial, 32 command slots, external SATA.
    c.cap = 0xEF30FF20u | (pm ? 1u << 17 : 0) | (ems ? 1u << 6 : 0) | ((ports - 1) & 0x1F);
  }
  if (pi) {
    c.pi = *pi;
  } else {
    // One bit for each listed port: ports 0 and 5 give 0x21.
    c.pi = 0;
    for (const Port& p : s.ports) c.pi |= 1u << p.hba;
  }
  // Done for derived and given values alike, since a CAP or PI from the scenario may leave out a
  // port that it lists.
  for (const Port& p : s.ports) {
    if (!(c.pi >> p.hba & 1) || p.hba >= sim::portCount(s))
      error("ports", "port " + std::to_string(p.hba) + " is not implemented by PI and CAP");
    if (p.devices.size() > 1 && !(c.cap >> 17 & 1)) error("ports", "port multipliers need CAP bit 17");
  }
}

// Ports come before finishController, which derives CAP and PI from them, and before the RAID
// part, whose disks are matched to devices.
void loadInto(const std::string& text, State& s) {
  json root = parseJson(text);
  Obj o(root, "");
  // The value is not kept; reading it makes the key known to finish() and checks that it is a text
  // of at most 4096 bytes.
  o.text("description", 4096);
  uint32_t portCount = 0;
  std::optional<uint32_t> cap, pi;
  bool pm = true, ems = true;
  if (const json* c = o.find("controller")) {
    Obj co(*c, "controller");
    readController(co, s, portCount, cap, pi, pm, ems);
  }
  if (const json* ports = o.list("ports")) readPorts(*ports, s);
  finishController(s, portCount, cap, pi, pm, ems);
  if (const json* raid = o.find("raid")) {
    Obj ro(*raid, "raid");
    readRaid(ro, s);
  } else {
    syncRaidDisks(s);
  }
  if (const json* timing = o.find("timing")) {
    Obj t(*timing, "timing");
    // As with the pci keys, the present value is the fallback, so a timing object needs to hold
    // only what it changes.
    s.timing.inProgressReads = t.u32("inProgressReads", s.timing.inProgressReads, 100000);
    s.timing.migrationMBps = t.u32("migrationMBps", s.timing.migrationMBps, kMaxRebuildMBps);
    // Scenarios of before migrations followed the clock still load; the step they gave is unused.
    t.u32("migrationStep", UINT32_MAX);
    s.timing.rebuildMBps = t.u32("rebuildMBps", s.timing.rebuildMBps, kMaxRebuildMBps);
    s.timing.latencyUs = t.u32("latencyUs", s.timing.latencyUs, kMaxLatencyUs);
    s.timing.mediumLatencyUs = t.u32("mediumLatencyUs", s.timing.mediumLatencyUs, kMaxLatencyUs);
    t.finish();
  }
  if (const json* faults = o.list("faults"))
    for (size_t i = 0; i < faults->size(); ++i) {
      Obj f((*faults)[i], item("faults", i));
      s.faults.push_back(readFault(f));
    }
  o.finish();
  // Called once more at the end, as the call inside readRaid came before the arrays and volumes
  // were read.
  syncRaidDisks(s);
}

}  // namespace

// Loads into a model of its own and moves it to `out` only on success, so a failed load leaves the
// caller's model as it was. `message` is written only on failure.
bool loadScenarioText(const std::string& text, State& out, std::string& message) {
  try {
    State s;
    loadInto(text, s);
    out = std::move(s);
    return true;
  } catch (const ScenarioError& e) {
    message = placed(text, e);
  } catch (const std::exception& e) {
    message = std::string("scenario not usable: ") + e.what();
  }
  return false;
}

// Takes one fault object or a list of them. All are read before the first is added, so an error in
// the last one leaves the model's faults unchanged; an empty list succeeds and adds nothing.
bool parseFaultText(const std::string& text, State& s, std::string& message) {
  try {
    json root = parseJson(text);
    std::vector<Fault> added;
    if (root.is_array()) {
      for (size_t i = 0; i < root.size(); ++i) {
        // The path starts with "fault", the same root that is passed to placed() below, which cuts
        // it off again to find the place in the text.
        Obj o(root[i], item("fault", i));
        added.push_back(readFault(o));
      }
    } else {
      Obj o(root, "fault");
      added.push_back(readFault(o));
    }
    s.faults.insert(s.faults.end(), added.begin(), added.end());
    return true;
  } catch (const ScenarioError& e) {
    message = placed(text, e, "fault");
  } catch (const std::exception& e) {
    message = e.what();
  }
  return false;
}

// Reads as position 0, so a device without those keys gets number 0 and smartSeed 1. `out` is
// filled while reading, so after a false result it may hold some of the new values.
bool parseDeviceText(const std::string& text, Device& out, std::string& message) {
  try {
    json root = parseJson(text);
    Obj o(root, "device");
    readDevice(o, out, 0);
    return true;
  } catch (const ScenarioError& e) {
    message = placed(text, e, "device");
  } catch (const std::exception& e) {
    message = e.what();
  }
  return false;
}

}  // namespace sim
