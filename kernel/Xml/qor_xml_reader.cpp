// The XML reader: one expat parser whose callbacks become the using
// component's handlers, with every name and text handed over as a core
// string, or, in the UTF-8 form, as expat's own bytes.
#include "qor_xml.h"

#include <expat.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "qor_memory.h"
#include "qor_string.h"

// Turns expat's callbacks into calls of the user's handlers, in one of two forms. The core-string
// form keeps a reusable reader: Reset installs the callbacks before each parse, these build
// strings for one handler call, and Outcome makes the final status from expat's result and the
// shared stop flags. The UTF-8 form does the same inside a Utf8Reading object that lives for one
// parse and passes expat's own pointers on where it can. In both, text is collected until the next
// tag and delivered before it, and a stop flag silences later callbacks.
struct T_Qor_XmlParserPrivate {
  XML_Parser parser;
  T_Qor_Int16 depth;          // -1 until the first element, then the open elements
  T_Qor_HString pendingText;  // character data since the last tag
  bool stopped;               // no handler runs any more in this parse
  bool refusedDtd;            // the parse ended on a document type declaration
  // Set once at creation and left alone by Reset, because it has to match the separator the expat
  // parser was created with.
  bool namespaced;            // names resolved to namespace and local name
};

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Xml;
// These numbers go with each reported failure to tell which operation it came from.
enum : T_Qor_UInt16 {
  fnFlushText = 1,
  fnStartElement = 2,
  fnEndElement = 3,
  fnCharacterData = 4,
  fnReset = 6,
  fnCreate = 10,
  fnDestroy = 11,
  fnParse = 12,
  fnParseString = 13,
  fnStop = 14,
  fnParseUtf8 = 15
};
constexpr T_Qor_UInt16 kMessageParseFailed = 0;
// expat joins a resolved name's namespace and local part with this; no XML
// text can hold it, and expat refuses a namespace URI that would.
constexpr XML_Char kNamespaceSeparator = '\x01';

// ---- Memory handed to expat ----
// expat's reallocation needs the old size, which the core's blocks do not
// keep: each block carries its size in a header of one maximal alignment.
constexpr size_t kBlockHeader = alignof(max_align_t);

// Takes only pointers handed out by XmlMalloc: the size sits at the very start of the underlying
// block. With a 16-byte header, a block at 0x1000 gives expat 0x1010 and keeps the size at 0x1000,
// so the user part stays as well aligned as the block.
size_t& BlockSize(void* pUser) {
  return *reinterpret_cast<size_t*>(static_cast<char*>(pUser) - kBlockHeader);
}

void* XmlMalloc(size_t size) {
  void* pBlock = nullptr;
  // Without this test the addition could wrap round and yield a tiny block for a huge request.
  if (size > SIZE_MAX - kBlockHeader) return nullptr;
  if (Qor_IsFailure(Qor_Alloc(size + kBlockHeader, &pBlock))) return nullptr;
  void* pUser = static_cast<char*>(pBlock) + kBlockHeader;
  BlockSize(pUser) = size;
  return pUser;
}

void XmlFree(void* pUser) {
  // Null has to be caught before the header is subtracted, as it would otherwise become a bogus
  // block address.
  if (pUser == nullptr) return;
  void* pBlock = static_cast<char*>(pUser) - kBlockHeader;
  Qor_Free(&pBlock);
}

// Always moves to a new block. Growing from 100 to 250 bytes copies 100, shrinking from 250 to 40
// copies 40. A null pointer makes it a plain allocation, and when the new block can't be had the
// old one stays valid, as expat expects of a realloc.
void* XmlRealloc(void* pUser, size_t size) {
  void* pNew = XmlMalloc(size);
  if (pNew == nullptr || pUser == nullptr) return pNew;
  const size_t old = BlockSize(pUser);
  Qor_MemCopy(pNew, pUser, old < size ? old : size);
  XmlFree(pUser);
  return pNew;
}

const XML_Memory_Handling_Suite kMemorySuite = {XmlMalloc, XmlRealloc, XmlFree};

// ---- Handler plumbing ----

T_Qor_XmlParser ReaderOf(void* pUserData) { return static_cast<T_Qor_XmlParser>(pUserData); }

// Asked at the start of callbacks and again after handler calls, since a handler may stop the
// parse. expat can still deliver a callback after XML_StopParser, such as the end of an empty
// element stopped in its start handler.
bool Running(T_Qor_XmlParser hParser) { return !hParser->m_pPrivate->stopped; }

// Ends the parse for good from inside the reader's own handlers.
void Abort(T_Qor_XmlParser hParser, T_Qor_UInt16 function, T_Qor_Status status) {
  // The status given here is only reported; the caller of the parse gets the one Outcome chooses.
  // XML_FALSE makes the stop final rather than a pause that could be resumed.
  QOR_FAIL(kModule, function, status);
  hParser->m_pPrivate->stopped = true;
  XML_StopParser(hParser->m_pPrivate->parser, XML_FALSE);
}

// Core strings made for one handler call, destroyed when it returns.
class HandlerStrings {
 public:
  ~HandlerStrings() {
    // Only the slots counted by a successful add hold a string; the rest of the array is still
    // unfilled.
    for (size_t i = 0; i < m_count; i++) Qor_StringDestroy(&m_pItems[i]);
    Qor_Free(&m_pItems);
  }
  // Call once, before the first add, with room for every string to come: the add methods don't
  // check the bound, and a second call would lose the first array.
  T_Qor_Status Reserve(size_t count) {
    m_count = 0;
    return Qor_AllocAndFill(count * sizeof(T_Qor_HString), 0, reinterpret_cast<void**>(&m_pItems));
  }
  T_Qor_Status Add(const XML_Char* pText) {
    T_Qor_Status status = Qor_StringCreateFromUtf8(pText, &m_pItems[m_count]);
    // The count moves only on success, so a failed slot is never destroyed as a string.
    if (Qor_IsSuccess(status)) m_count++;
    return status;
  }
  // For text that has no terminating NUL of its own, such as the namespace part in the middle of a
  // resolved name.
  T_Qor_Status AddBytes(const XML_Char* pText, size_t length) {
    T_Qor_Status status =
        Qor_StringCreateFromUtf8Bytes(pText, static_cast<T_Qor_UInt32>(length), &m_pItems[m_count]);
    if (Qor_IsSuccess(status)) m_count++;
    return status;
  }
  // A resolved name as two strings: its namespace (empty when none), its local part.
  T_Qor_Status AddSplitName(const XML_Char* pName) {
    // Fills two slots, namespace first. Writing | for the separator, urn:a|item gives urn:a and
    // item, while a bare item gives an empty string and item.
    const XML_Char* pSeparator = std::strrchr(pName, kNamespaceSeparator);
    const XML_Char* pLocal = pSeparator == nullptr ? pName : pSeparator + 1;
    T_Qor_Status status = AddBytes(pName, pSeparator == nullptr ? 0 : pSeparator - pName);
    // The local part is added only after the namespace succeeded, so the two can't end up in each
    // other's slots.
    return Qor_IsSuccess(status) ? Add(pLocal) : status;
  }
  // A resolved attribute name: the local part, "{namespace}local" when qualified.
  T_Qor_Status AddAttributeName(const XML_Char* pName) {
    // Fills one slot, unlike AddSplitName, so that names and values keep alternating. With | for
    // the separator, urn:a|id becomes {urn:a}id and a bare id stays as it is.
    const XML_Char* pSeparator = std::strrchr(pName, kNamespaceSeparator);
    if (pSeparator == nullptr) return Add(pName);
    const std::string clark =
        "{" + std::string(pName, pSeparator - pName) + "}" + std::string(pSeparator + 1);
    return Add(clark.c_str());
  }
  T_Qor_HString* Items() const { return m_pItems; }

 private:
  T_Qor_HString* m_pItems = nullptr;
  size_t m_count = 0;
};

// Hands the text seen since the last tag to the character-data handler, once.
bool FlushText(T_Qor_XmlParser hParser) {
  // Returns whether the parse goes on, because the handler called here may have stopped it.
  // Adjacent tags leave a length of zero and cause no call.
  T_Qor_XmlParserPrivate* p = hParser->m_pPrivate;
  T_Qor_UInt32 length = 0;
  Qor_StringGetLength(p->pendingText, &length);
  if (length != 0 && hParser->m_fpCharacterData != nullptr) {
    hParser->m_fpCharacterData(hParser, p->pendingText);
  }
  // Cleared only after the handler, which was given this very string. A failure has to end the
  // parse, or the old text would be delivered again in front of the next run.
  T_Qor_Status status = Qor_StringClear(p->pendingText);
  if (Qor_IsFailure(status)) Abort(hParser, fnFlushText, status);
  return Running(hParser);
}

void ReportStartElement(T_Qor_XmlParser hParser, const XML_Char* pName, const XML_Char** ppAtts) {
  const bool namespaced = hParser->m_pPrivate->namespaced;
  // expat ends the array with a null pointer and gives no count; names and values alternate, so
  // the entries are twice the attributes.
  size_t entries = 0;
  while (ppAtts[entries] != nullptr) entries++;
  const size_t pairs = entries / 2;
  // The handlers take the count as 16 bits, so 65535 attributes pass and one more would wrap to 0.
  if (pairs > UINT16_MAX) return Abort(hParser, fnStartElement, e_Qor_Status_OutOfBounds);
  HandlerStrings strings;
  // The attributes come first and the element's name last. Two attributes make 4 entries: slots 0
  // to 3 hold the pairs, slot 4 the namespace and slot 5 the local name, or slot 4 the whole name
  // in a plain reader, which leaves the sixth unused.
  T_Qor_Status status = strings.Reserve(entries + 2);
  // Even entries are names and odd ones values; only names may hold the separator and are
  // rewritten. The first failure ends the loop.
  for (size_t i = 0; i < entries && Qor_IsSuccess(status); i++) {
    status =
        namespaced && i % 2 == 0 ? strings.AddAttributeName(ppAtts[i]) : strings.Add(ppAtts[i]);
  }
  if (Qor_IsSuccess(status)) status = namespaced ? strings.AddSplitName(pName) : strings.Add(pName);
  if (Qor_IsFailure(status)) return Abort(hParser, fnStartElement, status);
  T_Qor_HString* phPairs = pairs != 0 ? strings.Items() : nullptr;
  T_Qor_HString* phName = strings.Items() + entries;
  if (namespaced) {
    hParser->m_fpStartElementNs(hParser, phName[0], phName[1], phPairs,
                                static_cast<T_Qor_UInt16>(pairs));
  } else {
    hParser->m_fpStartElement(hParser, phName[0], phPairs, static_cast<T_Qor_UInt16>(pairs));
  }
}

// Has to be asked before ReportStartElement, which calls the handler without a null check. It also
// spares building strings nobody would receive.
bool HasStartHandler(T_Qor_XmlParser hParser) {
  return hParser->m_pPrivate->namespaced ? hParser->m_fpStartElementNs != nullptr
                                         : hParser->m_fpStartElement != nullptr;
}

bool HasEndHandler(T_Qor_XmlParser hParser) {
  return hParser->m_pPrivate->namespaced ? hParser->m_fpEndElementNs != nullptr
                                         : hParser->m_fpEndElement != nullptr;
}

void ReportEndElement(T_Qor_XmlParser hParser, const XML_Char* pName) {
  const bool namespaced = hParser->m_pPrivate->namespaced;
  HandlerStrings strings;
  // Two slots cover the namespaced case; a plain reader fills the first only.
  T_Qor_Status status = strings.Reserve(2);
  if (Qor_IsSuccess(status)) status = namespaced ? strings.AddSplitName(pName) : strings.Add(pName);
  if (Qor_IsFailure(status)) return Abort(hParser, fnEndElement, status);
  if (namespaced) {
    hParser->m_fpEndElementNs(hParser, strings.Items()[0], strings.Items()[1]);
  } else {
    hParser->m_fpEndElement(hParser, strings.Items()[0]);
  }
}

void XMLCALL OnStartElement(void* pUserData, const XML_Char* pName, const XML_Char** ppAtts) {
  T_Qor_XmlParser hParser = ReaderOf(pUserData);
  T_Qor_XmlParserPrivate* p = hParser->m_pPrivate;
  if (!Running(hParser)) return;
  // Moves from the idle value to no open elements, so that the root is the element that finds
  // depth at 0. expat rejects a second root, so the start-document handler runs once.
  if (p->depth == -1) p->depth = 0;
  if (p->depth == 0 && hParser->m_fpStartDocument != nullptr) hParser->m_fpStartDocument(hParser);
  // The start-document handler may have stopped the parse.
  if (!Running(hParser)) return;
  // Checked before the increment, which would overflow the 16-bit depth: 32767 open elements are
  // accepted, and the start of the next one ends the parse.
  if (p->depth == INT16_MAX) return Abort(hParser, fnStartElement, e_Qor_Status_OutOfBounds);
  p->depth++;
  // The flush comes first even without a start handler: text before this tag belongs to the parent
  // and must arrive before the child is reported.
  if (!FlushText(hParser) || !HasStartHandler(hParser)) return;
  ReportStartElement(hParser, pName, ppAtts);
}

void XMLCALL OnEndElement(void* pUserData, const XML_Char* pName) {
  T_Qor_XmlParser hParser = ReaderOf(pUserData);
  T_Qor_XmlParserPrivate* p = hParser->m_pPrivate;
  // Flushing before the end handler keeps the text inside its element. For an element a holding x,
  // an empty b and y, the calls are start a, text x, start b, end b, text y, end a.
  if (!Running(hParser) || !FlushText(hParser)) return;
  if (HasEndHandler(hParser)) {
    ReportEndElement(hParser, pName);
    // A stop in the end handler also suppresses the end-document call; the depth left behind is
    // put right by the next Reset.
    if (!Running(hParser)) return;
  }
  p->depth--;
  if (p->depth == 0 && hParser->m_fpEndDocument != nullptr) hParser->m_fpEndDocument(hParser);
}

void XMLCALL OnCharacterData(void* pUserData, const XML_Char* pText, int length) {
  // expat may cut one run into several pieces, for instance at line breaks or character
  // references, so pieces are joined here and delivered by FlushText. A comment inside the text
  // has no callback and doesn't split the run either.
  T_Qor_XmlParser hParser = ReaderOf(pUserData);
  // Without a handler nothing is collected, and the later flushes find an empty string.
  if (!Running(hParser) || hParser->m_fpCharacterData == nullptr) return;
  T_Qor_HString hPiece = nullptr;
  T_Qor_Status status =
      Qor_StringCreateFromUtf8Bytes(pText, static_cast<T_Qor_UInt32>(length), &hPiece);
  if (Qor_IsSuccess(status))
    status = Qor_StringAppendString(hParser->m_pPrivate->pendingText, hPiece);
  Qor_StringDestroy(&hPiece);
  if (Qor_IsFailure(status)) Abort(hParser, fnCharacterData, status);
}

// Documents from the network never carry a DTD: refusing it up front rules
// out entity expansion and external entities altogether.
void XMLCALL OnDoctype(void* pUserData, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  T_Qor_XmlParser hParser = ReaderOf(pUserData);
  // expat makes this call before it reads the declarations inside the DTD, so stopping here comes
  // before any entity is declared. The flag is what lets Outcome return 31 instead of 11.
  hParser->m_pPrivate->refusedDtd = true;
  hParser->m_pPrivate->stopped = true;
  XML_StopParser(hParser->m_pPrivate->parser, XML_FALSE);
}

T_Qor_Status Reset(T_Qor_XmlParser hParser) {
  T_Qor_XmlParserPrivate* p = hParser->m_pPrivate;
  // Null leaves the encoding to be found from the document. The reset keeps the parser's namespace
  // mode, so it need not be created anew.
  if (XML_ParserReset(p->parser, nullptr) != XML_TRUE) {
    return QOR_FAIL(kModule, fnReset, e_Qor_Status_UnknownFailure);
  }
  // A parse that failed or was stopped may have left part of a run here, which would otherwise
  // open the next document's text.
  T_Qor_Status status = Qor_StringClear(p->pendingText);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnReset, status);
  p->depth = -1;
  p->stopped = false;
  p->refusedDtd = false;
  // expat's reset drops the user data and every handler.
  XML_SetUserData(p->parser, hParser);
  XML_SetElementHandler(p->parser, OnStartElement, OnEndElement);
  XML_SetCharacterDataHandler(p->parser, OnCharacterData);
  XML_SetStartDoctypeDeclHandler(p->parser, OnDoctype);
  XML_SetParamEntityParsing(p->parser, XML_PARAM_ENTITY_PARSING_NEVER);
  return e_Qor_Status_Success;
}

// The outcome of one parse, with the failing position traced.
T_Qor_Status Outcome(XML_Parser parser, XML_Status result, bool stopped, bool refusedDtd,
                     T_Qor_UInt16 function) {
  // Both are needed: a stopped parse is a failure even if expat itself reports no error.
  if (result == XML_STATUS_OK && !stopped) return e_Qor_Status_Success;
  // expat's position is read before the parser is reset or freed. It is unsigned and may be 64
  // bits wide, while the trace takes signed 32-bit values, hence the clamping.
  const XML_Size line = XML_GetCurrentLineNumber(parser);
  const XML_Size column = XML_GetCurrentColumnNumber(parser);
  Qor_TraceMessage2ValuesAscii(e_Qor_Level_Info, kModule, static_cast<T_Qor_UInt16>(__LINE__),
                               function, kMessageParseFailed,
                               static_cast<T_Qor_Int32>(line > INT32_MAX ? INT32_MAX : line),
                               static_cast<T_Qor_Int32>(column > INT32_MAX ? INT32_MAX : column),
                               XML_ErrorString(XML_GetErrorCode(parser)));
  return QOR_FAIL(kModule, function,
                  refusedDtd ? e_Qor_Status_InvalidXml : e_Qor_Status_UnknownFailure);
}

T_Qor_Status Finish(T_Qor_XmlParser hParser, XML_Status result, T_Qor_UInt16 function) {
  const T_Qor_XmlParserPrivate* p = hParser->m_pPrivate;
  return Outcome(p->parser, result, p->stopped, p->refusedDtd, function);
}

// ---- The UTF-8 form: expat's strings handed on as they are ----

class Utf8Reading {
 public:
  Utf8Reading(const T_Qor_XmlUtf8Handlers& handlers, T_Qor_UserData pUser)
      : m_handlers(handlers), m_pUser(pUser) {}
  // The parser holds this object's address as its user data, and a copy would free the same parser
  // a second time.
  Utf8Reading(const Utf8Reading&) = delete;
  Utf8Reading& operator=(const Utf8Reading&) = delete;
  ~Utf8Reading() {
    if (m_parser != nullptr) XML_ParserFree(m_parser);
  }

  // Meant to be called once per object: it creates the parser the destructor frees, and nothing
  // here sets the stop flags, depth or text back.
  T_Qor_Status Parse(const void* pBytes, T_Qor_UInt32 length) {
    m_parser = XML_ParserCreate_MM(nullptr, &kMemorySuite, &kNamespaceSeparator);
    if (m_parser == nullptr) return QOR_FAIL(kModule, fnParseUtf8, e_Qor_Status_InsufficientMemory);
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, Start, End);
    // Also a guard for FlushText: without a text handler no callback is installed, m_text stays
    // empty and the null handler is never called.
    if (m_handlers.m_fpText != nullptr) XML_SetCharacterDataHandler(m_parser, Text);
    XML_SetStartDoctypeDeclHandler(m_parser, Doctype);
    XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
    // The caller has already limited the length to INT_MAX, so the cast keeps its value. XML_TRUE
    // marks this as the whole document, which makes an unclosed element an error.
    const XML_Status result =
        XML_Parse(m_parser, static_cast<const char*>(pBytes), static_cast<int>(length), XML_TRUE);
    return Outcome(m_parser, result, m_stopped, m_refusedDtd, fnParseUtf8);
  }

 private:
  static Utf8Reading& Of(void* pUserData) { return *static_cast<Utf8Reading*>(pUserData); }

  void Stop() {
    m_stopped = true;
    XML_StopParser(m_parser, XML_FALSE);
  }
  // A handler's answer, or a failure of our own (memory), ends the parse.
  template <typename Step>
  void Run(Step step) {
    // The start, end and text callbacks run through here, so a C++ exception for lack of memory is
    // caught before it could cross expat's C code.
    if (m_stopped) return;
    // Stays false when the step throws, so the same test below stops the parse. The memory failure
    // is reported, but the parse as a whole still returns 11.
    bool goOn = false;
    try {
      goOn = step();
    } catch (const std::bad_alloc&) {
      QOR_FAIL(kModule, fnParseUtf8, e_Qor_Status_InsufficientMemory);
    }
    if (!goOn) Stop();
  }
  bool FlushText() {
    if (m_text.empty()) return true;
    const bool goOn = m_handlers.m_fpText(m_pUser, m_text.data(),
                                          static_cast<T_Qor_UInt32>(m_text.size())) != 0;
    // Emptied after the handler, whose pointer leads into this string and is good only during the
    // call.
    m_text.clear();
    return goOn;
  }
  // expat's resolved name split in place: the local part is its tail; the
  // namespace is copied out only to end it with a NUL.
  const char* SplitName(const XML_Char* pName) {
    // The result points into expat's name and lasts only for the current callback; m_namespace
    // lasts until the next call overwrites it.
    const XML_Char* pSeparator = std::strrchr(pName, kNamespaceSeparator);
    if (pSeparator == nullptr) {
      // The string may still hold the namespace of an element reported earlier.
      m_namespace.clear();
      return pName;
    }
    m_namespace.assign(pName, pSeparator);
    return pSeparator + 1;
  }
  // expat's attribute array as it is, unless a name is qualified:
  // then "{namespace}local", as the core-string form writes it.
  const char* const* Pairs(const XML_Char** ppAtts, size_t entries) {
    // The first pass looks at names only and stops at the first qualified one. In the common case
    // without any, nothing is copied.
    bool qualified = false;
    for (size_t i = 0; i < entries && !qualified; i += 2)
      qualified = std::strchr(ppAtts[i], kNamespaceSeparator) != nullptr;
    if (!qualified) return ppAtts;
    // Sized in full before any pointer is taken: if the vector grew later, the strings would move
    // and the c_str pointers in m_pairs could dangle.
    m_clarkNames.assign(entries / 2, std::string());
    // Copies the pointers, not the texts, so values and unqualified names remain expat's. The
    // closing null is left out, so a handler must go by the count.
    m_pairs.assign(ppAtts, ppAtts + entries);
    for (size_t i = 0; i < entries; i += 2) {
      const XML_Char* pSeparator = std::strchr(ppAtts[i], kNamespaceSeparator);
      if (pSeparator == nullptr) continue;
      // With the attributes id and urn:a|ref, | being the separator, there are 4 entries: slot 0
      // keeps id, and slot 2 is pointed at m_clarkNames[1], which holds {urn:a}ref.
      std::string& clark = m_clarkNames[i / 2];
      clark = "{" + std::string(ppAtts[i], pSeparator) + "}" + (pSeparator + 1);
      m_pairs[i] = clark.c_str();
    }
    return m_pairs.data();
  }
  bool OnStart(const XML_Char* pName, const XML_Char** ppAtts) {
    // The same limit as in OnStartElement, tested before the increment can overflow.
    if (m_depth == INT16_MAX) {
      QOR_FAIL(kModule, fnParseUtf8, e_Qor_Status_OutOfBounds);
      return false;
    }
    m_depth++;
    if (!FlushText()) return false;
    // Returning true lets the parse go on, and comes after the flush so that text still reaches
    // its handler.
    if (m_handlers.m_fpStart == nullptr) return true;
    size_t entries = 0;
    while (ppAtts[entries] != nullptr) entries++;
    if (entries / 2 > UINT16_MAX) {
      QOR_FAIL(kModule, fnParseUtf8, e_Qor_Status_OutOfBounds);
      return false;
    }
    // A statement of its own because it fills m_namespace: C++ doesn't fix the order of arguments,
    // so inside the call c_str could be taken before the split.
    const char* pcLocal = SplitName(pName);
    return m_handlers.m_fpStart(m_pUser, m_namespace.c_str(), pcLocal,
                                entries != 0 ? Pairs(ppAtts, entries) : nullptr,
                                static_cast<T_Qor_UInt16>(entries / 2)) != 0;
  }
  bool OnEnd(const XML_Char* pName) {
    m_depth--;
    if (!FlushText()) return false;
    if (m_handlers.m_fpEnd == nullptr) return true;
    // Split again rather than remembered, since a child element may have replaced m_namespace
    // since this element's start.
    const char* pcLocal = SplitName(pName);
    return m_handlers.m_fpEnd(m_pUser, m_namespace.c_str(), pcLocal) != 0;
  }

  static void XMLCALL Start(void* pUserData, const XML_Char* pName, const XML_Char** ppAtts) {
    Utf8Reading& r = Of(pUserData);
    r.Run([&] { return r.OnStart(pName, ppAtts); });
  }
  static void XMLCALL End(void* pUserData, const XML_Char* pName) {
    Utf8Reading& r = Of(pUserData);
    r.Run([&] { return r.OnEnd(pName); });
  }
  static void XMLCALL Text(void* pUserData, const XML_Char* pText, int length) {
    Utf8Reading& r = Of(pUserData);
    r.Run([&] {
      // The append may throw for lack of memory, which Run turns into the end of the parse.
      r.m_text.append(pText, static_cast<size_t>(length));
      return true;
    });
  }
  // Documents from the network never carry a DTD (see OnDoctype).
  static void XMLCALL Doctype(void* pUserData, const XML_Char*, const XML_Char*, const XML_Char*,
                              int) {
    Utf8Reading& r = Of(pUserData);
    // Set before the stop so that Outcome can tell this refusal from other stops. There is no step
    // to run, hence no call of Run.
    r.m_refusedDtd = true;
    r.Stop();
  }

  const T_Qor_XmlUtf8Handlers m_handlers;
  const T_Qor_UserData m_pUser;
  XML_Parser m_parser = nullptr;
  T_Qor_Int16 m_depth = 0;
  bool m_stopped = false;
  bool m_refusedDtd = false;
  std::string m_text;       // the run since the last tag
  std::string m_namespace;  // the current element's, NUL-terminated for its handler
  // Owns the rewritten names that m_pairs points to; both are members so that the pointers outlive
  // Pairs and hold during the handler call.
  std::vector<std::string> m_clarkNames;
  std::vector<const char*> m_pairs;
};

void FreeReader(T_Qor_XmlParser* phParser) {
  T_Qor_XmlParser hParser = *phParser;
  T_Qor_XmlParserPrivate* p = hParser->m_pPrivate;
  // Also clears up a reader that CreateReader only half built: the blocks start zeroed, so a null
  // here or in the parser means that step was never reached.
  if (p != nullptr) {
    if (p->parser != nullptr) XML_ParserFree(p->parser);
    Qor_StringDestroy(&p->pendingText);
    // Comes after the parser and the text, which can only be reached through this block.
    Qor_Free(&hParser->m_pPrivate);
  }
  Qor_Free(phParser);
}

T_Qor_Status CreateReader(T_Qor_XmlParser* phParser, bool namespaced) {
  if (phParser == nullptr) return QOR_FAIL(kModule, fnCreate, e_Qor_Status_NullPointer);
  *phParser = nullptr;
  T_Qor_XmlParser hParser = nullptr;
  // The zero fill is what makes the handlers and the user data start out null.
  T_Qor_Status status = Qor_AllocAndFill(sizeof(*hParser), 0, reinterpret_cast<void**>(&hParser));
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnCreate, status);
  status = Qor_AllocAndFill(sizeof(T_Qor_XmlParserPrivate), 0,
                            reinterpret_cast<void**>(&hParser->m_pPrivate));
  if (Qor_IsSuccess(status)) {
    hParser->m_pPrivate->namespaced = namespaced;
    // A null separator switches expat's namespace processing off, which is how a plain reader gets
    // prefixed names unchanged.
    hParser->m_pPrivate->parser =
        XML_ParserCreate_MM(nullptr, &kMemorySuite, namespaced ? &kNamespaceSeparator : nullptr);
    if (hParser->m_pPrivate->parser == nullptr) status = e_Qor_Status_UnknownFailure;
  }
  // Has to exist before Reset, which clears it.
  if (Qor_IsSuccess(status)) status = Qor_StringCreateNullString(&hParser->m_pPrivate->pendingText);
  if (Qor_IsSuccess(status)) status = Reset(hParser);
  if (Qor_IsFailure(status)) {
    // The caller's handle is still null at this point, as it is set only once every step has
    // succeeded.
    FreeReader(&hParser);
    return QOR_FAIL(kModule, fnCreate, status);
  }
  *phParser = hParser;
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_XmlParserCreate(T_Qor_XmlParser* phParser) {
  return CreateReader(phParser, false);
}

T_Qor_Status Qor_XmlParserCreateNamespaced(T_Qor_XmlParser* phParser) {
  return CreateReader(phParser, true);
}

T_Qor_Status Qor_XmlParserDestroy(T_Qor_XmlParser* phParser) {
  if (phParser == nullptr) return QOR_FAIL(kModule, fnDestroy, e_Qor_Status_NullPointer);
  // A null handle counts as success, which Qor_XmlParseNamespaced relies on when creation failed.
  // Don't destroy a reader from one of its own handlers, as the running parse still uses this
  // memory; stop it there instead.
  if (*phParser != nullptr) FreeReader(phParser);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_XmlParserParse(T_Qor_XmlParser hParser, const void* pBytes, T_Qor_UInt32 length) {
  if (hParser == nullptr) return QOR_CATCH(kModule, fnParse, e_Qor_Status_InvalidHandle);
  // A null pointer with length 0 is let through; expat then finds no root element and the parse
  // fails with 11.
  if (pBytes == nullptr && length != 0) return QOR_FAIL(kModule, fnParse, e_Qor_Status_NullPointer);
  // expat takes the length as an int, so a larger value would turn negative in the cast below.
  if (length > INT_MAX) return QOR_FAIL(kModule, fnParse, e_Qor_Status_InvalidParameter);
  // Makes the reader reusable after any earlier outcome, including a failed or stopped parse.
  T_Qor_Status status = Reset(hParser);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnParse, status);
  const XML_Status result = XML_Parse(hParser->m_pPrivate->parser, static_cast<const char*>(pBytes),
                                      static_cast<int>(length), XML_TRUE);
  return Finish(hParser, result, fnParse);
}

T_Qor_Status Qor_XmlParseNamespaced(const void* pBytes, T_Qor_UInt32 length,
                                    T_Qor_XmlStartElementNsFn fpStart,
                                    T_Qor_XmlEndElementNsFn fpEnd,
                                    T_Qor_XmlCharacterDataFn fpText, T_Qor_UserData pUserData) {
  T_Qor_XmlParser hParser = nullptr;
  T_Qor_Status status = Qor_XmlParserCreateNamespaced(&hParser);
  if (Qor_IsSuccess(status)) {
    hParser->m_fpStartElementNs = fpStart;
    hParser->m_fpEndElementNs = fpEnd;
    hParser->m_fpCharacterData = fpText;
    hParser->m_pUserData = pUserData;
    status = Qor_XmlParserParse(hParser, pBytes, length);
  }
  // Runs on success and failure alike, and its own result is dropped so that the caller sees the
  // status of the parse.
  Qor_XmlParserDestroy(&hParser);
  return status;
}

T_Qor_Status Qor_XmlParseNamespacedUtf8(const void* pBytes, T_Qor_UInt32 length,
                                        const T_Qor_XmlUtf8Handlers* pHandlers,
                                        T_Qor_UserData pUserData) {
  // The table itself is required, though each handler in it may be null.
  if (pHandlers == nullptr || (pBytes == nullptr && length != 0))
    return QOR_FAIL(kModule, fnParseUtf8, e_Qor_Status_NullPointer);
  if (length > INT_MAX) return QOR_FAIL(kModule, fnParseUtf8, e_Qor_Status_InvalidParameter);
  try {
    Utf8Reading reading(*pHandlers, pUserData);
    // Outcome has read the error position by the time the object goes out of scope and frees the
    // parser.
    return reading.Parse(pBytes, length);
  } catch (const std::bad_alloc&) {
    return QOR_FAIL(kModule, fnParseUtf8, e_Qor_Status_InsufficientMemory);
  }
}

T_Qor_Status Qor_XmlParserParseString(T_Qor_XmlParser hParser, T_Qor_HString hDocument) {
  if (hParser == nullptr || hDocument == nullptr) {
    return QOR_CATCH(kModule, fnParseString, e_Qor_Status_InvalidHandle);
  }
  // Must come before XML_GetBuffer, because the buffer belongs to the parse that the reset begins.
  T_Qor_Status status = Reset(hParser);
  T_Qor_UInt32 size = 0;
  if (Qor_IsSuccess(status)) status = Qor_StringGetUtf8Size(hDocument, &size);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnParseString, status);
  if (size == 0 || size - 1 > INT_MAX) {
    return QOR_FAIL(kModule, fnParseString, e_Qor_Status_InvalidParameter);
  }
  XML_Parser parser = hParser->m_pPrivate->parser;
  // The text is converted straight into expat's own buffer, which saves a separate copy of the
  // document. The size includes the terminating NUL, so a 4-byte document asks for 5.
  void* pBuffer = XML_GetBuffer(parser, static_cast<int>(size));
  if (pBuffer == nullptr) return QOR_FAIL(kModule, fnParseString, e_Qor_Status_InsufficientMemory);
  status = Qor_StringConvertStringToUtf8(hDocument, static_cast<char*>(pBuffer));
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnParseString, status);
  // One byte less than the buffer: the NUL isn't part of the document, and expat would reject it
  // as an invalid character.
  return Finish(hParser, XML_ParseBuffer(parser, static_cast<int>(size - 1), XML_TRUE),
                fnParseString);
}

T_Qor_Status Qor_XmlParserStop(T_Qor_XmlParser hParser) {
  if (hParser == nullptr) return QOR_CATCH(kModule, fnStop, e_Qor_Status_InvalidHandle);
  T_Qor_XmlParserPrivate* p = hParser->m_pPrivate;
  // Stopping twice is no error here, whereas expat would refuse to stop a parser that has already
  // finished.
  if (p->stopped) return e_Qor_Status_Success;
  // Set before expat is asked, so that no further handler runs even if the call below fails. The
  // next Reset clears it, so the reader can go on to another document.
  p->stopped = true;
  if (XML_StopParser(p->parser, XML_FALSE) != XML_STATUS_OK) {
    return QOR_FAIL(kModule, fnStop, e_Qor_Status_UnknownFailure);
  }
  return e_Qor_Status_Success;
}
