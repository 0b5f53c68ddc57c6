// Arbitrary bytes through the XML reader, as bytes and as a core string, and
// through a namespaced reader. Whatever the input, every handler gets live
// strings (a resolved local name is never empty), and a document that parses
// has balanced elements inside one start and one end of document.
#include <cstdint>
#include <cstring>

#include "qor_string.h"
#include "qor_xml.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

struct Balance {
  int documents = 0;
  int endedDocuments = 0;
  int depth = 0;
};

Balance& Of(T_Qor_XmlParser h) { return *static_cast<Balance*>(h->m_pUserData); }

void RequireText(T_Qor_HString hText) {
  T_Qor_UInt32 size = 0;
  Require(Qor_StringGetUtf8Size(hText, &size) == e_Qor_Status_Success && size > 0);
}

void StartDocument(T_Qor_XmlParser h) { Of(h).documents++; }
void EndDocument(T_Qor_XmlParser h) { Of(h).endedDocuments++; }
void StartElement(T_Qor_XmlParser h, T_Qor_HString hName, T_Qor_HString* phPairs,
                  T_Qor_UInt16 count) {
  RequireText(hName);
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

void RequireBalanced(T_Qor_Status status, const Balance& balance) {
  if (status != e_Qor_Status_Success) return;
  Require(balance.documents == 1 && balance.endedDocuments == 1 && balance.depth == 0);
}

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

void ParseBytes(T_Qor_XmlParser hParser, const uint8_t* data, size_t size) {
  Balance balance;
  hParser->m_pUserData = &balance;
  RequireBalanced(Qor_XmlParserParse(hParser, data, static_cast<T_Qor_UInt32>(size)), balance);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static T_Qor_XmlParser hParser = MakeReader(Qor_XmlParserCreate);
  static T_Qor_XmlParser hNamespaced = MakeReader(Qor_XmlParserCreateNamespaced);
  ParseBytes(hNamespaced, data, size);
  ParseBytes(hParser, data, size);
  Balance balance;

  T_Qor_HString hDocument = nullptr;
  if (Qor_StringCreateFromUtf8Bytes(data, static_cast<T_Qor_UInt32>(size), &hDocument) ==
      e_Qor_Status_Success) {
    hParser->m_pUserData = &balance;
    RequireBalanced(Qor_XmlParserParseString(hParser, hDocument), balance);
    Qor_StringDestroy(&hDocument);
  }
  return 0;
}
