// The busy callee's dialogs from its dialog-info documents (RFC 4235): the
// watch redials once the callee has no dialog left.
#include <string_view>

#include "qor_memory.h"
#include "qor_ms_readers_private.h"
#include "qor_string.h"
#include "qor_trace.h"
#include "qor_xml.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
constexpr T_Qor_UInt16 fnReadDialogInfo = 80;
constexpr std::string_view kNamespace = "urn:ietf:params:xml:ns:dialog-info";

std::string_view TrimXmlSpace(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

struct StateName {
  const char* text;
  T_Qor_UInt8 state;
};
const StateName kStates[] = {
    {"trying", e_Qor_DialogInfoState_Trying},
    {"proceeding", e_Qor_DialogInfoState_Proceeding},
    {"early", e_Qor_DialogInfoState_Early},
    {"confirmed", e_Qor_DialogInfoState_Confirmed},
    {"terminated", e_Qor_DialogInfoState_Terminated},
};

// Where the reading stands: the element levels it reads, by depth.
enum class Level { Document, Root, Dialog, State };

struct Reading {
  const T_Qor_MSDialogList* pList = nullptr;
  Level level = Level::Document;
  T_Qor_UInt32 depth = 0;      // open elements
  T_Qor_UInt32 skipDepth = 0;  // depth of an element skipped with its content; 0 when none
  bool full = false;
  T_Qor_MSDialogInfo current;
  std::vector<T_Qor_MSDialogInfo> dialogs;
  T_Qor_Status error = e_Qor_Status_Success;
};

Reading& ReadingOf(T_Qor_XmlParser hParser) { return *static_cast<Reading*>(hParser->m_pUserData); }

void Fail(T_Qor_XmlParser hParser, T_Qor_Status status) {
  Reading& r = ReadingOf(hParser);
  if (Qor_IsSuccess(r.error)) r.error = status;
  Qor_XmlParserStop(hParser);
}

bool IsOurs(T_Qor_HString hNamespace, T_Qor_HString hLocal, std::string_view name) {
  return Qor_MSUtf8Of(hNamespace) == kNamespace && Qor_MSEqualsNoCase(Qor_MSUtf8Of(hLocal), name);
}

bool IsDecimal(std::string_view text) {
  if (text.empty() || text.size() > 9) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The root's attributes: the document's kind decides whether it may come now.
T_Qor_Status ReadRoot(Reading& r, T_Qor_HString* phPairs, T_Qor_UInt16 count) {
  bool partial = true;
  for (T_Qor_UInt16 i = 0; i < count; i++) {
    const std::string name = Qor_MSUtf8Of(phPairs[2 * i]);
    const std::string value = Qor_MSUtf8Of(phPairs[2 * i + 1]);
    if (Qor_MSEqualsNoCase(name, "version") && !IsDecimal(value))
      return e_Qor_Status_InvalidParameter;
    if (!Qor_MSEqualsNoCase(name, "state")) continue;
    if (value == "full") {
      partial = false;
    } else if (value != "partial") {
      return e_Qor_Status_InvalidParameter;
    }
  }
  // A partial document only updates a list a full one made.
  if (partial && !r.pList->exists) return e_Qor_Status_IllegalState;
  r.full = !partial;
  return e_Qor_Status_Success;
}

struct AttributeField {
  const char* name;
  std::string T_Qor_MSDialogInfo::*field;
};
const AttributeField kDialogAttributes[] = {
    {"id", &T_Qor_MSDialogInfo::id},
    {"call-id", &T_Qor_MSDialogInfo::callId},
    {"local-tag", &T_Qor_MSDialogInfo::localTag},
    {"remote-tag", &T_Qor_MSDialogInfo::remoteTag},
    {"direction", &T_Qor_MSDialogInfo::direction},
};
const AttributeField kStateAttributes[] = {
    {"event", &T_Qor_MSDialogInfo::event},
    {"code", &T_Qor_MSDialogInfo::code},
};

template <size_t N>
void ReadAttributes(const AttributeField (&fields)[N], T_Qor_MSDialogInfo* pDialog,
                    T_Qor_HString* phPairs, T_Qor_UInt16 count) {
  for (T_Qor_UInt16 i = 0; i < count; i++) {
    const std::string name = Qor_MSUtf8Of(phPairs[2 * i]);
    for (const AttributeField& f : fields) {
      if (Qor_MSEqualsNoCase(name, f.name)) pDialog->*f.field = Qor_MSUtf8Of(phPairs[2 * i + 1]);
    }
  }
}

void OnStart(T_Qor_XmlParser hParser, T_Qor_HString hNamespace, T_Qor_HString hLocal,
             T_Qor_HString* phPairs, T_Qor_UInt16 count) {
  Reading& r = ReadingOf(hParser);
  r.depth++;
  if (r.skipDepth != 0) return;
  switch (r.level) {
    case Level::Document: {
      if (!IsOurs(hNamespace, hLocal, "dialog-info"))
        return Fail(hParser, e_Qor_Status_InvalidParameter);
      const T_Qor_Status status = ReadRoot(r, phPairs, count);
      if (Qor_IsFailure(status)) return Fail(hParser, status);
      r.level = Level::Root;
      return;
    }
    case Level::Root:
      if (!IsOurs(hNamespace, hLocal, "dialog")) break;
      r.level = Level::Dialog;
      r.current = T_Qor_MSDialogInfo();
      return ReadAttributes(kDialogAttributes, &r.current, phPairs, count);
    case Level::Dialog:
      if (IsOurs(hNamespace, hLocal, "dialog")) return Fail(hParser, e_Qor_Status_InvalidParameter);
      if (!IsOurs(hNamespace, hLocal, "state")) break;
      r.level = Level::State;
      return ReadAttributes(kStateAttributes, &r.current, phPairs, count);
    case Level::State: return Fail(hParser, e_Qor_Status_InvalidParameter);
  }
  // Elements we do not read (local, remote, duration, extensions) go whole.
  r.skipDepth = r.depth;
}

void OnEnd(T_Qor_XmlParser hParser, T_Qor_HString, T_Qor_HString) {
  Reading& r = ReadingOf(hParser);
  const T_Qor_UInt32 depth = r.depth--;
  if (r.skipDepth != 0) {
    if (depth == r.skipDepth) r.skipDepth = 0;
    return;
  }
  if (r.level == Level::State) {
    r.level = Level::Dialog;
  } else if (r.level == Level::Dialog) {
    // The id keys the list: a dialog without one could never be matched again.
    if (r.current.id.empty()) return Fail(hParser, e_Qor_Status_InvalidParameter);
    r.dialogs.push_back(std::move(r.current));
    r.current = T_Qor_MSDialogInfo();
    r.level = Level::Root;
  }
}

void OnText(T_Qor_XmlParser hParser, T_Qor_HString hText) {
  Reading& r = ReadingOf(hParser);
  if (r.skipDepth != 0 || r.level != Level::State) return;
  const std::string text = Qor_MSUtf8Of(hText);
  const std::string_view state = TrimXmlSpace(text);
  if (state.empty()) return;
  if (r.current.state != e_Qor_DialogInfoState_None)
    return Fail(hParser, e_Qor_Status_InvalidParameter);
  for (const StateName& s : kStates) {
    if (Qor_MSEqualsNoCase(state, s.text)) {
      r.current.state = s.state;
      return;
    }
  }
  Fail(hParser, e_Qor_Status_InvalidParameter);
}

// The position of the dialog with this id, searched from the newest; the
// list's size when none.
size_t IndexOf(const std::vector<T_Qor_MSDialogInfo>& dialogs, const std::string& id) {
  for (size_t i = dialogs.size(); i > 0; i--) {
    if (Qor_MSEqualsNoCase(dialogs[i - 1].id, id)) return i - 1;
  }
  return dialogs.size();
}

void Update(T_Qor_MSDialogInfo* pStored, const T_Qor_MSDialogInfo& read) {
  for (const AttributeField& f : kDialogAttributes) {
    if (!(read.*f.field).empty()) pStored->*f.field = read.*f.field;
  }
  for (const AttributeField& f : kStateAttributes) {
    if (!(read.*f.field).empty()) pStored->*f.field = read.*f.field;
  }
  pStored->state = read.state;
}

// One read dialog into a list: a terminated one leaves, one without a state
// changes nothing, any other is added or updated.
void Merge(std::vector<T_Qor_MSDialogInfo>* pDialogs, const T_Qor_MSDialogInfo& read) {
  if (read.state == e_Qor_DialogInfoState_None) return;
  const size_t found = IndexOf(*pDialogs, read.id);
  if (found == pDialogs->size()) {
    if (read.state != e_Qor_DialogInfoState_Terminated) pDialogs->push_back(read);
  } else if (read.state == e_Qor_DialogInfoState_Terminated) {
    pDialogs->erase(pDialogs->begin() + static_cast<std::ptrdiff_t>(found));
  } else {
    Update(&(*pDialogs)[found], read);
  }
}

// A full document is the callee's whole state (RFC 4235 §4.1): a dialog it
// no longer names has ended, even without a terminated entry.
std::vector<T_Qor_MSDialogInfo> Apply(const T_Qor_MSDialogList& list, const Reading& r) {
  std::vector<T_Qor_MSDialogInfo> dialogs;
  if (!r.full) dialogs = list.dialogs;
  for (const T_Qor_MSDialogInfo& read : r.dialogs) {
    const size_t known = IndexOf(list.dialogs, read.id);
    // Named without a state in a full document: still there, as we knew it.
    if (r.full && read.state == e_Qor_DialogInfoState_None && known < list.dialogs.size() &&
        IndexOf(dialogs, read.id) == dialogs.size()) {
      dialogs.push_back(list.dialogs[known]);
    }
    Merge(&dialogs, read);
  }
  return dialogs;
}

}  // namespace

T_Qor_Status Qor_MSDialogInfoRead(T_Qor_MSDialogList* pList, const char* pBody,
                                  T_Qor_UInt32 length) {
  if (pList == nullptr || (pBody == nullptr && length != 0)) {
    return QOR_FAIL(kModule, fnReadDialogInfo, e_Qor_Status_NullPointer);
  }
  Reading reading;
  reading.pList = pList;
  T_Qor_Status status = Qor_XmlParseNamespaced(pBody, length, OnStart, OnEnd, OnText, &reading);
  if (Qor_IsFailure(reading.error)) status = reading.error;
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnReadDialogInfo, status);
  pList->dialogs = Apply(*pList, reading);
  pList->exists = true;
  return e_Qor_Status_Success;
}
