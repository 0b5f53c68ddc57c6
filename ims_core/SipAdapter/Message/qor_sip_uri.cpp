// URI records: parsed from name-addr or addr-spec text by the kit's address
// parser, printed and compared by the core's own rules; and the address
// headers of a message read into URI records and written from them.
#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "qor_sip_codec_internal.h"
#include "qor_sip_uri.h"

namespace {

using Text = std::string;

// The five text parts of a sip or sips URI; tel and other URIs use the first
// two as scheme and rest.
enum e_Part : size_t {
  e_Display = 0,
  e_User = 1,
  e_Host = 2,
  e_Params = 3,
  e_Headers = 4,
  e_Scheme = 0,
  e_Rest = 1,
  e_PartCount = 5
};

}  // namespace

struct T_Qor_SipUri {
  T_Qor_Int32 iKind;
  std::array<T_Qor_HString, e_PartCount> ahPart;
};

namespace {

bool IsSip(T_Qor_HSipUri hUri) {
  return hUri->iKind == e_Qor_SipUri_Sip || hUri->iKind == e_Qor_SipUri_Sips;
}

T_Qor_Status SetPart(T_Qor_HSipUri hUri, size_t part, const Text& text) {
  if (text.empty()) return e_Qor_Status_Success;
  return Qor_StringCreateFromUtf8Bytes(text.data(), static_cast<T_Qor_UInt32>(text.size()),
                                       &hUri->ahPart[part]);
}

Text PartText(T_Qor_HSipUri hUri, size_t part) {
  Text text;
  if (hUri->ahPart[part] != nullptr) Qor_SipCodecUtf8(hUri->ahPart[part], &text);
  return text;
}

// The kit hands out URI parts with their escapes decoded; the record keeps
// them as RFC 3261 writes them, so that a printed URI reads back to the same
// parts and a decoded ";", "?", "@" or ":" never moves a boundary. Besides
// the unreserved characters each part keeps these bare (";" and "?" are
// escaped in a user too, though the grammar allows them, because some
// readers cut a user there):
constexpr const char* kUserBare = "&=+$,/";
constexpr const char* kPasswordBare = "&=+$,";
constexpr const char* kParamBare = "[]/:&+$";
constexpr const char* kHeaderBare = "[]/?:+$";

Text Escaped(const char* pText, const char* pBare) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Text out;
  for (const char* p = pText; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80 && (isalnum(c) || std::strchr("-_.!~*'()", c) != nullptr ||
                     std::strchr(pBare, c) != nullptr)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// "name" or "name=value" items of the address, escaped, joined by the separator.
template <typename Fn>
Text JoinItems(const x_IFX_SIP_Address* pAddr, Fn fnItem, const char* pSeparator,
               const char* pBare) {
  Text out;
  const char* pName = nullptr;
  const char* pValue = nullptr;
  for (uint32_t i = 1; fnItem(pAddr, i, &pName, &pValue) == 0 && pName != nullptr; ++i) {
    if (!out.empty()) out += pSeparator;
    out += Escaped(pName, pBare);
    if (pValue != nullptr) out += "=" + Escaped(pValue, pBare);
    pName = pValue = nullptr;
  }
  return out;
}

Text NonNull(const char* pText) { return pText != nullptr ? pText : ""; }

T_Qor_Status FillSip(T_Qor_HSipUri hUri, const x_IFX_SIP_Address* pAddr) {
  Text user = Escaped(NonNull(IFX_SIP_AddressUser(pAddr)).c_str(), kUserBare);
  Text password = Escaped(NonNull(IFX_SIP_AddressPassword(pAddr)).c_str(), kPasswordBare);
  if (!user.empty() && !password.empty()) user += ":" + password;
  Text host = NonNull(IFX_SIP_AddressHost(pAddr));
  uint16_t port = IFX_SIP_AddressPort(pAddr);
  if (!host.empty() && port != 0) host += ":" + std::to_string(port);
  const Text parts[e_PartCount] = {NonNull(IFX_SIP_AddressDisplayName(pAddr)), user, host,
                                   JoinItems(pAddr, IFX_SIP_AddressUriParam, ";", kParamBare),
                                   JoinItems(pAddr, IFX_SIP_AddressUriHeader, "&", kHeaderBare)};
  T_Qor_Status status = e_Qor_Status_Success;
  for (size_t i = 0; i < e_PartCount && status == e_Qor_Status_Success; ++i)
    status = SetPart(hUri, i, parts[i]);
  return status;
}

// Any other absolute URI: scheme and rest at the first ":"; "tel" exactly is a tel URI.
T_Qor_Status FillAbsolute(T_Qor_HSipUri hUri, const x_IFX_SIP_Address* pAddr) {
  std::vector<char> buffer(IFX_SIP_AddressUriSize(pAddr));
  if (buffer.empty() ||
      IFX_SIP_AddressUri(pAddr, buffer.data(), static_cast<uint32_t>(buffer.size())) != 0) {
    return e_Qor_Status_UnknownFailure;
  }
  Text uri = buffer.data();
  size_t colon = uri.find(':');
  if (colon == Text::npos || colon == 0) return e_Qor_Status_UnknownFailure;
  hUri->iKind =
      uri.compare(0, colon, "tel") == 0 && colon == 3 ? e_Qor_SipUri_Tel : e_Qor_SipUri_Other;
  T_Qor_Status status = SetPart(hUri, e_Scheme, uri.substr(0, colon));
  return status == e_Qor_Status_Success ? SetPart(hUri, e_Rest, uri.substr(colon + 1)) : status;
}

T_Qor_Status UriFromAddress(const x_IFX_SIP_Address* pAddr, T_Qor_HSipUri* phUri) {
  Text scheme = NonNull(IFX_SIP_AddressScheme(pAddr));
  bool sip = Qor_StrICmp(scheme.c_str(), "sip") == 0;
  bool sips = Qor_StrICmp(scheme.c_str(), "sips") == 0;
  T_Qor_Status status = Qor_SipUriCreate(phUri, sip    ? e_Qor_SipUri_Sip
                                                : sips ? e_Qor_SipUri_Sips
                                                       : e_Qor_SipUri_Other);
  if (status == e_Qor_Status_Success)
    status = sip || sips ? FillSip(*phUri, pAddr) : FillAbsolute(*phUri, pAddr);
  if (status != e_Qor_Status_Success) Qor_SipUriDestroy(phUri);
  return status;
}

T_Qor_Status ParseText(const Text& text, T_Qor_HSipUri* phUri) {
  x_IFX_SIP_Address* pAddr = nullptr;
  if (IFX_SIP_AddressParse(text.c_str(), &pAddr) != 0 || pAddr == nullptr)
    return e_Qor_Status_UnknownFailure;
  T_Qor_Status status = UriFromAddress(pAddr, phUri);
  IFX_SIP_AddressRelease(&pAddr);
  return status;
}

// The printed URI; bFull adds the display name, parameters and headers.
Text Print(T_Qor_HSipUri hUri, bool bFull) {
  if (hUri->iKind == e_Qor_SipUri_Tel) return "tel:" + PartText(hUri, e_Rest);
  if (!IsSip(hUri)) return PartText(hUri, e_Scheme) + ":" + PartText(hUri, e_Rest);
  Text display = bFull ? PartText(hUri, e_Display) : Text();
  Text out = display.empty() ? Text() : display + "<";
  out += hUri->iKind == e_Qor_SipUri_Sips ? "sips:" : "sip:";
  if (hUri->ahPart[e_User] != nullptr) out += PartText(hUri, e_User) + "@";
  out += PartText(hUri, e_Host);
  if (!bFull) return out;
  if (hUri->ahPart[e_Params] != nullptr) out += ";" + PartText(hUri, e_Params);
  if (hUri->ahPart[e_Headers] != nullptr) out += "?" + PartText(hUri, e_Headers);
  return display.empty() ? out : out + ">";
}

bool SameText(T_Qor_HString hA, T_Qor_HString hB, bool bNoCase) {
  if (hA == nullptr || hB == nullptr) return hA == hB;
  T_Qor_Int8 result = 1;
  T_Qor_Status status =
      bNoCase ? Qor_StringCompareNoCase(hA, hB, &result) : Qor_StringCompare(hA, hB, &result);
  return status == e_Qor_Status_Success && result == 0;
}

bool Equal(T_Qor_HSipUri hA, T_Qor_HSipUri hB) {
  if (hA->iKind != hB->iKind) return false;
  if (hA->iKind == e_Qor_SipUri_Tel) return SameText(hA->ahPart[e_Rest], hB->ahPart[e_Rest], false);
  if (!IsSip(hA)) {
    return SameText(hA->ahPart[e_Scheme], hB->ahPart[e_Scheme], false) &&
           SameText(hA->ahPart[e_Rest], hB->ahPart[e_Rest], false);
  }
  // Parameters count only when both sides carry some.
  bool params = hA->ahPart[e_Params] == nullptr || hB->ahPart[e_Params] == nullptr ||
                SameText(hA->ahPart[e_Params], hB->ahPart[e_Params], false);
  return SameText(hA->ahPart[e_User], hB->ahPart[e_User], false) &&
         SameText(hA->ahPart[e_Host], hB->ahPart[e_Host], true) && params;
}

bool IsValid(T_Qor_HSipUri hUri) {
  if (IsSip(hUri)) return hUri->ahPart[e_Host] != nullptr;
  if (hUri->iKind == e_Qor_SipUri_Tel) return hUri->ahPart[e_Rest] != nullptr;
  return hUri->ahPart[e_Scheme] != nullptr && hUri->ahPart[e_Rest] != nullptr;
}

T_Qor_Status HandOut(const Text& text, T_Qor_HString* phText) {
  return Qor_StringCreateFromUtf8Bytes(text.data(), static_cast<T_Qor_UInt32>(text.size()), phText);
}

// A copy of one part; 11 when the URI's kind has no such part.
T_Qor_Status GetPart(T_Qor_HSipUri hUri, size_t part, bool bTelOnly, T_Qor_HString* phText) {
  if (hUri == nullptr || phText == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_UriPart, e_Qor_Status_InvalidHandle);
  *phText = nullptr;
  bool kindFits = bTelOnly ? hUri->iKind == e_Qor_SipUri_Tel : IsSip(hUri);
  if (!kindFits) return QOR_SIP_FAIL(e_Qor_SipFn_UriPart, e_Qor_Status_UnknownFailure);
  if (hUri->ahPart[part] == nullptr)
    return bTelOnly ? static_cast<T_Qor_Status>(e_Qor_Status_NotFound) : kQorSipOk;
  T_Qor_Status status = Qor_StringCreateCopy(hUri->ahPart[part], phText);
  return status == e_Qor_Status_Success ? status : QOR_SIP_FAIL(e_Qor_SipFn_UriPart, status);
}

T_Qor_Status SetPartCopy(T_Qor_HSipUri hUri, size_t part, bool bTelOnly, T_Qor_HString hText) {
  if (hUri == nullptr || hText == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_UriSetPart, e_Qor_Status_InvalidHandle);
  bool kindFits = bTelOnly ? hUri->iKind == e_Qor_SipUri_Tel : IsSip(hUri);
  if (!kindFits) return QOR_SIP_FAIL(e_Qor_SipFn_UriSetPart, e_Qor_Status_UnknownFailure);
  T_Qor_HString hCopy = nullptr;
  T_Qor_Status status = Qor_StringCreateCopy(hText, &hCopy);
  if (status != e_Qor_Status_Success) return QOR_SIP_FAIL(e_Qor_SipFn_UriSetPart, status);
  Qor_StringDestroy(&hUri->ahPart[part]);
  hUri->ahPart[part] = hCopy;
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_SipUriCreate(T_Qor_HSipUri* phUri, T_Qor_Int32 iKind) {
  if (phUri == nullptr) return QOR_SIP_CATCH(e_Qor_SipFn_UriCreate, e_Qor_Status_InvalidHandle);
  *phUri = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_SipUri), phUri);
  if (status != e_Qor_Status_Success) return QOR_SIP_FAIL(e_Qor_SipFn_UriCreate, status);
  (*phUri)->iKind = iKind;
  return e_Qor_Status_Success;
}

void Qor_SipUriDestroy(T_Qor_HSipUri* phUri) {
  if (phUri == nullptr) {
    QOR_SIP_CATCH(e_Qor_SipFn_UriDestroy, e_Qor_Status_InvalidHandle);
    return;
  }
  if (*phUri == nullptr) return;
  for (auto& hPart : (*phUri)->ahPart) Qor_StringDestroy(&hPart);
  Qor_Free(phUri);
}

T_Qor_Status Qor_SipUriCopy(T_Qor_HSipUri hUri, T_Qor_HSipUri* phCopy) {
  if (hUri == nullptr || phCopy == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_UriCopy, e_Qor_Status_InvalidHandle);
  T_Qor_Status status = Qor_SipUriCreate(phCopy, hUri->iKind);
  // A copy leaves the URI headers behind: they belong to one request.
  size_t parts = IsSip(hUri) ? e_Headers : e_Rest + 1;
  for (size_t i = 0; i < parts && status == e_Qor_Status_Success; ++i) {
    if (hUri->ahPart[i] != nullptr)
      status = Qor_StringCreateCopy(hUri->ahPart[i], &(*phCopy)->ahPart[i]);
  }
  if (status != e_Qor_Status_Success) {
    Qor_SipUriDestroy(phCopy);
    return QOR_SIP_FAIL(e_Qor_SipFn_UriCopy, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipUriParse(T_Qor_HSipUri* phUri, T_Qor_HString hText) {
  if (phUri == nullptr || hText == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_UriParse, e_Qor_Status_InvalidHandle);
  *phUri = nullptr;
  Text text;
  T_Qor_Status status = Qor_SipCodecUtf8(hText, &text);
  if (status == e_Qor_Status_Success) status = ParseText(text, phUri);
  return status == e_Qor_Status_Success ? status : QOR_SIP_FAIL(e_Qor_SipFn_UriParse, status);
}

T_Qor_Status Qor_SipUriValidate(T_Qor_HSipUri hUri) {
  if (hUri == nullptr) return QOR_SIP_CATCH(e_Qor_SipFn_UriValidate, e_Qor_Status_InvalidHandle);
  return IsValid(hUri) ? kQorSipOk
                       : QOR_SIP_FAIL(e_Qor_SipFn_UriValidate, e_Qor_Status_InvalidParameter);
}

T_Qor_Status Qor_SipUriCompare(T_Qor_HSipUri hUri, T_Qor_HSipUri hOther, T_Qor_Bool* pbEqual) {
  if (hUri == nullptr || hOther == nullptr || pbEqual == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_UriCompare, e_Qor_Status_InvalidHandle);
  }
  *pbEqual = Equal(hUri, hOther) ? 1 : 0;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipUriGetScheme(T_Qor_HSipUri hUri, T_Qor_Int32* piKind) {
  if (hUri == nullptr || piKind == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_UriScheme, e_Qor_Status_InvalidHandle);
  *piKind = hUri->iKind;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipUriToString(T_Qor_HSipUri hUri, T_Qor_HString* phText, T_Qor_Bool bFull) {
  if (hUri == nullptr || phText == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_UriToString, e_Qor_Status_InvalidHandle);
  *phText = nullptr;
  if (!IsValid(hUri)) return QOR_SIP_FAIL(e_Qor_SipFn_UriToString, e_Qor_Status_InvalidParameter);
  T_Qor_Status status = HandOut(Print(hUri, bFull != 0), phText);
  return status == e_Qor_Status_Success ? status : QOR_SIP_FAIL(e_Qor_SipFn_UriToString, status);
}

T_Qor_Status Qor_SipUriGetDisplayName(T_Qor_HSipUri hUri, T_Qor_HString* phText) {
  return GetPart(hUri, e_Display, false, phText);
}
T_Qor_Status Qor_SipUriSetDisplayName(T_Qor_HSipUri hUri, T_Qor_HString hText) {
  return SetPartCopy(hUri, e_Display, false, hText);
}
T_Qor_Status Qor_SipUriGetUser(T_Qor_HSipUri hUri, T_Qor_HString* phText) {
  return GetPart(hUri, e_User, false, phText);
}
T_Qor_Status Qor_SipUriGetHost(T_Qor_HSipUri hUri, T_Qor_HString* phText) {
  return GetPart(hUri, e_Host, false, phText);
}
T_Qor_Status Qor_SipUriSetHost(T_Qor_HSipUri hUri, T_Qor_HString hText) {
  return SetPartCopy(hUri, e_Host, false, hText);
}
T_Qor_Status Qor_SipUriSetHeaders(T_Qor_HSipUri hUri, T_Qor_HString hText) {
  return SetPartCopy(hUri, e_Headers, false, hText);
}
T_Qor_Status Qor_SipUriGetTelNumber(T_Qor_HSipUri hUri, T_Qor_HString* phText) {
  return GetPart(hUri, e_Rest, true, phText);
}
T_Qor_Status Qor_SipUriSetTelNumber(T_Qor_HSipUri hUri, T_Qor_HString hText) {
  return SetPartCopy(hUri, e_Rest, true, hText);
}

// ---- Addresses of a message ----------------------------------------------------------------

namespace {

T_Qor_Status SetAddressHeader(T_Qor_HSipMessage hMessage, T_Qor_Int32 eHeader, const Text& text) {
  T_Qor_HString hText = nullptr;
  T_Qor_Status status = HandOut(text, &hText);
  if (status == e_Qor_Status_Success) status = Qor_SipMessageSetHeader(hMessage, eHeader, hText);
  Qor_StringDestroy(&hText);
  return status;
}

// The full text of a URI as a header value. Without angle brackets a URI's
// ";" items would be read as header parameters, its "?" and "," would end
// it: such URIs are always bracketed (a display name brings its own).
Text AddressText(T_Qor_HSipUri hUri, bool bBracket) {
  Text text = Print(hUri, true);
  if (IsSip(hUri) && hUri->ahPart[e_Display] != nullptr) return text;
  bool bNeeds = IsSip(hUri)
                    ? hUri->ahPart[e_Params] != nullptr || hUri->ahPart[e_Headers] != nullptr
                    : text.find_first_of(";?,") != Text::npos;
  return bBracket || bNeeds ? "<" + text + ">" : text;
}

T_Qor_Status SetFullAddress(T_Qor_HSipMessage hMessage, T_Qor_HSipUri hUri, T_Qor_Int32 eHeader,
                            bool bBracket) {
  if (hMessage == nullptr || hUri == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_SetAddress, e_Qor_Status_InvalidHandle);
  if (hMessage->pStackMessage != nullptr)
    return QOR_SIP_FAIL(e_Qor_SipFn_SetAddress, e_Qor_Status_IllegalState);
  if (!IsValid(hUri)) return QOR_SIP_FAIL(e_Qor_SipFn_SetAddress, e_Qor_Status_InvalidParameter);
  T_Qor_Status status = SetAddressHeader(hMessage, eHeader, AddressText(hUri, bBracket));
  return status == e_Qor_Status_Success ? status : QOR_SIP_FAIL(e_Qor_SipFn_SetAddress, status);
}

T_Qor_Status GetAddress(T_Qor_HSipMessage hMessage, T_Qor_Int32 eHeader, T_Qor_HSipUri* phUri) {
  if (hMessage == nullptr || phUri == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_GetAddress, e_Qor_Status_InvalidHandle);
  *phUri = nullptr;
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = Qor_SipMessageGetHeaderValue(hMessage, 0, eHeader, &hValue);
  if (status == e_Qor_Status_Success) status = Qor_SipUriParse(phUri, hValue);
  Qor_StringDestroy(&hValue);
  return status;
}

// The identities of P-Asserted-Identity joined by ",".
T_Qor_Status AssertedText(T_Qor_HSipMessage hMessage, Text* pText) {
  T_Qor_UInt8 count = 0;
  T_Qor_Status status =
      Qor_SipMessageHasHeader(hMessage, e_Qor_SipHeader_PAssertedIdentity, &count);
  for (T_Qor_UInt8 i = 0; i < count && status == e_Qor_Status_Success; ++i) {
    T_Qor_HString hValue = nullptr;
    Text value;
    status = Qor_SipMessageGetHeaderValue(hMessage, i, e_Qor_SipHeader_PAssertedIdentity, &hValue);
    if (status == e_Qor_Status_Success) status = Qor_SipCodecUtf8(hValue, &value);
    Qor_StringDestroy(&hValue);
    *pText += (i == 0 ? "" : ",") + value;
  }
  if (status == e_Qor_Status_Success && pText->empty()) status = e_Qor_Status_NotFound;
  return status;
}

// One identity into the sip or the tel slot (a later one replaces an earlier one).
T_Qor_Status SortIdentity(const Text& text, T_Qor_HSipUri* phSipUri, T_Qor_HSipUri* phTelUri) {
  T_Qor_HSipUri hUri = nullptr;
  T_Qor_Status status = ParseText(text, &hUri);
  if (status != e_Qor_Status_Success) return status;
  T_Qor_HSipUri* phSlot = hUri->iKind == e_Qor_SipUri_Tel ? phTelUri
                          : IsSip(hUri)                   ? phSipUri
                                                          : nullptr;
  if (phSlot == nullptr) {
    Qor_SipUriDestroy(&hUri);
    return e_Qor_Status_NotFound;
  }
  Qor_SipUriDestroy(phSlot);
  *phSlot = hUri;
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_SipMessageSetRequestUri(T_Qor_HSipMessage hMessage, T_Qor_HSipUri hUri) {
  if (hMessage == nullptr || hUri == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_SetRequestUri, e_Qor_Status_InvalidHandle);
  if (hMessage->pStackMessage != nullptr)
    return QOR_SIP_FAIL(e_Qor_SipFn_SetRequestUri, e_Qor_Status_IllegalState);
  if (!IsValid(hUri)) return QOR_SIP_FAIL(e_Qor_SipFn_SetRequestUri, e_Qor_Status_InvalidParameter);
  Text text = Print(hUri, false);
  if (IsSip(hUri) && hUri->ahPart[e_Params] != nullptr) text += ";" + PartText(hUri, e_Params);
  T_Qor_HString hText = nullptr;
  T_Qor_Status status = HandOut(text, &hText);
  if (status != e_Qor_Status_Success) return QOR_SIP_FAIL(e_Qor_SipFn_SetRequestUri, status);
  Qor_StringDestroy(&hMessage->hRequestUri);
  hMessage->hRequestUri = hText;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipMessageGetRequestUri(T_Qor_HSipMessage hMessage, T_Qor_HSipUri* phUri) {
  if (hMessage == nullptr || phUri == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_GetRequestUri, e_Qor_Status_InvalidHandle);
  *phUri = nullptr;
  Text text;
  if (hMessage->pStackMessage == nullptr) {
    if (hMessage->hRequestUri == nullptr) return e_Qor_Status_NotFound;
    Qor_SipCodecUtf8(hMessage->hRequestUri, &text);
  } else {
    if (IFX_SIP_MsgGetKind(hMessage->pStackMessage) != IFX_SIP_MSG_REQUEST)
      return e_Qor_Status_NotFound;
    std::vector<char> buffer(IFX_SIP_MsgRequestUriSize(hMessage->pStackMessage));
    if (buffer.empty() || IFX_SIP_MsgGetRequestUri(hMessage->pStackMessage, buffer.data(),
                                                   static_cast<uint32_t>(buffer.size())) != 0) {
      return e_Qor_Status_NotFound;
    }
    text = buffer.data();
  }
  // A request line has no header parameters: everything after ";" belongs to
  // the URI, which only the bracketed form tells the address parser.
  T_Qor_Status status = ParseText("<" + text + ">", phUri);
  return status == e_Qor_Status_Success ? status : QOR_SIP_FAIL(e_Qor_SipFn_GetRequestUri, status);
}

T_Qor_Status Qor_SipMessageSetFromUri(T_Qor_HSipMessage hMessage, T_Qor_HSipUri hUri) {
  return SetFullAddress(hMessage, hUri, e_Qor_SipHeader_From, false);
}

T_Qor_Status Qor_SipMessageSetToUri(T_Qor_HSipMessage hMessage, T_Qor_HSipUri hUri) {
  return SetFullAddress(hMessage, hUri, e_Qor_SipHeader_To, true);
}

T_Qor_Status Qor_SipMessageSetPreferredIdentity(T_Qor_HSipMessage hMessage, T_Qor_HSipUri hSipUri,
                                                T_Qor_HSipUri hTelUri) {
  if (hMessage == nullptr || (hSipUri == nullptr && hTelUri == nullptr)) {
    return QOR_SIP_CATCH(e_Qor_SipFn_SetPreferred, e_Qor_Status_InvalidHandle);
  }
  if (hMessage->pStackMessage != nullptr)
    return QOR_SIP_FAIL(e_Qor_SipFn_SetPreferred, e_Qor_Status_IllegalState);
  Text text;
  for (T_Qor_HSipUri hUri : {hSipUri, hTelUri}) {
    if (hUri == nullptr) continue;
    if (!IsValid(hUri))
      return QOR_SIP_FAIL(e_Qor_SipFn_SetPreferred, e_Qor_Status_InvalidParameter);
    text += (text.empty() ? "" : ",") + AddressText(hUri, false);
  }
  T_Qor_Status status = SetAddressHeader(hMessage, e_Qor_SipHeader_PPreferredIdentity, text);
  return status == e_Qor_Status_Success ? status : QOR_SIP_FAIL(e_Qor_SipFn_SetPreferred, status);
}

T_Qor_Status Qor_SipMessageGetFromUri(T_Qor_HSipMessage hMessage, T_Qor_HSipUri* phUri) {
  return GetAddress(hMessage, e_Qor_SipHeader_From, phUri);
}

T_Qor_Status Qor_SipMessageGetToUri(T_Qor_HSipMessage hMessage, T_Qor_HSipUri* phUri) {
  return GetAddress(hMessage, e_Qor_SipHeader_To, phUri);
}

T_Qor_Status Qor_SipMessageGetAssertedIdentity(T_Qor_HSipMessage hMessage, T_Qor_HSipUri* phSipUri,
                                               T_Qor_HSipUri* phTelUri) {
  if (hMessage == nullptr || phSipUri == nullptr || phTelUri == nullptr) {
    return QOR_SIP_CATCH(e_Qor_SipFn_GetAsserted, e_Qor_Status_InvalidHandle);
  }
  *phSipUri = *phTelUri = nullptr;
  Text text;
  T_Qor_Status status = AssertedText(hMessage, &text);
  // Only the first comma separates: the system asserts at most a sip and a tel identity.
  size_t comma = text.find(',');
  if (status == e_Qor_Status_Success)
    status = SortIdentity(text.substr(0, comma), phSipUri, phTelUri);
  if (status == e_Qor_Status_Success && comma != Text::npos)
    status = SortIdentity(text.substr(comma + 1), phSipUri, phTelUri);
  if (status != e_Qor_Status_Success) {
    Qor_SipUriDestroy(phSipUri);
    Qor_SipUriDestroy(phTelUri);
    return status == e_Qor_Status_NotFound ? status : QOR_SIP_FAIL(e_Qor_SipFn_GetAsserted, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SipMessageGetContactUri(T_Qor_HSipMessage hMessage, T_Qor_HSipUri* phUri) {
  if (hMessage == nullptr || phUri == nullptr)
    return QOR_SIP_CATCH(e_Qor_SipFn_GetContact, e_Qor_Status_InvalidHandle);
  *phUri = nullptr;
  if (hMessage->pStackMessage == nullptr) return e_Qor_Status_NotFound;
  x_IFX_SIP_Header hdr{};
  if (IFX_SIP_GetHeader(hMessage->pStackMessage, IFX_SIP_HDR_CONTACT, 1, &hdr) != 0) {
    return QOR_SIP_FAIL(e_Qor_SipFn_GetContact, e_Qor_Status_UnknownFailure);
  }
  x_IFX_SIP_Address* pAddr = nullptr;
  if (IFX_SIP_HdrGetAddress(&hdr, &pAddr) != 0 || pAddr == nullptr) return e_Qor_Status_NotFound;
  T_Qor_Status status = UriFromAddress(pAddr, phUri);
  IFX_SIP_AddressRelease(&pAddr);
  return status == e_Qor_Status_Success ? status : QOR_SIP_FAIL(e_Qor_SipFn_GetContact, status);
}
