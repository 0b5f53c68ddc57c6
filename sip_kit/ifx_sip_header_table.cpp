// The kit's header ids: canonical names, compact forms, and where libosip2
// keeps each header once a message is parsed; the kit's method numbers.
#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <vector>

#include "ifx_sip_message_private.h"

namespace ifx_sip {
namespace {

template <typename T, int (*F)(const T*, char**)>
int ToStr(const void* pItem, char** ppDest) { return F(static_cast<const T*>(pItem), ppDest); }
template <typename T, void (*F)(T*)>
void Free(void* pItem) { F(static_cast<T*>(pItem)); }

#define IFX_SLOT(field, single, type, tostr, freefn, add) \
  { offsetof(osip_message_t, field), single, &ToStr<type, tostr>, &Free<type, freefn>, &add }

const OsipSlot kContact = IFX_SLOT(contacts, false, osip_contact_t, osip_contact_to_str, osip_contact_free,
    osip_message_set_contact);
const OsipSlot kRecordRoute = IFX_SLOT(record_routes, false, osip_from_t, osip_from_to_str, osip_from_free,
    osip_message_set_record_route);
const OsipSlot kRoute = IFX_SLOT(routes, false, osip_from_t, osip_from_to_str, osip_from_free,
    osip_message_set_route);
const OsipSlot kCallId = IFX_SLOT(call_id, true, osip_call_id_t, osip_call_id_to_str, osip_call_id_free,
    osip_message_set_call_id);
const OsipSlot kContentLength = IFX_SLOT(content_length, true, osip_content_length_t,
                                         osip_content_length_to_str, osip_content_length_free,
    osip_message_set_content_length);
const OsipSlot kCSeq = IFX_SLOT(cseq, true, osip_cseq_t, osip_cseq_to_str, osip_cseq_free,
    osip_message_set_cseq);
const OsipSlot kFrom = IFX_SLOT(from, true, osip_from_t, osip_from_to_str, osip_from_free,
    osip_message_set_from);
const OsipSlot kTo = IFX_SLOT(to, true, osip_from_t, osip_from_to_str, osip_from_free,
    osip_message_set_to);
const OsipSlot kVia = IFX_SLOT(vias, false, osip_via_t, osip_via_to_str, osip_via_free,
    osip_message_set_via);

#undef IFX_SLOT

// Indexed by kit header id. osip structures the headers that route and
// identify a message; the kit keeps every other header by name, as written:
// osip would write MIME-Version as "Mime-Version", cut Authentication-Info
// at its commas, drop challenge items it does not know, split multipart
// bodies by their Content-Type and write some loosely taken parameters
// wrongly. List headers hold one element an instance.
const HeaderRow kRows[IFX_SIP_HDR_COUNT] = {
    {"Accept", nullptr, nullptr, true},                        // 0
    {"Accept-Encoding", nullptr, nullptr, true},
    {"Accept-Language", nullptr, nullptr, true},
    {"Alert-Info", nullptr, nullptr, true},
    {"Allow", nullptr, nullptr, true},
    {"Authentication-Info", nullptr, nullptr, false},         // 5
    {"Authorization", nullptr, nullptr, false},
    {"Call-Info", nullptr, nullptr, true},
    {"Contact", "m", &kContact, false},
    {"Content-Disposition", nullptr, nullptr, false},
    {"Content-Encoding", "e", nullptr, true},         // 10
    {"Content-Language", nullptr, nullptr, true},
    {"Content-Type", "c", nullptr, false},
    {"Date", nullptr, nullptr, false},
    {"Error-Info", nullptr, nullptr, true},
    {"Expires", nullptr, nullptr, false},                        // 15
    {"In-Reply-To", nullptr, nullptr, true},
    {"MIME-Version", nullptr, nullptr, false},
    {"Min-Expires", nullptr, nullptr, false},
    {"Organization", nullptr, nullptr, false},
    {"Priority", nullptr, nullptr, false},                       // 20
    {"Proxy-Authenticate", nullptr, nullptr, false},
    {"Proxy-Authorization", nullptr, nullptr, false},
    {"Proxy-Require", nullptr, nullptr, true},
    {"Record-Route", nullptr, &kRecordRoute, false},
    {"Reply-To", nullptr, nullptr, false},                       // 25
    {"Require", nullptr, nullptr, true},
    {"Retry-After", nullptr, nullptr, false},
    {"Route", nullptr, &kRoute, false},
    {"Server", nullptr, nullptr, false},
    {"Subject", "s", nullptr, false},                            // 30
    {"Supported", "k", nullptr, true},
    {"Timestamp", nullptr, nullptr, false},
    {"Unsupported", nullptr, nullptr, true},
    {"User-Agent", nullptr, nullptr, false},
    {"Warning", nullptr, nullptr, true},                        // 35
    {"WWW-Authenticate", nullptr, nullptr, false},
    {"Refer-To", "r", nullptr, false},
    {"Referred-By", "b", nullptr, false},
    {"Event", "o", nullptr, false},
    {"Allow-Events", "u", nullptr, true},                       // 40
    {"Subscription-State", nullptr, nullptr, false},
    {"Replaces", nullptr, nullptr, false},
    {"Diversion", nullptr, nullptr, true},
    {"RAck", nullptr, nullptr, false},
    {"RSeq", nullptr, nullptr, false},                           // 45
    {"Privacy", nullptr, nullptr, false},
    {"P-Asserted-Identity", nullptr, nullptr, true},
    {"P-Preferred-Identity", nullptr, nullptr, true},
    {"Path", nullptr, nullptr, true},
    {"Security-Client", nullptr, nullptr, true},                // 50
    {"Security-Server", nullptr, nullptr, true},
    {"Security-Verify", nullptr, nullptr, true},
    {"P-Associated-URI", nullptr, nullptr, true},
    {"P-Called-Party-ID", nullptr, nullptr, false},
    {"P-Visited-Network-ID", nullptr, nullptr, true},           // 55
    {"P-Access-Network-Info", nullptr, nullptr, false},
    {"P-Charging-Function-Addresses", nullptr, nullptr, false},
    {"P-Charging-Vector", nullptr, nullptr, false},
    {"Session-Expires", "x", nullptr, false},
    {"Min-SE", nullptr, nullptr, false},                         // 60
    {"SIP-ETag", nullptr, nullptr, false},
    {"SIP-If-Match", nullptr, nullptr, false},
    {nullptr, nullptr, nullptr, false},                          // 63: by name
    {"Call-ID", "i", &kCallId, false},
    {"Content-Length", "l", &kContentLength, false},             // 65
    {"CSeq", nullptr, &kCSeq, false},
    {"From", "f", &kFrom, false},
    {"Max-Forwards", nullptr, nullptr, false},
    {"To", "t", &kTo, false},
    {"Via", "v", &kVia, false},                                  // 70
};

const char* const kMethods[] = {nullptr,  "INVITE",    "ACK",    "BYE",     "CANCEL",
                                "PRACK",  "UPDATE",    "INFO",   "OPTIONS", "REFER",
                                "SUBSCRIBE", "NOTIFY", "MESSAGE", "PUBLISH", "REGISTER"};

void DropOsipTrace(const char*, int, osip_trace_level_t, const char*, va_list) {}

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool IsRowName(const char* pcRowName, std::string_view name) {
  size_t i = 0;
  for (; pcRowName[i] != '\0'; ++i) {
    if (i == name.size() || AsciiLower(pcRowName[i]) != AsciiLower(name[i])) return false;
  }
  return i == name.size();
}

// The rows by the first letter (either case) and the length of their full
// and compact names: every received header line asks, and finds its row
// among at most four of the same letter and length.
struct NameIndex {
  static constexpr size_t kLetters = 26;
  static constexpr size_t kLengths = 32;
  static constexpr size_t kPerBucket = 4;
  int16_t entries[kLetters][kLengths][kPerBucket];  // 2 * id, + 1 for the compact name; -1 none

  NameIndex() {
    for (auto& byLength : entries)
      for (auto& bucket : byLength)
        for (int16_t& iEntry : bucket) iEntry = -1;
    for (int32_t i = 0; i < IFX_SIP_HDR_COUNT; ++i) {
      Add(kRows[i].pcName, static_cast<int16_t>(2 * i));
      Add(kRows[i].pcCompact, static_cast<int16_t>(2 * i + 1));
    }
  }
  void Add(const char* pcName, int16_t iEntry) {
    if (pcName == nullptr) return;
    const size_t uiLetter = static_cast<unsigned char>(AsciiLower(pcName[0])) - 'a';
    const size_t uiLength = strlen(pcName);
    if (uiLetter >= kLetters || uiLength >= kLengths) std::abort();  // a row the index cannot hold
    for (int16_t& iSlot : entries[uiLetter][uiLength]) {
      if (iSlot < 0) {
        iSlot = iEntry;
        return;
      }
    }
    std::abort();  // a bucket too small for the table: kPerBucket must grow
  }
};
const NameIndex kNameIndex;

}  // namespace

const HeaderRow* HeaderRowOf(int32_t iId) {
  if (iId < 0 || iId >= IFX_SIP_HDR_COUNT || kRows[iId].pcName == nullptr) return nullptr;
  return &kRows[iId];
}

int32_t HeaderIdOf(std::string_view name) {
  const size_t uiLetter = static_cast<unsigned char>(AsciiLower(name.empty() ? '\0' : name[0])) - 'a';
  if (uiLetter >= NameIndex::kLetters || name.size() >= NameIndex::kLengths) return IFX_SIP_HDR_GENERIC;
  for (int16_t iEntry : kNameIndex.entries[uiLetter][name.size()]) {
    if (iEntry < 0) break;
    const HeaderRow& row = kRows[iEntry / 2];
    const char* pcRowName = iEntry % 2 == 0 ? row.pcName : row.pcCompact;  // of name's length
    // Most senders spell names as the table does: one compare of the bytes.
    if (std::memcmp(pcRowName, name.data(), name.size()) == 0 || IsRowName(pcRowName, name))
      return iEntry / 2;
  }
  return IFX_SIP_HDR_GENERIC;
}

void EnsureParserReady() {
  static std::once_flag once;
  std::call_once(once, [] {
    UseKitMemoryForOsip();  // as at load; named here so that every parsing program links it
    parser_init();
    // Refusals are the kit's answers to its callers; osip's own stderr
    // lines would only repeat them.
    osip_trace_initialize_func(END_TRACE_LEVEL, &DropOsipTrace);
    for (int i = TRACE_LEVEL0; i < END_TRACE_LEVEL; ++i) osip_trace_disable_level(static_cast<osip_trace_level_t>(i));
  });
}

}  // namespace ifx_sip

const char* IFX_SIP_HeaderName(int32_t iId) {
  const ifx_sip::HeaderRow* pRow = ifx_sip::HeaderRowOf(iId);
  return pRow == nullptr ? nullptr : pRow->pcName;
}

int32_t IFX_SIP_HeaderIdByName(const char* pcName) {
  return pcName == nullptr ? IFX_SIP_HDR_GENERIC : ifx_sip::HeaderIdOf(pcName);
}

uint8_t IFX_SIP_MethodNumber(const char* pcName) {
  if (pcName == nullptr) return IFX_SIP_METHOD_NONE;
  for (uint8_t i = IFX_SIP_INVITE; i <= IFX_SIP_REGISTER; ++i) {
    if (strcasecmp(ifx_sip::kMethods[i], pcName) == 0) return i;
  }
  return IFX_SIP_METHOD_OTHER;
}
