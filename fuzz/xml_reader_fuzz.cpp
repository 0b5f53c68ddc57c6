// Arbitrary bytes through the XML reader, as bytes and as a core string, and
// through a namespaced reader. Whatever the input, every handler gets live
// strings (a resolved local name is never empty), and a document that parses
// has balanced elements inside one start and one end of document. The UTF-8
// form reads the same events, texts and outcome as the namespaced reader.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qor_string.h"
#include "qor_xml.h"

namespace {

// A failed check traps instead of returning, so the fuzzer sees a crash at that input; unlike
// assert, it stays active when NDEBUG is defined.
void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Counts for a single parse. The handlers reach them through the parser's m_pUserData, so each
// parse needs a fresh, zeroed one.
struct Balance {
  int documents = 0;
  int endedDocuments = 0;
  int depth = 0;
};

Balance& Of(T_Qor_XmlParser h) { return *static_cast<Balance*>(h->m_pUserData); }

// Used for names, namespaces and attribute strings. Local names and character data go through
// Qor_StringGetLength instead, where a length of zero is a failure.
void RequireText(T_Qor_HString hText) {
  T_Qor_UInt32 size = 0;
  Require(Qor_StringGetUtf8Size(hText, &size) == e_Qor_Status_Success && size > 0);
}

void StartDocument(T_Qor_XmlParser h) { Of(h).documents++; }
void EndDocument(T_Qor_XmlParser h) { Of(h).endedDocuments++; }
void StartElement(T_Qor_XmlParser h, T_Qor_HString hName, T_Qor_HString* phPairs,
                  T_Qor_UInt16 count) {
  RequireText(hName);
  // The array is null exactly when there are no attributes; otherwise it holds two strings for
  // each, so a count of 2 means indexes 0 to 3 are read.
  Require((count == 0) == (phPairs == nullptr));
  for (T_Qor_UInt16 i = 0; i < 2 * count; i++) RequireText(phPairs[i]);
  Of(h).depth++;
}
void EndElement(T_Qor_XmlParser h, T_Qor_HString hName) {
  RequireText(hName);
  Of(h).depth--;
}
void RequireLocalName(T_Qor_HString hNamespace, T_Qor_HString hLocal) {
  T_Qor_UInt32 length = 0;
  RequireText(hNamespace);
  Require(Qor_StringGetLength(hLocal, &length) == e_Qor_Status_Success && length > 0);
}
void StartElementNs(T_Qor_XmlParser h, T_Qor_HString hNamespace, T_Qor_HString hLocal,
                    T_Qor_HString* phPairs, T_Qor_UInt16 count) {
  RequireLocalName(hNamespace, hLocal);
  Require((count == 0) == (phPairs == nullptr));
  for (T_Qor_UInt16 i = 0; i < 2 * count; i++) RequireText(phPairs[i]);
  Of(h).depth++;
}
void EndElementNs(T_Qor_XmlParser h, T_Qor_HString hNamespace, T_Qor_HString hLocal) {
  RequireLocalName(hNamespace, hLocal);
  Of(h).depth--;
}
void Text(T_Qor_XmlParser, T_Qor_HString hText) {
  T_Qor_UInt32 length = 0;
  Require(Qor_StringGetLength(hText, &length) == e_Qor_Status_Success && length > 0);
}

// A failed parse is exempt because it may stop with elements still open: input that breaks off
// after two start tags can leave depth at 2. On success the counts must be 1, 1 and 0.
void RequireBalanced(T_Qor_Status status, const Balance& balance) {
  if (status != e_Qor_Status_Success) return;
  Require(balance.documents == 1 && balance.endedDocuments == 1 && balance.depth == 0);
}

// Sets both the plain and the namespaced element handlers, so one function serves either kind of
// reader; both pairs move the same depth counter. The user data is left for each parse to set.
T_Qor_XmlParser MakeReader(T_Qor_Status (*create)(T_Qor_XmlParser*)) {
  T_Qor_XmlParser h = nullptr;
  Require(create(&h) == e_Qor_Status_Success);
  h->m_fpStartDocument = StartDocument;
  h->m_fpEndDocument = EndDocument;
  h->m_fpStartElement = StartElement;
  h->m_fpEndElement = EndElement;
  h->m_fpStartElementNs = StartElementNs;
  h->m_fpEndElementNs = EndElementNs;
  h->m_fpCharacterData = Text;
  return h;
}

// The parser keeps a pointer to this local only for the duration of the call, so the next parse
// must set its own before it starts.
void ParseBytes(T_Qor_XmlParser hParser, const uint8_t* data, size_t size) {
  Balance balance;
  hParser->m_pUserData = &balance;
  RequireBalanced(Qor_XmlParserParse(hParser, data, static_cast<T_Qor_UInt32>(size)), balance);
}

// Both namespaced forms' events, one line each.
using Events = std::vector<std::string>;

// Here m_pUserData holds an event list, not a Balance, so the Note handlers must not share a
// parser with the counting ones.
Events& EventsOf(T_Qor_XmlParser h) { return *static_cast<Events*>(h->m_pUserData); }
std::string Utf8(T_Qor_HString h) {
  std::string text;
  Require(Qor_StringConvertStringToUtf8Text(h, &text) == e_Qor_Status_Success);
  return text;
}
// Shared by both forms so that their lines can be compared as text. An element a in namespace
// urn:x with attribute b="1" gives "S {urn:x}a b 1" if the name is passed before the value.
std::string StartLine(const std::string& ns, const std::string& local) {
  return "S {" + ns + "}" + local;
}
void NoteStart(T_Qor_XmlParser h, T_Qor_HString hNamespace, T_Qor_HString hLocal,
               T_Qor_HString* phPairs, T_Qor_UInt16 count) {
  std::string line = StartLine(Utf8(hNamespace), Utf8(hLocal));
  for (T_Qor_UInt16 i = 0; i < 2 * count; i++) line += " " + Utf8(phPairs[i]);
  EventsOf(h).push_back(line);
}
void NoteEnd(T_Qor_XmlParser h, T_Qor_HString hNamespace, T_Qor_HString hLocal) {
  EventsOf(h).push_back("E {" + Utf8(hNamespace) + "}" + Utf8(hLocal));
}
void NoteText(T_Qor_XmlParser h, T_Qor_HString hText) { EventsOf(h).push_back("T " + Utf8(hText)); }

T_Qor_Bool Utf8Start(T_Qor_UserData p, const char* pcNamespace, const char* pcLocal,
                     const char* const* ppcPairs, T_Qor_UInt16 count) {
  Require((count == 0) == (ppcPairs == nullptr));
  std::string line = StartLine(pcNamespace, pcLocal);
  for (T_Qor_UInt16 i = 0; i < 2 * count; i++) line += " " + std::string(ppcPairs[i]);
  static_cast<Events*>(p)->push_back(line);
  return 1;
}
T_Qor_Bool Utf8End(T_Qor_UserData p, const char* pcNamespace, const char* pcLocal) {
  static_cast<Events*>(p)->push_back("E {" + std::string(pcNamespace) + "}" + pcLocal);
  return 1;
}
// The text is built from the pointer and the length, so it doesn't depend on a terminator.
T_Qor_Bool Utf8Text(T_Qor_UserData p, const char* pcText, T_Qor_UInt32 length) {
  static_cast<Events*>(p)->push_back("T " + std::string(pcText, length));
  return 1;
}

// Events are compared even when parsing fails, so both forms must report the same ones before an
// error. As each callback adds one line, character data must also be split at the same points.
void CompareForms(const uint8_t* data, size_t size) {
  // Created on the first input and reused for later ones, so state left behind by one document
  // would show up in the next comparison.
  static T_Qor_XmlParser hNamespaced = [] {
    T_Qor_XmlParser h = nullptr;
    Require(Qor_XmlParserCreateNamespaced(&h) == e_Qor_Status_Success);
    h->m_fpStartElementNs = NoteStart;
    h->m_fpEndElementNs = NoteEnd;
    h->m_fpCharacterData = NoteText;
    return h;
  }();
  static const T_Qor_XmlUtf8Handlers kHandlers = {Utf8Start, Utf8End, Utf8Text};
  Events fromStrings, fromUtf8;
  hNamespaced->m_pUserData = &fromStrings;
  const T_Qor_UInt32 length = static_cast<T_Qor_UInt32>(size);
  const T_Qor_Status status = Qor_XmlParserParse(hNamespaced, data, length);
  Require(Qor_XmlParseNamespacedUtf8(data, length, &kHandlers, &fromUtf8) == status);
  Require(fromUtf8 == fromStrings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both readers outlive the input, so a document that fails to parse must leave them usable for
  // the following one.
  static T_Qor_XmlParser hParser = MakeReader(Qor_XmlParserCreate);
  static T_Qor_XmlParser hNamespaced = MakeReader(Qor_XmlParserCreateNamespaced);
  ParseBytes(hNamespaced, data, size);
  ParseBytes(hParser, data, size);
  CompareForms(data, size);
  Balance balance;

  T_Qor_HString hDocument = nullptr;
  // Bytes that can't be made into a string skip this pass without counting as a failure.
  if (Qor_StringCreateFromUtf8Bytes(data, static_cast<T_Qor_UInt32>(size), &hDocument) ==
      e_Qor_Status_Success) {
    // Replaces the pointer left by ParseBytes, whose Balance no longer exists.
    hParser->m_pUserData = &balance;
    RequireBalanced(Qor_XmlParserParseString(hParser, hDocument), balance);
    Qor_StringDestroy(&hDocument);
  }
  return 0;
}
