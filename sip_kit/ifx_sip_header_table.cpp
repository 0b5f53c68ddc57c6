// The kit's header ids: canonical names, compact forms, and where libosip2
// keeps each header once a message is parsed; the kit's method numbers.
#include <cstddef>
#include <mutex>
#include <strings.h>

#include "ifx_sip_message_private.h"

namespace ifx_sip {
namespace {

template <typename T, int (*F)(const T*, char**)>
int ToStr(const void* pItem, char** ppDest) { return F(static_cast<const T*>(pItem), ppDest); }
template <typename T, void (*F)(T*)>
void Free(void* pItem) { F(static_cast<T*>(pItem)); }

#define IFX_SLOT(field, single, type, tostr, freefn) \
  { offsetof(osip_message_t, field), single, &ToStr<type, tostr>, &Free<type, freefn> }

const OsipSlot kAccept = IFX_SLOT(accepts, false, osip_accept_t, osip_accept_to_str, osip_content_type_free);
const OsipSlot kAcceptEncoding = IFX_SLOT(accept_encodings, false, osip_accept_encoding_t,
                                          osip_accept_encoding_to_str, osip_accept_encoding_free);
const OsipSlot kAcceptLanguage = IFX_SLOT(accept_languages, false, osip_accept_encoding_t,
                                          osip_accept_encoding_to_str, osip_accept_encoding_free);
const OsipSlot kAlertInfo = IFX_SLOT(alert_infos, false, osip_call_info_t, osip_call_info_to_str,
                                     osip_call_info_free);
const OsipSlot kAllow = IFX_SLOT(allows, false, osip_content_length_t, osip_content_length_to_str,
                                 osip_content_length_free);
const OsipSlot kAuthInfo = IFX_SLOT(authentication_infos, false, osip_authentication_info_t,
                                    osip_authentication_info_to_str, osip_authentication_info_free);
const OsipSlot kAuthorization = IFX_SLOT(authorizations, false, osip_authorization_t,
                                         osip_authorization_to_str, osip_authorization_free);
const OsipSlot kCallInfo = IFX_SLOT(call_infos, false, osip_call_info_t, osip_call_info_to_str,
                                    osip_call_info_free);
const OsipSlot kContact = IFX_SLOT(contacts, false, osip_contact_t, osip_contact_to_str, osip_contact_free);
const OsipSlot kContentEncoding = IFX_SLOT(content_encodings, false, osip_content_length_t,
                                           osip_content_length_to_str, osip_content_length_free);
const OsipSlot kContentType = IFX_SLOT(content_type, true, osip_content_type_t, osip_content_type_to_str,
                                       osip_content_type_free);
const OsipSlot kErrorInfo = IFX_SLOT(error_infos, false, osip_call_info_t, osip_call_info_to_str,
                                     osip_call_info_free);
const OsipSlot kProxyAuthenticate = IFX_SLOT(proxy_authenticates, false, osip_www_authenticate_t,
                                             osip_www_authenticate_to_str, osip_www_authenticate_free);
const OsipSlot kProxyAuthorization = IFX_SLOT(proxy_authorizations, false, osip_authorization_t,
                                              osip_authorization_to_str, osip_authorization_free);
const OsipSlot kRecordRoute = IFX_SLOT(record_routes, false, osip_from_t, osip_from_to_str, osip_from_free);
const OsipSlot kRoute = IFX_SLOT(routes, false, osip_from_t, osip_from_to_str, osip_from_free);
const OsipSlot kWwwAuthenticate = IFX_SLOT(www_authenticates, false, osip_www_authenticate_t,
                                           osip_www_authenticate_to_str, osip_www_authenticate_free);
const OsipSlot kCallId = IFX_SLOT(call_id, true, osip_call_id_t, osip_call_id_to_str, osip_call_id_free);
const OsipSlot kContentLength = IFX_SLOT(content_length, true, osip_content_length_t,
                                         osip_content_length_to_str, osip_content_length_free);
const OsipSlot kCSeq = IFX_SLOT(cseq, true, osip_cseq_t, osip_cseq_to_str, osip_cseq_free);
const OsipSlot kFrom = IFX_SLOT(from, true, osip_from_t, osip_from_to_str, osip_from_free);
const OsipSlot kTo = IFX_SLOT(to, true, osip_from_t, osip_from_to_str, osip_from_free);
const OsipSlot kVia = IFX_SLOT(vias, false, osip_via_t, osip_via_to_str, osip_via_free);

#undef IFX_SLOT

// Indexed by kit header id. MIME-Version stays a header by name: osip
// would write it as "Mime-Version".
const HeaderRow kRows[IFX_SIP_HDR_COUNT] = {
    {"Accept", nullptr, &kAccept},                        // 0
    {"Accept-Encoding", nullptr, &kAcceptEncoding},
    {"Accept-Language", nullptr, &kAcceptLanguage},
    {"Alert-Info", nullptr, &kAlertInfo},
    {"Allow", nullptr, &kAllow},
    {"Authentication-Info", nullptr, &kAuthInfo},         // 5
    {"Authorization", nullptr, &kAuthorization},
    {"Call-Info", nullptr, &kCallInfo},
    {"Contact", "m", &kContact},
    {"Content-Disposition", nullptr, nullptr},
    {"Content-Encoding", "e", &kContentEncoding},         // 10
    {"Content-Language", nullptr, nullptr},
    {"Content-Type", "c", &kContentType},
    {"Date", nullptr, nullptr},
    {"Error-Info", nullptr, &kErrorInfo},
    {"Expires", nullptr, nullptr},                        // 15
    {"In-Reply-To", nullptr, nullptr},
    {"MIME-Version", nullptr, nullptr},
    {"Min-Expires", nullptr, nullptr},
    {"Organization", nullptr, nullptr},
    {"Priority", nullptr, nullptr},                       // 20
    {"Proxy-Authenticate", nullptr, &kProxyAuthenticate},
    {"Proxy-Authorization", nullptr, &kProxyAuthorization},
    {"Proxy-Require", nullptr, nullptr},
    {"Record-Route", nullptr, &kRecordRoute},
    {"Reply-To", nullptr, nullptr},                       // 25
    {"Require", nullptr, nullptr},
    {"Retry-After", nullptr, nullptr},
    {"Route", nullptr, &kRoute},
    {"Server", nullptr, nullptr},
    {"Subject", "s", nullptr},                            // 30
    {"Supported", "k", nullptr},
    {"Timestamp", nullptr, nullptr},
    {"Unsupported", nullptr, nullptr},
    {"User-Agent", nullptr, nullptr},
    {"Warning", nullptr, nullptr},                        // 35
    {"WWW-Authenticate", nullptr, &kWwwAuthenticate},
    {"Refer-To", "r", nullptr},
    {"Referred-By", "b", nullptr},
    {"Event", "o", nullptr},
    {"Allow-Events", "u", nullptr},                       // 40
    {"Subscription-State", nullptr, nullptr},
    {"Replaces", nullptr, nullptr},
    {"Diversion", nullptr, nullptr},
    {"RAck", nullptr, nullptr},
    {"RSeq", nullptr, nullptr},                           // 45
    {"Privacy", nullptr, nullptr},
    {"P-Asserted-Identity", nullptr, nullptr},
    {"P-Preferred-Identity", nullptr, nullptr},
    {"Path", nullptr, nullptr},
    {"Security-Client", nullptr, nullptr},                // 50
    {"Security-Server", nullptr, nullptr},
    {"Security-Verify", nullptr, nullptr},
    {"P-Associated-URI", nullptr, nullptr},
    {"P-Called-Party-ID", nullptr, nullptr},
    {"P-Visited-Network-ID", nullptr, nullptr},           // 55
    {"P-Access-Network-Info", nullptr, nullptr},
    {"P-Charging-Function-Addresses", nullptr, nullptr},
    {"P-Charging-Vector", nullptr, nullptr},
    {"Session-Expires", "x", nullptr},
    {"Min-SE", nullptr, nullptr},                         // 60
    {"SIP-ETag", nullptr, nullptr},
    {"SIP-If-Match", nullptr, nullptr},
    {nullptr, nullptr, nullptr},                          // 63: by name
    {"Call-ID", "i", &kCallId},
    {"Content-Length", "l", &kContentLength},             // 65
    {"CSeq", nullptr, &kCSeq},
    {"From", "f", &kFrom},
    {"Max-Forwards", nullptr, nullptr},
    {"To", "t", &kTo},
    {"Via", "v", &kVia},                                  // 70
};

const char* const kMethods[] = {nullptr,  "INVITE",    "ACK",    "BYE",     "CANCEL",
                                "PRACK",  "UPDATE",    "INFO",   "OPTIONS", "REFER",
                                "SUBSCRIBE", "NOTIFY", "MESSAGE", "PUBLISH", "REGISTER"};

}  // namespace

const HeaderRow* HeaderRowOf(int32_t iId) {
  if (iId < 0 || iId >= IFX_SIP_HDR_COUNT || kRows[iId].pcName == nullptr) return nullptr;
  return &kRows[iId];
}

void EnsureParserReady() {
  static std::once_flag once;
  std::call_once(once, [] { parser_init(); });
}

}  // namespace ifx_sip

const char* IFX_SIP_HeaderName(int32_t iId) {
  const ifx_sip::HeaderRow* pRow = ifx_sip::HeaderRowOf(iId);
  return pRow == nullptr ? nullptr : pRow->pcName;
}

int32_t IFX_SIP_HeaderIdByName(const char* pcName) {
  if (pcName == nullptr) return IFX_SIP_HDR_GENERIC;
  for (int32_t i = 0; i < IFX_SIP_HDR_COUNT; ++i) {
    const ifx_sip::HeaderRow& row = ifx_sip::kRows[i];
    if (row.pcName == nullptr) continue;
    if (strcasecmp(row.pcName, pcName) == 0) return i;
    if (row.pcCompact != nullptr && strcasecmp(row.pcCompact, pcName) == 0) return i;
  }
  return IFX_SIP_HDR_GENERIC;
}

uint8_t IFX_SIP_MethodNumber(const char* pcName) {
  if (pcName == nullptr) return IFX_SIP_METHOD_NONE;
  for (uint8_t i = IFX_SIP_INVITE; i <= IFX_SIP_REGISTER; ++i) {
    if (strcasecmp(ifx_sip::kMethods[i], pcName) == 0) return i;
  }
  return IFX_SIP_METHOD_OTHER;
}
