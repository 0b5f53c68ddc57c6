// The core's event-driven XML reader. The using component creates a reader,
// sets its handlers and user data, parses one complete document per call and
// destroys the reader. Names, attributes and text reach the handlers as core
// strings that the reader owns and destroys when the handler returns; a
// handler that keeps one takes a copy. A plain reader hands prefixed names
// over unchanged; a namespaced reader resolves them (below). A document
// carrying a DTD is refused (31), so no entity is ever declared or expanded.
// Failures are reported under module 191.
#ifndef QOR_XML_H
#define QOR_XML_H

#include "qor_trace.h"

typedef struct T_Qor_XmlParserRecord* T_Qor_XmlParser;
struct T_Qor_XmlParserPrivate;

typedef void (*T_Qor_XmlDocumentFn)(T_Qor_XmlParser hParser);
// phPairs: name, value, name, value... in document order; null when uiCount is 0.
typedef void (*T_Qor_XmlStartElementFn)(T_Qor_XmlParser hParser, T_Qor_HString hName,
                                        T_Qor_HString* phPairs, T_Qor_UInt16 uiCount);
typedef void (*T_Qor_XmlEndElementFn)(T_Qor_XmlParser hParser, T_Qor_HString hName);
typedef void (*T_Qor_XmlCharacterDataFn)(T_Qor_XmlParser hParser, T_Qor_HString hText);
// A namespaced reader's element handlers: the namespace URI (empty when the
// element has none) and the local name, whatever prefix or default namespace
// the document used. Attribute names are local names; one with a namespace
// arrives as "{namespace}local", so it never reads like an unqualified one.
typedef void (*T_Qor_XmlStartElementNsFn)(T_Qor_XmlParser hParser, T_Qor_HString hNamespace,
                                          T_Qor_HString hLocalName, T_Qor_HString* phPairs,
                                          T_Qor_UInt16 uiCount);
typedef void (*T_Qor_XmlEndElementNsFn)(T_Qor_XmlParser hParser, T_Qor_HString hNamespace,
                                        T_Qor_HString hLocalName);

struct T_Qor_XmlParserRecord {
  T_Qor_XmlDocumentFn m_fpStartDocument;       // before the root's start element; may be null
  T_Qor_XmlDocumentFn m_fpEndDocument;         // after the root's end element; may be null
  T_Qor_XmlStartElementFn m_fpStartElement;    // may be null
  T_Qor_XmlEndElementFn m_fpEndElement;        // may be null
  T_Qor_XmlCharacterDataFn m_fpCharacterData;  // each text run between two tags, whole; may be null
  T_Qor_XmlStartElementNsFn m_fpStartElementNs;  // namespaced reader only; may be null
  T_Qor_XmlEndElementNsFn m_fpEndElementNs;      // namespaced reader only; may be null
  T_Qor_UserData m_pUserData;                    // the using component's, read back by its handlers
  T_Qor_XmlParserPrivate* m_pPrivate;            // the reader's own state
};

T_Qor_Status Qor_XmlParserCreate(T_Qor_XmlParser* phParser);  // handlers and user data null
// A reader that resolves namespaces and calls the Ns element handlers in
// place of the plain ones; a prefix no declaration binds fails the parse (11).
T_Qor_Status Qor_XmlParserCreateNamespaced(T_Qor_XmlParser* phParser);
T_Qor_Status Qor_XmlParserDestroy(T_Qor_XmlParser* phParser);  // frees all, sets null
// Parses one complete document: 10 when well-formed and not stopped, 31 for a
// document with a DTD, 11 for any other failure (with its line and column traced).
T_Qor_Status Qor_XmlParserParse(T_Qor_XmlParser hParser, const void* pBytes, T_Qor_UInt32 length);
T_Qor_Status Qor_XmlParserParseString(T_Qor_XmlParser hParser,
                                      T_Qor_HString hDocument);  // its UTF-8
// One document through a namespaced reader made for this call and destroyed
// before it returns: what the readers of one document type share.
T_Qor_Status Qor_XmlParseNamespaced(const void* pBytes, T_Qor_UInt32 length,
                                    T_Qor_XmlStartElementNsFn fpStart,
                                    T_Qor_XmlEndElementNsFn fpEnd,
                                    T_Qor_XmlCharacterDataFn fpText, T_Qor_UserData pUserData);
// The UTF-8 form of a namespaced parse, for readers that compare names and
// keep a few values: nothing is converted for them. The namespace (empty
// when none), the local name and the attribute pairs (names as above) are
// NUL-terminated UTF-8 as the document holds them, a text run comes whole
// with its length; none outlives the call. Each handler returns 1 to go on,
// 0 to end the parse (11), and may be null. Refused as by a namespaced
// reader: a DTD (31), an unbound prefix, nesting deeper than 32767 (11).
typedef T_Qor_Bool (*T_Qor_XmlUtf8StartFn)(T_Qor_UserData pUserData, const char* pcNamespace,
                                           const char* pcLocalName, const char* const* ppcPairs,
                                           T_Qor_UInt16 uiCount);
typedef T_Qor_Bool (*T_Qor_XmlUtf8EndFn)(T_Qor_UserData pUserData, const char* pcNamespace,
                                         const char* pcLocalName);
typedef T_Qor_Bool (*T_Qor_XmlUtf8TextFn)(T_Qor_UserData pUserData, const char* pcText,
                                          T_Qor_UInt32 uiLength);
struct T_Qor_XmlUtf8Handlers {
  T_Qor_XmlUtf8StartFn m_fpStart;
  T_Qor_XmlUtf8EndFn m_fpEnd;
  T_Qor_XmlUtf8TextFn m_fpText;
};
T_Qor_Status Qor_XmlParseNamespacedUtf8(const void* pBytes, T_Qor_UInt32 length,
                                        const T_Qor_XmlUtf8Handlers* pHandlers,
                                        T_Qor_UserData pUserData);
T_Qor_Status Qor_XmlParserStop(
    T_Qor_XmlParser hParser);  // from a handler: ends the parse for good, 11

#endif
