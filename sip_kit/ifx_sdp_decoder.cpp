// The kit's SDP decoder over libosip2's SDP parser. libosip2 takes the line
// syntax apart; this layer checks the numeric fields the parser keeps as text
// (version, ports, bandwidth values), turns the type tokens into codes and
// numbers media sections from 1 as the core expects.
#include "ifx_sdp.h"

#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <string_view>

// Parses an SDP body into a libosip2 message and answers lookups on it. IFX_SIP_SdpDecode() drops
// the previous message, copies and parses the text, checks its numbers and stores the new message
// only when all of that succeeds, so a null pMessage makes the getters report their items as
// absent. The getters turn 1-based indexes into osip's 0-based ones and hand out texts owned by
// the message, which is why another decode or the release ends their life. bEmptyName belongs to
// the same text and overrides the blank name put in for the parser.
struct x_IFX_SIP_SdpDecoder {
  sdp_message_t* pMessage;
  bool bEmptyName;  // the body's "s=" line was empty
};

namespace {

// The parser works on a C text, so the bounded input is copied once with a
// terminator; a NUL inside the body would silently end it early and is
// refused instead. Many peers (and the offer/answer examples of the RFCs)
// send an empty "s=" line, which libosip2 refuses: it gets a blank here and
// the decoder reports the name as empty.
bool CopyBody(const char* pBegin, const char* pEnd, std::string* pText, bool* pbEmptyName) {
  if (pBegin == nullptr || pEnd == nullptr || pEnd < pBegin) return false;
  const std::string_view body(pBegin, static_cast<size_t>(pEnd - pBegin));
  if (body.find('\0') != std::string_view::npos) return false;
  pText->clear();
  pText->reserve(body.size() + 1);
  *pbEmptyName = false;
  for (size_t start = 0; start < body.size();) {
    // A last line without a newline makes find() return npos, which min() turns into the body's
    // size. start then becomes size + 1 and the loop ends.
    const size_t end = std::min(body.find('\n', start), body.size());
    const std::string_view raw = body.substr(start, end - start);
    const bool bCr = !raw.empty() && raw.back() == '\r';
    // The line must be exactly "s=" apart from its CR, and the blank goes in front of that CR:
    // "s=\r\n" becomes "s= \r\n". A name that already holds a blank is copied unchanged and is not
    // flagged.
    if ((bCr ? raw.substr(0, raw.size() - 1) : raw) == "s=") {
      pText->append(bCr ? "s= \r" : "s= ");
      *pbEmptyName = true;
    } else {
      pText->append(raw);
    }
    if (end < body.size()) pText->push_back('\n');
    start = end + 1;
  }
  return true;
}

// A decimal text of at least one digit whose value does not exceed limit.
bool ReadDecimal(const char* pText, uint64_t limit, uint64_t* pValue) {
  if (pText == nullptr || *pText == '\0') return false;
  uint64_t value = 0;
  for (const char* p = pText; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Testing after each digit keeps value at or below limit before the next multiplication, so
    // the limits used here, all within 32 bits, cannot overflow 64 bits. With limit 65535, "65536"
    // fails at its last digit, where 6553 * 10 + 6 passes the limit. On failure *pValue is left as
    // it was.
    if (value > limit) return false;
  }
  *pValue = value;
  return true;
}

bool IsDecimal(const char* pText, uint64_t limit) {
  uint64_t ignored = 0;
  return ReadDecimal(pText, limit, &ignored);
}

// Matches the int32_t field iValue, so the cast in IFX_SIP_SdpGetBandwidth() keeps the value.
constexpr uint64_t kBandwidthLimit = std::numeric_limits<int32_t>::max();

// Session level is osip's media position -1; media sections count from 0 there.
int OsipMedia(uint32_t uiMedia) { return static_cast<int>(uiMedia) - 1; }

bool BandwidthsValid(sdp_message_t* pMessage, int media) {
  // A missing modifier marks the end of the list. A modifier whose value is missing or not decimal
  // makes the whole body bad.
  for (int i = 0; sdp_message_b_bwtype_get(pMessage, media, i) != nullptr; ++i) {
    if (!IsDecimal(sdp_message_b_bandwidth_get(pMessage, media, i), kBandwidthLimit)) return false;
  }
  return true;
}

bool MessageValid(sdp_message_t* pMessage) {
  // A missing version is refused as well, since ReadDecimal() fails on null. Position -1 checks
  // the session's own bandwidth lines; the loop below covers those of the media sections.
  if (!IsDecimal(sdp_message_v_version_get(pMessage), std::numeric_limits<uint32_t>::max()) ||
      !BandwidthsValid(pMessage, -1)) {
    return false;
  }
  for (int m = 0; !sdp_message_endof_media(pMessage, m); ++m) {
    if (!IsDecimal(sdp_message_m_port_get(pMessage, m), 65535) ||
        sdp_message_m_proto_get(pMessage, m) == nullptr || !BandwidthsValid(pMessage, m)) {
      return false;
    }
  }
  return true;
}

const char* OrEmpty(const char* pText) { return pText != nullptr ? pText : ""; }

// The comparison is exact and case-sensitive, so "Audio" is not "audio". A null text and an
// unlisted one both give other, which lets the caller choose what no match means.
template <typename Code, size_t N>
Code CodeOf(const char* pText, const std::pair<std::string_view, Code> (&table)[N], Code other) {
  if (pText == nullptr) return other;
  for (const auto& row : table) {
    if (row.first == pText) return row.second;
  }
  return other;
}

const std::pair<std::string_view, uint8_t> kNetTypes[] = {{"IN", IFX_SIP_SDP_NET_IN}};
const std::pair<std::string_view, uint8_t> kAddrTypes[] = {{"IP4", IFX_SIP_SDP_ADDR_IP4},
                                                           {"IP6", IFX_SIP_SDP_ADDR_IP6}};
const std::pair<std::string_view, uint8_t> kMediaTypes[] = {
    {"audio", IFX_SIP_SDP_MEDIA_AUDIO},
    {"video", IFX_SIP_SDP_MEDIA_VIDEO},
    {"data", IFX_SIP_SDP_MEDIA_DATA},
    {"control", IFX_SIP_SDP_MEDIA_CONTROL},
    {"application", IFX_SIP_SDP_MEDIA_APPLICATION},
    {"image", IFX_SIP_SDP_MEDIA_IMAGE},
    {"text", IFX_SIP_SDP_MEDIA_TEXT},
    {"message", IFX_SIP_SDP_MEDIA_MESSAGE}};
const std::pair<std::string_view, uint8_t> kDirections[] = {{"sendrecv", IFX_SIP_SDP_DIR_SENDRECV},
                                                            {"sendonly", IFX_SIP_SDP_DIR_SENDONLY},
                                                            {"recvonly", IFX_SIP_SDP_DIR_RECVONLY},
                                                            {"inactive", IFX_SIP_SDP_DIR_INACTIVE}};

// IFX_SIP_SDP_NET_NONE never comes from here: a missing token also gives OTHER. The connection
// getter reports an absent connection through its return value of -1 instead.
uint8_t NetTypeCode(const char* pText) {
  return CodeOf<uint8_t>(pText, kNetTypes, IFX_SIP_SDP_NET_OTHER);
}
uint8_t AddrTypeCode(const char* pText) {
  return CodeOf<uint8_t>(pText, kAddrTypes, IFX_SIP_SDP_ADDR_OTHER);
}

bool HasMedia(const x_IFX_SIP_SdpDecoder* pDecoder, uint32_t uiMedia) {
  // The order of the tests matters: the message must exist before osip is asked, and the upper
  // bound keeps the conversion to int from turning a huge number negative.
  return pDecoder != nullptr && pDecoder->pMessage != nullptr && uiMedia >= 1 &&
         uiMedia <= static_cast<uint32_t>(std::numeric_limits<int>::max()) &&
         !sdp_message_endof_media(pDecoder->pMessage, OsipMedia(uiMedia));
}

// Session level (media 0) or an existing media section, with a 1-based index.
bool ValidPlace(const x_IFX_SIP_SdpDecoder* pDecoder, uint32_t uiMedia, uint32_t uiIndex) {
  // Index 0 is refused because the getters subtract 1, and the upper bound keeps the result within
  // osip's int positions.
  if (pDecoder == nullptr || pDecoder->pMessage == nullptr || uiIndex == 0 ||
      uiIndex > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
    return false;
  }
  return uiMedia == 0 || HasMedia(pDecoder, uiMedia);
}

}  // namespace

int IFX_SIP_SdpDecoderCreate(x_IFX_SIP_SdpDecoder** ppDecoder) {
  // The nothrow form turns a failed allocation into a null pointer and -1 instead of an exception.
  if (ppDecoder == nullptr) return -1;
  *ppDecoder = new (std::nothrow) x_IFX_SIP_SdpDecoder{nullptr, false};
  return *ppDecoder != nullptr ? 0 : -1;
}

uint8_t IFX_SIP_SdpDecode(x_IFX_SIP_SdpDecoder* pDecoder, const char* pBegin, const char* pEnd) {
  if (pDecoder == nullptr) return IFX_SIP_SDP_INVALID;
  if (pDecoder->pMessage != nullptr) sdp_message_free(pDecoder->pMessage);
  // Cleared before the first step that can fail, so that a bad body leaves an empty decoder and
  // not a pointer to the freed message.
  pDecoder->pMessage = nullptr;
  std::string text;
  // A refused body leaves bEmptyName at its earlier value, which has no effect while pMessage is
  // null.
  if (!CopyBody(pBegin, pEnd, &text, &pDecoder->bEmptyName)) return IFX_SIP_SDP_INVALID;
  sdp_message_t* pMessage = nullptr;
  if (sdp_message_init(&pMessage) != 0) return IFX_SIP_SDP_INVALID;
  // MessageValid() runs only on a message that parsed. Until it is stored below, the message
  // belongs to this function, so both failures have to free it.
  if (sdp_message_parse(pMessage, text.c_str()) != 0 || !MessageValid(pMessage)) {
    sdp_message_free(pMessage);
    return IFX_SIP_SDP_INVALID;
  }
  pDecoder->pMessage = pMessage;
  return 0;
}

void IFX_SIP_SdpDecoderRelease(x_IFX_SIP_SdpDecoder** ppDecoder) {
  // Since the caller's pointer is nulled at the end, a second release through it returns here.
  if (ppDecoder == nullptr || *ppDecoder == nullptr) return;
  if ((*ppDecoder)->pMessage != nullptr) sdp_message_free((*ppDecoder)->pMessage);
  delete *ppDecoder;
  *ppDecoder = nullptr;
}

uint32_t IFX_SIP_SdpGetVersion(const x_IFX_SIP_SdpDecoder* pDecoder) {
  uint64_t version = 0;
  if (pDecoder == nullptr || pDecoder->pMessage == nullptr) return 0;
  // The result can be ignored because decoding has already checked this text against the same
  // limit. A return of 0 can mean version 0 or no decoded message.
  ReadDecimal(sdp_message_v_version_get(pDecoder->pMessage), std::numeric_limits<uint32_t>::max(),
              &version);
  return static_cast<uint32_t>(version);
}

int IFX_SIP_SdpGetOrigin(const x_IFX_SIP_SdpDecoder* pDecoder, x_IFX_SIP_SdpOrigin* pItem) {
  if (pDecoder == nullptr || pDecoder->pMessage == nullptr || pItem == nullptr) return -1;
  sdp_message_t* pMessage = pDecoder->pMessage;
  // A missing user name stands for a missing origin. Other missing texts become "" so that callers
  // get no null pointers.
  if (pMessage->o_username == nullptr) return -1;
  *pItem = {pMessage->o_username,
            OrEmpty(pMessage->o_sess_id),
            OrEmpty(pMessage->o_sess_version),
            NetTypeCode(pMessage->o_nettype),
            AddrTypeCode(pMessage->o_addrtype),
            OrEmpty(pMessage->o_addr)};
  return 0;
}

const char* IFX_SIP_SdpGetSessionName(const x_IFX_SIP_SdpDecoder* pDecoder) {
  if (pDecoder == nullptr || pDecoder->pMessage == nullptr || pDecoder->bEmptyName) return "";
  return OrEmpty(pDecoder->pMessage->s_name);
}

int IFX_SIP_SdpGetTime(const x_IFX_SIP_SdpDecoder* pDecoder, uint32_t uiIndex,
                       x_IFX_SIP_SdpTime* pItem) {
  // Times exist only at session level, so media 0 is passed just to check the decoder and the
  // index.
  if (!ValidPlace(pDecoder, 0, uiIndex) || pItem == nullptr) return -1;
  const int pos = static_cast<int>(uiIndex) - 1;
  const char* pStart = sdp_message_t_start_time_get(pDecoder->pMessage, pos);
  if (pStart == nullptr) return -1;
  *pItem = {pStart, OrEmpty(sdp_message_t_stop_time_get(pDecoder->pMessage, pos))};
  return 0;
}

int IFX_SIP_SdpGetConnection(const x_IFX_SIP_SdpDecoder* pDecoder, uint32_t uiMedia,
                             uint32_t uiIndex, x_IFX_SIP_SdpConnection* pItem) {
  // A media section without its own connection gives -1. The session's connection is not put in
  // its place, so a caller that wants it must ask for media 0.
  if (!ValidPlace(pDecoder, uiMedia, uiIndex) || pItem == nullptr) return -1;
  if (uiMedia == 0 && uiIndex != 1)
    return -1;  // one session connection; libosip2 ignores the index there
  const int media = OsipMedia(uiMedia);
  const int pos = static_cast<int>(uiIndex) - 1;
  const char* pAddress = sdp_message_c_addr_get(pDecoder->pMessage, media, pos);
  if (pAddress == nullptr) return -1;
  *pItem = {NetTypeCode(sdp_message_c_nettype_get(pDecoder->pMessage, media, pos)),
            AddrTypeCode(sdp_message_c_addrtype_get(pDecoder->pMessage, media, pos)), pAddress};
  return 0;
}

int IFX_SIP_SdpGetBandwidth(const x_IFX_SIP_SdpDecoder* pDecoder, uint32_t uiMedia,
                            uint32_t uiIndex, x_IFX_SIP_SdpBandwidth* pItem) {
  if (!ValidPlace(pDecoder, uiMedia, uiIndex) || pItem == nullptr) return -1;
  const int media = OsipMedia(uiMedia);
  const int pos = static_cast<int>(uiIndex) - 1;
  const char* pModifier = sdp_message_b_bwtype_get(pDecoder->pMessage, media, pos);
  uint64_t value = 0;
  // Decoding has already refused bad values, so for a stored message this comes down to whether
  // the item exists.
  if (pModifier == nullptr ||
      !ReadDecimal(sdp_message_b_bandwidth_get(pDecoder->pMessage, media, pos), kBandwidthLimit,
                   &value)) {
    return -1;
  }
  *pItem = {pModifier, static_cast<int32_t>(value)};
  return 0;
}

int IFX_SIP_SdpGetAttribute(const x_IFX_SIP_SdpDecoder* pDecoder, uint32_t uiMedia,
                            uint32_t uiIndex, x_IFX_SIP_SdpAttribute* pItem) {
  if (!ValidPlace(pDecoder, uiMedia, uiIndex) || pItem == nullptr) return -1;
  const int media = OsipMedia(uiMedia);
  const int pos = static_cast<int>(uiIndex) - 1;
  const char* pName = sdp_message_a_att_field_get(pDecoder->pMessage, media, pos);
  if (pName == nullptr) return -1;
  *pItem = {pName, OrEmpty(sdp_message_a_att_value_get(pDecoder->pMessage, media, pos))};
  return 0;
}

int IFX_SIP_SdpGetMediaLine(const x_IFX_SIP_SdpDecoder* pDecoder, uint32_t uiMedia,
                            x_IFX_SIP_SdpMediaLine* pItem) {
  if (!HasMedia(pDecoder, uiMedia) || pItem == nullptr) return -1;
  const int media = OsipMedia(uiMedia);
  uint64_t port = 0;
  // The limit matches the one in MessageValid(), so the port is always readable here and fits
  // usPort.
  ReadDecimal(sdp_message_m_port_get(pDecoder->pMessage, media), 65535, &port);
  const char* pcType = OrEmpty(sdp_message_m_media_get(pDecoder->pMessage, media));
  *pItem = {CodeOf<uint8_t>(pcType, kMediaTypes, IFX_SIP_SDP_MEDIA_OTHER), pcType,
            static_cast<uint16_t>(port),
            OrEmpty(sdp_message_m_proto_get(pDecoder->pMessage, media))};
  return 0;
}

const char* IFX_SIP_SdpGetMediaFormat(const x_IFX_SIP_SdpDecoder* pDecoder, uint32_t uiMedia,
                                      uint32_t uiIndex) {
  // ValidPlace() accepts media 0, but formats belong to "m=" lines, so the session level is turned
  // away first.
  if (uiMedia == 0 || !ValidPlace(pDecoder, uiMedia, uiIndex)) return nullptr;
  return sdp_message_m_payload_get(pDecoder->pMessage, OsipMedia(uiMedia),
                                   static_cast<int>(uiIndex) - 1);
}

uint8_t IFX_SIP_SdpGetMediaDirection(const x_IFX_SIP_SdpDecoder* pDecoder, uint32_t uiMedia) {
  if (!HasMedia(pDecoder, uiMedia)) return IFX_SIP_SDP_DIR_NONE;
  uint8_t direction = IFX_SIP_SDP_DIR_NONE;
  x_IFX_SIP_SdpAttribute attribute{};
  for (uint32_t i = 1; IFX_SIP_SdpGetAttribute(pDecoder, uiMedia, i, &attribute) == 0; ++i) {
    // The direction found so far is passed as the fallback, so other attributes leave it alone and
    // a later direction replaces an earlier one: sendonly, rtpmap, inactive gives 2, 2, 4.
    // Session-level attributes are not looked at, so a section without its own direction gives
    // IFX_SIP_SDP_DIR_NONE.
    direction = CodeOf<uint8_t>(attribute.pcName, kDirections, direction);
  }
  return direction;
}
