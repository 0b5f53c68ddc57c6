// NOTIFY bodies: the package and body-type tables, the reading of a
// single-part body by its type, the parts of a multipart/related (RLMI)
// body and the message/external-body reader.
#include <cstdlib>

#include "qor_event_manager_private.h"

namespace {

// First match wins; a text that starts with the name (with case) matches.
constexpr std::pair<std::string_view, T_Qor_Int32> kPackages[] = {
    {"reg", e_Qor_EventPackage_Reg},
    {"refer", e_Qor_EventPackage_Refer},
    {"message-summary", e_Qor_EventPackage_MessageSummary},
    {"presence.winfo", e_Qor_EventPackage_PresenceWinfo},
    {"presence", e_Qor_EventPackage_Presence},
    {"ua-profile", e_Qor_EventPackage_UaProfile},
    {"conference", e_Qor_EventPackage_Conference},
    {"dialog", e_Qor_EventPackage_Dialog},
};

// Only the start of the content type is compared, so parameters do no harm:
// "application/pidf+xml;charset=UTF-8" is still Pidf. No name here begins with another one, so the
// order is free; a new name that does must stand before the shorter one.
constexpr std::pair<std::string_view, T_Qor_Int32> kBodyTypes[] = {
    {"application/reginfo+xml", e_Qor_EventBody_RegInfo},
    {"application/pidf+xml", e_Qor_EventBody_Pidf},
    {"application/watcherinfo+xml", e_Qor_EventBody_WatcherInfo},
    {"application/conference-info+xml", e_Qor_EventBody_ConferenceInfo},
    {"message/sipfrag", e_Qor_EventBody_SipFrag},
    {"message/external-body", e_Qor_EventBody_ExternalBody},
    {"application/xcap-diff+xml", e_Qor_EventBody_XcapDiff},
    {"application/rlmi+xml", e_Qor_EventBody_Rlmi},
    {"multipart/related", e_Qor_EventBody_MultipartRelated},
    {"application/pkcs7-signature", e_Qor_EventBody_Pkcs7Signature},
    {"application/simple-message-summary", e_Qor_EventBody_MessageSummary},
    {"application/dialog-info+xml", e_Qor_EventBody_DialogInfo},
};

// The bodies kept as text for the subscriber to read.
bool IsTextType(T_Qor_Int32 eType) {
  // The range relies on the order of the enum values: a type inserted between these two becomes a
  // text type. Since Qor_EventManagerReadNotifyBody asks this first, such a type would not reach
  // the readers that follow there.
  return (eType >= e_Qor_EventBody_RegInfo && eType <= e_Qor_EventBody_HttpFrag) ||
         eType == e_Qor_EventBody_XcapDiff || eType == e_Qor_EventBody_Rlmi ||
         eType == e_Qor_EventBody_DialogInfo || eType == e_Qor_EventBody_Other;
}

// Only spaces and tabs go, not line ends. The result is a view into the caller's text and is valid
// no longer than that text.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string Unquoted(std::string_view text) {
  text = Trim(text);
  // The size check keeps a lone quote from counting as both the opening and the closing one.
  // Blanks inside the quotes stay, as the trimming is done before.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return std::string(text);
}

// The value of a charset parameter: after the next "=" up to ";" or the end.
OptText CharsetOf(std::string_view contentType) {
  const size_t uiName = contentType.find("charset");
  if (uiName == std::string_view::npos) return std::nullopt;
  const size_t uiEquals = contentType.find('=', uiName);
  if (uiEquals == std::string_view::npos) return std::nullopt;
  const size_t uiEnd = contentType.find(';', uiEquals);
  // From "application/pidf+xml;charset=UTF-8;x=1" this takes "UTF-8". The value is not trimmed or
  // unquoted, so quotes around it are kept.
  return std::string(contentType.substr(uiEquals + 1, uiEnd == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : uiEnd - uiEquals - 1));
}

// Fills the external-body record from one name and value.
void ExternalField(T_Qor_ExternalBody* pExternal, std::string_view name, std::string_view value) {
  // Each name is paired with a pointer to the member it fills, so a further text field needs only
  // a row here.
  const std::pair<std::string_view, OptText T_Qor_ExternalBody::*> kTexts[] = {
      {"access-type", &T_Qor_ExternalBody::accessType}, {"name", &T_Qor_ExternalBody::name},
      {"site", &T_Qor_ExternalBody::site},             {"directory", &T_Qor_ExternalBody::directory},
      {"mode", &T_Qor_ExternalBody::mode},             {"url", &T_Qor_ExternalBody::url},
      {"content-type", &T_Qor_ExternalBody::contentType}};
  for (const auto& [key, field] : kTexts) {
    if (Qor_EventManagerEqualNoCase(name, key)) {
      pExternal->*field = Unquoted(value);
      return;
    }
  }
  const std::string number = Unquoted(value);
  // Fewer than ten characters keep the number within 32 bits, 999999999 being the largest. A value
  // that does not pass, such as a date with letters in it, is stored as -1.
  const bool bNumber = !number.empty() && number.size() < 10 &&
                       number.find_first_not_of("-0123456789") == std::string::npos;
  const T_Qor_Int32 iValue = bNumber ? static_cast<T_Qor_Int32>(std::atol(number.c_str())) : -1;
  // A name that is neither of these two nor in the table above is passed over without an error.
  if (Qor_EventManagerEqualNoCase(name, "size")) pExternal->iSize = iValue;
  if (Qor_EventManagerEqualNoCase(name, "expiration")) pExternal->iExpiration = iValue;
}

}  // namespace

// The order of the table matters here: "presence.winfo" also starts with "presence", so the longer
// name has to stand first to be found.
T_Qor_Int32 Qor_EventManagerPackageOf(std::string_view event) {
  for (const auto& [name, id] : kPackages)
    if (Qor_EventManagerStartsWith(event, name)) return id;
  return e_Qor_EventPackage_Other;
}

T_Qor_Int32 Qor_EventManagerBodyTypeOf(std::string_view contentType) {
  // A missing type is kept apart from an unknown one, which becomes Other and is stored as text.
  if (contentType.empty()) return e_Qor_EventBody_None;
  for (const auto& [name, id] : kBodyTypes)
    if (Qor_EventManagerStartsWith(contentType, name)) return id;
  return e_Qor_EventBody_Other;
}

T_Qor_Status Qor_EventManagerReadExternalBody(std::string_view text, std::string_view contentType,
                                              std::unique_ptr<T_Qor_ExternalBody>* pExternal) {
  // The body must have at least one line end; without it the call fails even if the content type
  // has all the parameters.
  if (text.find("\r\n") == std::string_view::npos) return QOR_EVENT_FAIL(e_Qor_Status_InvalidXml);
  auto external = std::make_unique<T_Qor_ExternalBody>();
  // The media type before the first semicolon is skipped. For
  // "message/external-body;access-type=URL;size=12" the loop sets accessType to "URL" and iSize to
  // 12.
  size_t uiPos = contentType.find(';');
  while (uiPos != std::string_view::npos) {
    const size_t uiNext = contentType.find(';', uiPos + 1);
    const std::string_view param = contentType.substr(uiPos + 1, uiNext == std::string_view::npos
                                                                      ? std::string_view::npos
                                                                      : uiNext - uiPos - 1);
    const size_t uiEquals = param.find('=');
    if (uiEquals != std::string_view::npos)
      ExternalField(external.get(), Trim(param.substr(0, uiEquals)), param.substr(uiEquals + 1));
    uiPos = uiNext;
  }
  // The header lines of the body are read after the parameters into the same fields, so where both
  // give a name, the body wins.
  size_t uiLine = 0;
  while (uiLine < text.size()) {
    size_t uiEnd = text.find("\r\n", uiLine);
    // A last line without a line end runs to the end of the text; uiLine then lands past the size
    // and the loop stops.
    if (uiEnd == std::string_view::npos) uiEnd = text.size();
    const std::string_view line = text.substr(uiLine, uiEnd - uiLine);
    // Only the first colon splits the line, so a value with colons of its own, such as a URL,
    // stays whole. A line without a colon, like the empty one, is skipped.
    const size_t uiColon = line.find(':');
    if (uiColon != std::string_view::npos)
      ExternalField(external.get(), Trim(line.substr(0, uiColon)), line.substr(uiColon + 1));
    uiLine = uiEnd + 2;
  }
  *pExternal = std::move(external);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_EventManagerReadNotifyBody(std::string_view text, std::string_view contentType,
                                            std::unique_ptr<T_Qor_EventBody>* pBody) {
  if (pBody == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  // The body is built aside and handed over at the very end, so a failure leaves *pBody as it was.
  auto body = std::make_unique<T_Qor_EventBody>();
  body->sContentType = std::string(contentType);
  body->eBodyType = Qor_EventManagerBodyTypeOf(contentType);
  // One content type covers two kinds of fragment, so the text decides: "HTTP/1.1 200 OK" makes it
  // HttpFrag, "SIP/2.0 200 OK" leaves it SipFrag, and any other start, an empty text included, is
  // refused.
  if (body->eBodyType == e_Qor_EventBody_SipFrag) {
    if (Qor_EventManagerStartsWith(text, "HTTP"))
      body->eBodyType = e_Qor_EventBody_HttpFrag;
    else if (!Qor_EventManagerStartsWith(text, "SIP"))
      return QOR_EVENT_FAIL(e_Qor_Status_UnknownFailure);
  }
  T_Qor_Status status = e_Qor_Status_Success;
  if (IsTextType(body->eBodyType))
    body->text = std::string(text);
  else if (body->eBodyType == e_Qor_EventBody_ExternalBody)
    status = Qor_EventManagerReadExternalBody(text, contentType, &body->external);
  else if (body->eBodyType == e_Qor_EventBody_MessageSummary)
    status = Qor_EventManagerReadMessageSummary(text, &body->summary);
  else
    status = QOR_EVENT_FAIL(e_Qor_Status_NotImplemented);
  // Types without a reader, such as multipart/related, end here with NotImplemented; the parts of
  // such a body go through Qor_EventManagerReadRlmiPart instead.
  if (Qor_IsFailure(status)) return status;
  *pBody = std::move(body);
  return e_Qor_Status_Success;
}

// Takes plain bytes and headers already read, so it needs no SIP body handle.
T_Qor_Status Qor_EventManagerReadRlmiPartText(std::string_view contentType, T_Qor_UInt8 ucIndex,
                                              OptText transferEncoding, OptText contentId,
                                              std::string_view bytes,
                                              std::vector<T_Qor_RlmiPart>* pParts) {
  if (pParts == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  T_Qor_RlmiPart part;
  // The first part has to be the RLMI list itself. With another type the call fails and nothing is
  // added to the vector.
  if (ucIndex == 0) {
    if (!Qor_EventManagerStartsWith(contentType, "application/rlmi+xml"))
      return QOR_EVENT_FAIL(e_Qor_Status_NotImplemented);
    part.eBodyType = e_Qor_EventBody_Rlmi;
  } else {
    // Later parts are not refused for their type: whatever is not PIDF is kept as Other.
    part.eBodyType = Qor_EventManagerStartsWith(contentType, "application/pidf+xml")
                         ? e_Qor_EventBody_Pidf
                         : e_Qor_EventBody_Other;
  }
  part.transferEncoding = std::move(transferEncoding);
  part.contentId = std::move(contentId);
  part.charset = CharsetOf(contentType);
  part.sText = std::string(bytes);
  pParts->push_back(std::move(part));
  return e_Qor_Status_Success;
}

namespace {
OptText PartHeader(T_Qor_HSipBody hPart, const char* pcName) {
  T_Qor_HString hName = nullptr, hValue = nullptr;
  OptText result;
  std::string text;
  // The steps run in order and stop at the first that fails, so a missing header and a failed
  // conversion both give no value.
  if (Qor_IsSuccess(Qor_StringCreateFromAscii(pcName, &hName)) &&
      Qor_IsSuccess(Qor_SipBodyGetHeaderByName(hPart, hName, &hValue)) && hValue != nullptr &&
      Qor_IsSuccess(Qor_StringConvertStringToUtf8Text(hValue, &text)))
    result = text;
  // Both handles are given back on every path, whichever step ended the chain.
  Qor_StringDestroy(&hValue);
  Qor_StringDestroy(&hName);
  return result;
}
}  // namespace

T_Qor_Status Qor_EventManagerReadRlmiPart(T_Qor_HSipBody hPart, std::string_view contentType,
                                          T_Qor_UInt8 ucIndex, std::vector<T_Qor_RlmiPart>* pParts) {
  if (hPart == nullptr || pParts == nullptr) return QOR_EVENT_FAIL(e_Qor_Status_InvalidHandle);
  T_Qor_UInt16 usLength = 0;
  Qor_SipBodyGetLength(hPart, &usLength);
  std::string bytes(usLength, '\0');
  // An empty part is no error: the copy is skipped and the part is added with an empty text.
  if (usLength > 0) {
    T_Qor_UInt16 usCopied = 0;
    const T_Qor_Status status = Qor_SipBodyCopyData(hPart, usLength, bytes.data(), &usCopied);
    if (Qor_IsFailure(status)) return QOR_EVENT_FAIL(status);
    // Cut to what was really copied, so a shorter copy leaves no zero bytes at the end of the
    // text.
    bytes.resize(usCopied);
  }
  return Qor_EventManagerReadRlmiPartText(contentType, ucIndex,
                                          PartHeader(hPart, "Content-Transfer-Encoding"),
                                          PartHeader(hPart, "Content-ID"), bytes, pParts);
}
