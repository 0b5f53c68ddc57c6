// "linkcomponent_params.txt": the context limits, the QoS profiles and the
// rules that decide what QoS a context gets or whether it is refused. Lines
// are "|"-separated fields whose first is the key (any letter case). A line
// in error is dropped with an error record; the others still count.
#include <cstring>
#include <string_view>

#include "qor_file.h"
#include "qor_link_internal.h"
#include "qor_memory.h"

namespace {

// A line of 1023 characters still counts and one of 1024 is dropped; leading blanks and the line
// break are not counted.
constexpr size_t kMaxLineLength = 1023;
constexpr size_t kMaxFields = 16;
constexpr T_Qor_UInt32 kMaxFileSize = 1u << 20;  // far beyond any real parameter file

// The items are views into the text being parsed, so a Fields value must not outlive it. Split
// fills at least one item, which lets ParseLine read item[0] unchecked.
struct Fields {
  std::string_view item[kMaxFields];
  size_t count = 0;
};

// The lengths are compared first because a view has no terminating null: "Prof" must not match
// "Profile".
bool EqualNoCase(std::string_view a, const char* b) {
  return a.size() == std::strlen(b) && Qor_StrNICmp(a.data(), b, a.size()) == 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits at "|"; a final bar closes the last field instead of opening an empty one.
Fields Split(std::string_view line) {
  Fields f;
  // "a||b" gives three fields with an empty middle one, while "a|b|" gives two.
  while (f.count < kMaxFields) {
    const size_t bar = line.find('|');
    f.item[f.count++] = Trim(line.substr(0, bar));
    if (bar == std::string_view::npos || bar + 1 == line.size()) break;
    line.remove_prefix(bar + 1);
  }
  return f;
}

// A decimal number no larger than limit; anything else is refused rather
// than cut to the field's width, which would change its meaning.
bool ParseNumber(std::string_view s, T_Qor_UInt32 limit, T_Qor_UInt32* pValue) {
  // Ten digits reach at most 9,999,999,999, so the 64-bit sum cannot overflow before the limit
  // check.
  if (s.empty() || s.size() > 10) return false;
  T_Qor_UInt64 value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<T_Qor_UInt32>(c - '0');
  }
  if (value > limit) return false;
  *pValue = static_cast<T_Qor_UInt32>(value);
  return true;
}

struct ClassWord {
  const char* word;
  T_Qor_UInt32 trafficClass;
};
// The words are the file's spelling: "Stream" selects the streaming class and "Streaming" is not
// recognised. The enum starts at 1, which leaves 0 free for ClassOf to mean no match.
constexpr ClassWord kClassWords[] = {
    {"Background", e_Qor_TrafficClass_Background},
    {"Interactive", e_Qor_TrafficClass_Interactive},
    {"Stream", e_Qor_TrafficClass_Streaming},
    {"Conversational", e_Qor_TrafficClass_Conversational},
};

T_Qor_UInt32 ClassOf(std::string_view word) {
  for (const ClassWord& c : kClassWords) {
    if (EqualNoCase(word, c.word)) return c.trafficClass;
  }
  return 0;
}

bool LineError(T_Qor_Status status) {
  QOR_FAIL(e_Qor_Module_LinkMonitor, e_Qor_LinkFn_ParamsLine, status);
  return false;
}

struct LimitKey {
  const char* key;
  T_Qor_UInt8 T_Qor_LinkParams::*field;
};
constexpr LimitKey kLimitKeys[] = {
    {"Max_PrimaryPDPCtxt", &T_Qor_LinkParams::ucMaxPrimary},
    {"Max_SecondaryPDPCtxt", &T_Qor_LinkParams::ucMaxSecondary},
    {"Min_WiFiStrength", &T_Qor_LinkParams::ucMinWiFiStrength},
    {"Max_WiFiStrength", &T_Qor_LinkParams::ucMaxWiFiStrength},
};

// "Profile|id|class|a|b|c|d": a is value 1, b value 3, c value 2, d value 4.
bool ParseProfile(const Fields& f, T_Qor_LinkParams* p) {
  if (f.count < 7) return LineError(e_Qor_Status_InvalidParameter);
  T_Qor_UInt32 id = 0, v[4] = {};
  const T_Qor_UInt32 trafficClass = ClassOf(f.item[2]);
  if (trafficClass == 0) return false;
  if (!ParseNumber(f.item[1], 0xFFFF, &id)) return LineError(e_Qor_Status_InvalidParameter);
  for (int i = 0; i < 4; ++i) {
    if (!ParseNumber(f.item[3 + i], 0xFF, &v[i])) return LineError(e_Qor_Status_InvalidParameter);
  }
  // The file lists both downlink rates before the uplink ones, the struct both maximum rates
  // first: "10|20|30|40" becomes {10, 30, 20, 40}. A repeated id is stored as well, but the lookup
  // in Qor_LinkRulesApply takes the first.
  p->profiles.push_back({static_cast<T_Qor_UInt16>(id), {v[0], v[2], v[1], v[3], trafficClass}});
  return true;
}

// Reads the fields after the fourth, whose meaning depends on the type. On failure pRule may be
// partly filled, so the caller passes a scratch slot.
bool ParseRuleFields(const Fields& f, T_Qor_Int32 type, T_Qor_LinkRuleSlot* pRule) {
  T_Qor_UInt32 value = 0;
  switch (type) {
    case e_Qor_LinkRule_Refuse:
      if (f.count < 5 || !ParseNumber(f.item[4], 0xFFFF, &value)) return false;
      pRule->usCause = static_cast<T_Qor_UInt16>(value);
      return true;
    case e_Qor_LinkRule_Scale:
      if (f.count < 8) return false;
      // Kept in file order, which Qor_LinkRulesApply reads as maximum downlink, guaranteed
      // downlink, maximum uplink, guaranteed uplink. Values up to 255 are accepted, so a rule can
      // also raise a rate.
      for (int i = 0; i < 4; ++i) {
        if (!ParseNumber(f.item[4 + i], 0xFF, &value)) return false;
        pRule->aucPercent[i] = static_cast<T_Qor_UInt8>(value);
      }
      return true;
    default: {
      const T_Qor_UInt32 trafficClass = f.count >= 6 ? ClassOf(f.item[4]) : 0;
      if (trafficClass == 0 || !ParseNumber(f.item[5], 0xFFFF, &value)) return false;
      // The profile id is not looked up here, so its Profile line may come later in the file; an
      // id without a profile gives the default QoS when the rule is applied.
      pRule->mappings.push_back({trafficClass, static_cast<T_Qor_UInt16>(value)});
      return true;
    }
  }
}

// "Rule|type|Primary or Secondary|Activation or Modification|..." fills one slot.
bool ParseRule(const Fields& f, T_Qor_LinkParams* p) {
  T_Qor_UInt32 type = 0;
  if (f.count < 4 || !ParseNumber(f.item[1], e_Qor_LinkRule_Map, &type)) return false;
  const int direction = EqualNoCase(f.item[2], "Primary")     ? 0
                        : EqualNoCase(f.item[2], "Secondary") ? 1
                                                              : -1;
  const int operation = EqualNoCase(f.item[3], "Activation")     ? 0
                        : EqualNoCase(f.item[3], "Modification") ? 1
                                                                 : -1;
  if (direction < 0 || operation < 0) return false;
  T_Qor_LinkRuleSlot& slot = p->slots[direction][operation];
  const bool bMapping = type == e_Qor_LinkRule_Map;
  // The first rule keeps the slot and a later one is refused, except that mapping lines for one
  // slot add up, so several traffic classes can be mapped.
  if (slot.type != e_Qor_LinkRule_Empty && !(bMapping && slot.type == e_Qor_LinkRule_Map)) {
    return LineError(e_Qor_Status_AlreadyExists);
  }
  // Parsing into a scratch slot leaves the stored rule untouched by a bad line. The earlier
  // mappings are copied first, or replacing the slot would lose them.
  T_Qor_LinkRuleSlot parsed;
  parsed.mappings = slot.mappings;
  if (!ParseRuleFields(f, static_cast<T_Qor_Int32>(type), &parsed)) {
    return LineError(e_Qor_Status_InvalidParameter);
  }
  parsed.type = static_cast<T_Qor_Int32>(type);
  slot = std::move(parsed);
  return true;
}

void ParseLine(std::string_view line, T_Qor_LinkParams* p) {
  if (line.front() == '#') return;
  const Fields f = Split(line);
  for (const LimitKey& limit : kLimitKeys) {
    if (!EqualNoCase(f.item[0], limit.key)) continue;
    T_Qor_UInt32 value = 0;
    if (f.count < 2 || !ParseNumber(f.item[1], 0xFF, &value)) {
      LineError(e_Qor_Status_InvalidParameter);
      return;
    }
    // When a key is repeated the last good line wins; a bad number keeps the earlier value.
    p->*limit.field = static_cast<T_Qor_UInt8>(value);
    return;
  }
  if (EqualNoCase(f.item[0], "Profile"))
    ParseProfile(f, p);
  else if (EqualNoCase(f.item[0], "Rule"))
    ParseRule(f, p);
}

bool IsLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Dropped lines do not change the result, and pParams is not reset: limits that the text does not
// name keep the caller's values.
T_Qor_Status Qor_LinkParamsParse(const char* pText, size_t length, T_Qor_LinkParams* pParams) {
  if (pParams == nullptr || (pText == nullptr && length > 0)) {
    return QOR_CATCH(e_Qor_Module_LinkMonitor, e_Qor_LinkFn_ParamsLoad, e_Qor_Status_NullPointer);
  }
  std::string_view rest(pText, length);
  while (!rest.empty()) {
    while (!rest.empty() && IsLineSpace(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) break;
    // The last line may lack a line break; find_first_of then gives npos and min cuts it to the
    // remaining length.
    const size_t end = std::min(rest.find_first_of("\r\n"), rest.size());
    // An over-long line is dropped whole: a cut line could read as another value.
    if (end > kMaxLineLength)
      LineError(e_Qor_Status_SizeLimitation);
    else
      ParseLine(rest.substr(0, end), pParams);
    // The line break itself stays and is skipped as leading space on the next pass, which also
    // covers "\r\n" and blank lines.
    rest.remove_prefix(end);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_LinkParamsLoad(T_Qor_HString hPath, T_Qor_LinkParams* pParams) {
  T_Qor_Bool bExists = 0;
  T_Qor_Status status = Qor_FileExists(hPath, &bExists);
  if (Qor_IsFailure(status))
    return QOR_FAIL(e_Qor_Module_LinkMonitor, e_Qor_LinkFn_ParamsLoad, status);
  if (!bExists) return e_Qor_Status_NotFound;
  std::string text;
  status = Qor_FileReadAll(hPath, kMaxFileSize, &text);
  if (Qor_IsFailure(status)) {
    return QOR_FAIL(e_Qor_Module_LinkMonitor, e_Qor_LinkFn_ParamsLoad, e_Qor_Status_UnknownFailure);
  }
  return Qor_LinkParamsParse(text.data(), text.size(), pParams);
}
