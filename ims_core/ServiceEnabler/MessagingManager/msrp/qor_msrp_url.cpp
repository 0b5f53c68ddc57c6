// MSRP URLs and the paths made of them: records, reader and writer.
//   msrp[s]://[user@]host[:port]/session-id;transport *(;param[=value])
#include "qor_memory.h"
#include "qor_msrp_private.h"

using namespace qor_msrp;

namespace {

// The prefixes differ at their fifth character, 's' against ':', so neither matches a URL of the
// other scheme and the order in which ReadUrl tries them is free. Both end in the slashes, so
// skipping one lands on the authority.
constexpr std::string_view kSecureScheme = "msrps://";
constexpr std::string_view kScheme = "msrp://";

T_Qor_Status Refuse(T_Qor_UInt16 function, T_Qor_UInt16 code) { return QOR_MSRP_FAIL(function, code); }

// The numbers are those of uiTransport: 2 is tcp, 1 is tls and 0 is any other name. ReadUrl stores
// the 0 without failing, so a caller that needs a known transport has to test for it.
T_Qor_UInt32 TransportOf(std::string_view name) {
  if (EqualsNoCase(name, "tcp")) return 2;
  if (EqualsNoCase(name, "tls")) return 1;
  return 0;
}

// The list is created with the first parameter, so a URL without parameters keeps a null hParams.
// WriteUrl, the copy and the destroy all have to cope with that null.
T_Qor_Status AddParam(T_Qor_MsrpUrl* pUrl, std::string_view param) {
  if (pUrl->hParams == nullptr) QOR_MSRP_TRY(Qor_VectorCreate(&pUrl->hParams), fnUrlParse);
  T_Qor_MsrpHeaderField* pField = nullptr;
  QOR_MSRP_TRY(Qor_MsrpHeaderFieldCreate(&pField), fnUrlParse);
  // Only the first '=' splits: "a=b=c" gives the name "a" and the value "b=c". Without an '=' the
  // position is npos, so the whole text becomes the name and hValue is not set, which WriteUrl
  // uses to leave the '=' out.
  const size_t equals = param.find('=');
  T_Qor_Status status = SetText(param.substr(0, equals), &pField->hName);
  if (Qor_IsSuccess(status) && equals != std::string_view::npos) {
    status = SetText(param.substr(equals + 1), &pField->hValue);
  }
  // Adding comes last, so the failure branch below destroys only a field that the list has not
  // taken over.
  if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(pUrl->hParams, pField);
  if (Qor_IsFailure(status)) {
    Qor_MsrpHeaderFieldDestroy(&pField);
    return QOR_MSRP_FAIL(fnUrlParse, status);
  }
  return e_Qor_Status_Success;
}

// host[:port], the host of an IPv6 reference in brackets.
T_Qor_Status ReadHostPort(T_Qor_MsrpUrl* pUrl, std::string_view hostPort) {
  std::string_view host = hostPort;
  std::string_view port;
  // For "[::1]:2855" the closing bracket is at 4, so the host is the 3 characters "::1" and what
  // follows is ":2855", giving port "2855". The host is stored without its brackets; WriteUrl puts
  // them back.
  if (!hostPort.empty() && hostPort.front() == '[') {
    const size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return Refuse(fnUrlParse, e_Qor_Status_MsrpHeaderParser);
    host = hostPort.substr(1, close - 1);
    std::string_view after = hostPort.substr(close + 1);
    // Only a port may follow the bracket: "[::1]x" is refused here and "[::1]:", a colon without
    // digits, two lines below.
    if (!after.empty() && after.front() != ':') return Refuse(fnUrlParse, e_Qor_Status_MsrpHeaderParser);
    if (!after.empty()) port = after.substr(1);
    if (!after.empty() && port.empty()) return Refuse(fnUrlParse, e_Qor_Status_MsrpHeaderParser);
  } else {
    // An IPv6 address without brackets does not get through: "::1" leaves an empty host, and
    // "fe80::1" leaves the port ":1", which ReadNumber refuses.
    const size_t colon = hostPort.find(':');
    if (colon != std::string_view::npos) {
      host = hostPort.substr(0, colon);
      port = hostPort.substr(colon + 1);
      if (port.empty()) return Refuse(fnUrlParse, e_Qor_Status_MsrpHeaderParser);
    }
  }
  // Brackets only enclose an IPv6 reference (RFC 3986 §3.2.2); one inside
  // a host would be written back as another host.
  if (host.empty() || host.find_first_of("[]") != std::string_view::npos) {
    return Refuse(fnUrlParse, e_Qor_Status_MsrpHeaderParser);
  }
  // Without a port iPort is left untouched. With one, 1 to 65535 are accepted; ReadNumber also
  // reports overflow, so a very long run of digits cannot wrap round into this range. Leading
  // zeros are accepted and lost: "02855" is kept as 2855.
  if (!port.empty()) {
    T_Qor_UInt64 value = 0;
    if (!ReadNumber(port, &value) || value == 0 || value > 65535) {
      return Refuse(fnUrlParse, e_Qor_Status_MsrpHeaderParser);
    }
    pUrl->iPort = static_cast<T_Qor_Int32>(value);
  }
  QOR_MSRP_TRY(SetText(host, &pUrl->hHost), fnUrlParse);
  return e_Qor_Status_Success;
}

// RFC 3986 leaves no room for controls, spaces or 8-bit bytes in a URL
// (they travel percent-encoded); refusing them keeps a NUL from cutting a
// host or session id short.
bool HasControl(std::string_view url) {
  // The range let through is 0x21 '!' to 0x7E '~'; DEL, 0x7F, is refused along with the 8-bit
  // bytes.
  for (char c : url) {
    if (static_cast<T_Qor_UInt8>(c) < 0x21 || static_cast<T_Qor_UInt8>(c) >= 0x7F) return true;
  }
  return false;
}

// One URL with nothing around it.
T_Qor_Status ReadUrl(T_Qor_MsrpUrl* pUrl, std::string_view url) {
  // The check covers the whole URL before anything is stored, so no part needs its own. After it
  // the members are filled in as they are read: a later failure leaves the earlier ones set, and
  // the caller has to discard or destroy the record.
  if (HasControl(url)) return Refuse(fnUrlParse, e_Qor_Status_MsrpHeaderParser);
  Cursor c(url.data(), url.data() + url.size());
  if (c.StartsWithNoCase(kSecureScheme)) {
    pUrl->uiScheme = 1;
    c.Skip(kSecureScheme.size());
  } else if (c.StartsWithNoCase(kScheme)) {
    pUrl->uiScheme = 0;
    c.Skip(kScheme.size());
  } else {
    // An unknown scheme, or an empty text, fails with IllegalArgument, whereas the syntax errors
    // found further on in this function give MsrpHeaderParser.
    return Refuse(fnUrlParse, e_Qor_Status_IllegalArgument);
  }
  // The first slash ends the authority, so a user part cannot hold one, while a later slash simply
  // becomes part of the session id.
  const size_t slash = c.rest.find('/');
  if (slash == std::string_view::npos) return Refuse(fnUrlParse, e_Qor_Status_MsrpHeaderParser);
  std::string_view authority = c.rest.substr(0, slash);
  c.Skip(slash + 1);
  // The last '@' separates user and host: "a@b@host" gives the user "a@b" and the host "host".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    QOR_MSRP_TRY(SetText(authority.substr(0, at), &pUrl->hUser), fnUrlParse);
    authority.remove_prefix(at + 1);
  }
  QOR_MSRP_TRY(ReadHostPort(pUrl, authority), fnUrlParse);
  // A semicolon at 0 means an empty session id, none at all means a missing transport. Both are
  // refused, since the session id and the transport are required.
  const size_t semicolon = c.rest.find(';');
  if (semicolon == 0 || semicolon == std::string_view::npos) {
    return Refuse(fnUrlParse, e_Qor_Status_MsrpHeaderParser);
  }
  QOR_MSRP_TRY(SetText(c.rest.substr(0, semicolon), &pUrl->hSessionId), fnUrlParse);
  c.Skip(semicolon + 1);
  const size_t transportEnd = c.rest.find(';');
  pUrl->uiTransport = TransportOf(c.rest.substr(0, transportEnd));
  if (transportEnd == std::string_view::npos) return e_Qor_Status_Success;
  c.Skip(transportEnd + 1);
  // Parameters after the transport belong to the URL (RFC 4975 §6).
  while (true) {
    // With "a=1;b" left, the first pass finds the semicolon at 3, adds "a=1" and skips 4; the
    // second finds none, adds "b" and returns. An empty piece is refused, so a URL may not end in
    // ';' nor hold ";;".
    const size_t next = c.rest.find(';');
    std::string_view param = c.rest.substr(0, next);
    if (param.empty()) return Refuse(fnUrlParse, e_Qor_Status_MsrpHeaderParser);
    QOR_MSRP_TRY(AddParam(pUrl, param), fnUrlParse);
    if (next == std::string_view::npos) return e_Qor_Status_Success;
    c.Skip(next + 1);
  }
}

// The reverse of ReadUrl: members that are null are left out along with their separators. The text
// goes to a Sink, which goes on counting when its buffer is full, so a short buffer does not stop
// this function.
T_Qor_Status WriteUrl(Sink& sink, const T_Qor_MsrpUrl* pUrl) {
  sink.Put(pUrl->uiScheme != 0 ? kSecureScheme : kScheme);
  if (pUrl->hUser != nullptr) {
    QOR_MSRP_TRY(sink.PutText(pUrl->hUser), fnUrlWrite);
    sink.Put("@");
  }
  if (pUrl->hHost != nullptr) {
    const std::string host = TextOf(pUrl->hHost);
    // Only an IPv6 reference holds a colon; it goes in brackets (RFC 3986 §3.2.2).
    const bool bracketed = host.find(':') != std::string::npos;
    if (bracketed) sink.Put("[");
    sink.Put(host);
    if (bracketed) sink.Put("]");
    // A port below 1 stands for none given, and the colon is left out with it.
    if (pUrl->iPort >= 1) {
      sink.Put(":");
      sink.PutNumber(static_cast<T_Qor_UInt64>(pUrl->iPort));
    }
  }
  if (pUrl->hSessionId != nullptr) {
    sink.Put("/");
    QOR_MSRP_TRY(sink.PutText(pUrl->hSessionId), fnUrlWrite);
  }
  sink.Put(pUrl->uiTransport == 2 ? ";tcp" : ";tls");
  T_Qor_UInt32 count = 0;
  if (pUrl->hParams != nullptr) Qor_VectorGetSize(pUrl->hParams, &count);
  for (T_Qor_UInt32 i = 0; i < count; i++) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(pUrl->hParams, i, &item);
    const auto* pField = static_cast<const T_Qor_MsrpHeaderField*>(item);
    sink.Put(";");
    QOR_MSRP_TRY(sink.PutText(pField->hName), fnUrlWrite);
    // A null value writes the name alone, so ";x" and ";x=1" each come back in the form they were
    // read.
    if (pField->hValue != nullptr) {
      sink.Put("=");
      QOR_MSRP_TRY(sink.PutText(pField->hValue), fnUrlWrite);
    }
  }
  return e_Qor_Status_Success;
}

}  // namespace

namespace qor_msrp {

// The header name ends at its colon because each URL brings its own leading space, which serves
// both after the colon and between URLs. The URLs go out in list order, the order in which
// Qor_MsrpPathParse added them.
T_Qor_Status WritePath(Sink& sink, const T_Qor_MsrpPath* pPath, bool bFrom) {
  sink.Put(bFrom ? "From-Path:" : "To-Path:");
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(pPath->hUrls, &count);
  for (T_Qor_UInt32 i = 0; i < count; i++) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(pPath->hUrls, i, &item);
    sink.Put(" ");
    QOR_MSRP_TRY(WriteUrl(sink, static_cast<const T_Qor_MsrpUrl*>(item)), fnUrlWrite);
  }
  sink.Put(kCrLf);
  return e_Qor_Status_Success;
}

}  // namespace qor_msrp

// AddParam, WriteUrl and Qor_MsrpUrlDestroy compare the handles with null, so they depend on a new
// record starting out zeroed.
T_Qor_Status Qor_MsrpUrlCreate(T_Qor_MsrpUrl** ppUrl) {
  if (ppUrl == nullptr) return QOR_MSRP_FAIL(fnRecords, e_Qor_Status_NullPointer);
  return Qor_AllocT(sizeof(T_Qor_MsrpUrl), ppUrl);
}

// Members that are null are skipped, so a record left half filled by a failed parse or copy can be
// given back here too. A null record counts as already destroyed.
T_Qor_Status Qor_MsrpUrlDestroy(T_Qor_MsrpUrl** ppUrl) {
  if (ppUrl == nullptr) return QOR_MSRP_FAIL(fnRecords, e_Qor_Status_NullPointer);
  T_Qor_MsrpUrl* p = *ppUrl;
  if (p == nullptr) return e_Qor_Status_Success;
  for (T_Qor_HString* phText : {&p->hHost, &p->hUser, &p->hSessionId}) {
    if (*phText != nullptr) Qor_StringDestroy(phText);
  }
  // The list is passed without a test, and it is null for a URL that had no parameters.
  Qor_MsrpHeaderFieldListDestroy(&p->hParams);
  Qor_Free(ppUrl);
  return e_Qor_Status_Success;
}

// A null ppCopy is caught by Qor_MsrpUrlCreate. When a later step fails, the half-made copy is
// destroyed, so the caller has nothing to release.
T_Qor_Status Qor_MsrpUrlCopy(const T_Qor_MsrpUrl* pUrl, T_Qor_MsrpUrl** ppCopy) {
  if (pUrl == nullptr) return QOR_MSRP_FAIL(fnUrlCopy, e_Qor_Status_InvalidHandle);
  QOR_MSRP_TRY(Qor_MsrpUrlCreate(ppCopy), fnUrlCopy);
  T_Qor_MsrpUrl* pCopy = *ppCopy;
  pCopy->uiScheme = pUrl->uiScheme;
  pCopy->uiTransport = pUrl->uiTransport;
  pCopy->iPort = pUrl->iPort;
  T_Qor_Status status = e_Qor_Status_Success;
  // Both arrays must keep the same order, as they are walked by one index. CopyText leaves the
  // target alone when the source is null, so an absent user stays absent in the copy.
  const T_Qor_HString sources[] = {pUrl->hHost, pUrl->hSessionId, pUrl->hUser};
  T_Qor_HString* targets[] = {&pCopy->hHost, &pCopy->hSessionId, &pCopy->hUser};
  for (int i = 0; i < 3 && Qor_IsSuccess(status); i++) {
    status = CopyText(sources[i], targets[i]);
  }
  // The list is made only when the source has one; CopyList needs an existing list to fill.
  if (pUrl->hParams != nullptr && Qor_IsSuccess(status)) status = Qor_VectorCreate(&pCopy->hParams);
  if (pUrl->hParams != nullptr && Qor_IsSuccess(status)) {
    status = CopyList(pUrl->hParams, pCopy->hParams, Qor_MsrpHeaderFieldCopy, Qor_MsrpHeaderFieldDestroy);
  }
  if (Qor_IsFailure(status)) {
    Qor_MsrpUrlDestroy(ppCopy);
    return QOR_MSRP_FAIL(fnUrlCopy, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpPathCreate(T_Qor_MsrpPath** ppPath) {
  if (ppPath == nullptr) return QOR_MSRP_FAIL(fnRecords, e_Qor_Status_NullPointer);
  QOR_MSRP_TRY(Qor_AllocT(sizeof(T_Qor_MsrpPath), ppPath), fnRecords);
  // A path gets its list at once, so the functions that read or fill a path use hUrls without a
  // null test. If the list cannot be made, the record has nothing else to release and is simply
  // freed.
  T_Qor_Status status = Qor_VectorCreate(&(*ppPath)->hUrls);
  if (Qor_IsFailure(status)) {
    Qor_Free(ppPath);
    return QOR_MSRP_FAIL(fnRecords, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpPathCopy(const T_Qor_MsrpPath* pPath, T_Qor_MsrpPath** ppCopy) {
  if (pPath == nullptr) return QOR_MSRP_FAIL(fnUrlCopy, e_Qor_Status_InvalidHandle);
  QOR_MSRP_TRY(Qor_MsrpPathCreate(ppCopy), fnUrlCopy);
  const T_Qor_Status status = CopyList(pPath->hUrls, (*ppCopy)->hUrls, Qor_MsrpUrlCopy, Qor_MsrpUrlDestroy);
  if (Qor_IsFailure(status)) {
    Qor_MsrpPathDestroy(ppCopy);
    return QOR_MSRP_FAIL(fnUrlCopy, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpPathDestroy(T_Qor_MsrpPath** ppPath) {
  if (ppPath == nullptr) return QOR_MSRP_FAIL(fnRecords, e_Qor_Status_NullPointer);
  if (*ppPath == nullptr) return e_Qor_Status_Success;
  // The URLs and their list go first, because the only handle to them is inside the record freed
  // next.
  DestroyList(&(*ppPath)->hUrls, Qor_MsrpUrlDestroy);
  Qor_Free(ppPath);
  return e_Qor_Status_Success;
}

// Reads the URL at pText up to a space, CR or LF. On success *ppNext is the start of the next URL,
// or the CR LF itself when *pbLast is 1; on failure neither is written.
T_Qor_Status Qor_MsrpUrlParse(T_Qor_MsrpUrl* pUrl, const char* pText, const char* pEnd,
                              const char** ppNext, T_Qor_Bool* pbLast) {
  if (pText == nullptr || pEnd == nullptr || pEnd < pText || ppNext == nullptr || pbLast == nullptr) {
    return QOR_MSRP_FAIL(fnUrlParse, e_Qor_Status_NullPointer);
  }
  if (pUrl == nullptr) return QOR_MSRP_FAIL(fnUrlParse, e_Qor_Status_InvalidHandle);
  Cursor c(pText, pEnd);
  const std::string_view url = c.TakeToken();
  QOR_MSRP_TRY(ReadUrl(pUrl, url), fnUrlParse);
  *pbLast = c.StartsWith(kCrLf) ? 1 : 0;
  // Spaces are skipped only when another URL should follow. A space before the CR LF therefore
  // makes the next call start on an empty token, which ReadUrl refuses.
  if (*pbLast == 0) c.SkipSpaces();
  *ppNext = c.Position();
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpUrlParseString(T_Qor_HString hText, T_Qor_MsrpUrl* pUrl) {
  if (hText == nullptr || pUrl == nullptr) return QOR_MSRP_FAIL(fnUrlParse, e_Qor_Status_InvalidHandle);
  const std::string text = TextOf(hText);
  // The whole string must be one URL: a space before, after or within it is refused, where
  // Qor_MsrpUrlParse would stop at it.
  QOR_MSRP_TRY(ReadUrl(pUrl, text), fnUrlParse);
  return e_Qor_Status_Success;
}

// URLs are appended to what the path already holds. When a later URL is bad, the earlier ones stay
// in the path and *ppNext is not written, so the caller has to drop the path.
T_Qor_Status Qor_MsrpPathParse(T_Qor_MsrpPath* pPath, const char* pLine, const char* pEnd,
                               const char** ppNext) {
  if (pLine == nullptr || pEnd == nullptr || pEnd < pLine || ppNext == nullptr) {
    return QOR_MSRP_FAIL(fnPathParse, e_Qor_Status_NullPointer);
  }
  if (pPath == nullptr) return QOR_MSRP_FAIL(fnPathParse, e_Qor_Status_InvalidHandle);
  Cursor c(pLine, pEnd);
  std::string_view line;
  if (!c.TakeLine(&line)) return QOR_MSRP_FAIL(fnPathParse, e_Qor_Status_MsrpHeaderParser);
  // The first colon ends the header name; the later ones belong to the URLs. The name itself is
  // not checked here, so the caller must know which path it is reading.
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return QOR_MSRP_FAIL(fnPathParse, e_Qor_Status_MsrpHeaderParser);
  // The URLs are read from the line alone, its CR LF included, so none can run past it.
  Cursor urls(line.data() + colon + 1, line.data() + line.size() + kCrLf.size());
  urls.SkipSpaces();
  T_Qor_Bool last = 0;
  // The loop runs at least once, so a header without a URL fails on its empty token. Each pass
  // that succeeds uses up at least one URL, so the loop ends.
  while (last == 0) {
    T_Qor_MsrpUrl* pUrl = nullptr;
    QOR_MSRP_TRY(Qor_MsrpUrlCreate(&pUrl), fnPathParse);
    const char* pNext = nullptr;
    T_Qor_Status status = Qor_MsrpUrlParse(pUrl, urls.Position(), urls.Position() + urls.rest.size(),
                                           &pNext, &last);
    // Until this succeeds the URL belongs to this function, and the branch below destroys it;
    // afterwards it belongs to the path.
    if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(pPath->hUrls, pUrl);
    if (Qor_IsFailure(status)) {
      Qor_MsrpUrlDestroy(&pUrl);
      return QOR_MSRP_FAIL(fnPathParse, status);
    }
    urls.Skip(static_cast<size_t>(pNext - urls.Position()));
  }
  *ppNext = c.Position();
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpUrlWrite(const T_Qor_MsrpUrl* pUrl, char* pBuffer, T_Qor_UInt32 uiCapacity,
                              T_Qor_UInt32* puiLength) {
  if (pUrl == nullptr) return QOR_MSRP_FAIL(fnUrlWrite, e_Qor_Status_InvalidHandle);
  return WriteInto(pBuffer, uiCapacity, puiLength, fnUrlWrite,
                   [&](Sink& sink) { return WriteUrl(sink, pUrl); });
}

T_Qor_Status Qor_MsrpPathHeaderWrite(const T_Qor_MsrpPath* pPath, T_Qor_Bool bFrom, char* pBuffer,
                                     T_Qor_UInt32 uiCapacity, T_Qor_UInt32* puiLength) {
  if (pPath == nullptr) return QOR_MSRP_FAIL(fnUrlWrite, e_Qor_Status_InvalidHandle);
  return WriteInto(pBuffer, uiCapacity, puiLength, fnUrlWrite,
                   [&](Sink& sink) { return WritePath(sink, pPath, bFrom != 0); });
}

// Gives null for a null or empty path. With a single URL, first and last are the same one. The URL
// still belongs to the path, so the pointer is good only while the path lives.
const T_Qor_MsrpUrl* qor_msrp::UrlAt(const T_Qor_MsrpPath* pPath, bool last) {
  T_Qor_UInt32 count = 0;
  if (pPath != nullptr) Qor_VectorGetSize(pPath->hUrls, &count);
  if (count == 0) return nullptr;
  T_Qor_VectorItem item = nullptr;
  Qor_VectorGetItemAt(pPath->hUrls, last ? count - 1 : 0, &item);
  return static_cast<const T_Qor_MsrpUrl*>(item);
}
