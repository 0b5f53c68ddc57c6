// The kit's SDP decoder: takes an SDP text (RFC 4566) apart and hands out its
// items by kind and 1-based index. Media sections are numbered from 1; media
// number 0 asks for the session-level item of a kind. Texts handed out stay
// valid until the decoder is released or decodes another text.
#ifndef IFX_SDP_H
#define IFX_SDP_H

#include <cstdint>

typedef struct x_IFX_SIP_SdpDecoder x_IFX_SIP_SdpDecoder;

constexpr uint8_t IFX_SIP_SDP_INVALID = 255;  // answer of IFX_SIP_SdpDecode for a bad text

// Network type codes: 0 no connection, 1 "IN", 2 any other.
enum e_IFX_SIP_SdpNetType : uint8_t {
  IFX_SIP_SDP_NET_NONE = 0,
  IFX_SIP_SDP_NET_IN = 1,
  IFX_SIP_SDP_NET_OTHER = 2
};
// Address type codes: 1 "IP4", 2 "IP6", 0 any other.
enum e_IFX_SIP_SdpAddrType : uint8_t {
  IFX_SIP_SDP_ADDR_OTHER = 0,
  IFX_SIP_SDP_ADDR_IP4 = 1,
  IFX_SIP_SDP_ADDR_IP6 = 2
};
// Media type codes of the "m=" line; 0 for a type not listed.
enum e_IFX_SIP_SdpMediaType : uint8_t {
  IFX_SIP_SDP_MEDIA_OTHER = 0,
  IFX_SIP_SDP_MEDIA_AUDIO = 1,
  IFX_SIP_SDP_MEDIA_VIDEO = 2,
  IFX_SIP_SDP_MEDIA_DATA = 3,
  IFX_SIP_SDP_MEDIA_CONTROL = 4,
  IFX_SIP_SDP_MEDIA_APPLICATION = 5,
  IFX_SIP_SDP_MEDIA_IMAGE = 6,
  IFX_SIP_SDP_MEDIA_TEXT = 7,
  IFX_SIP_SDP_MEDIA_MESSAGE = 8,
};
// Direction codes of a media section (its last direction attribute); 0 none.
enum e_IFX_SIP_SdpDirection : uint8_t {
  IFX_SIP_SDP_DIR_NONE = 0,
  IFX_SIP_SDP_DIR_SENDRECV = 1,
  IFX_SIP_SDP_DIR_SENDONLY = 2,
  IFX_SIP_SDP_DIR_RECVONLY = 3,
  IFX_SIP_SDP_DIR_INACTIVE = 4,
};

struct x_IFX_SIP_SdpOrigin {
  const char* pcUserName;
  const char* pcSessionId;
  const char* pcSessionVersion;
  uint8_t ucNetType;   // e_IFX_SIP_SdpNetType
  uint8_t ucAddrType;  // e_IFX_SIP_SdpAddrType
  const char* pcAddress;
};
struct x_IFX_SIP_SdpTime {
  const char* pcStart;
  const char* pcStop;
};
struct x_IFX_SIP_SdpConnection {
  uint8_t ucNetType;   // e_IFX_SIP_SdpNetType
  uint8_t ucAddrType;  // e_IFX_SIP_SdpAddrType
  const char* pcAddress;
};
struct x_IFX_SIP_SdpBandwidth {
  const char* pcModifier;
  int32_t iValue;
};
struct x_IFX_SIP_SdpAttribute {
  const char* pcName;
  const char* pcValue;
};  // value "" for a flag
struct x_IFX_SIP_SdpMediaLine {
  uint8_t ucType;
  const char* pcType;  // as written, for types the code does not name
  uint16_t usPort;
  const char* pcProtocol;
};

int IFX_SIP_SdpDecoderCreate(x_IFX_SIP_SdpDecoder** ppDecoder);  // 0, or -1
uint8_t IFX_SIP_SdpDecode(x_IFX_SIP_SdpDecoder* pDecoder, const char* pBegin,
                          const char* pEnd);                       // 0, or 255 for bad SDP
void IFX_SIP_SdpDecoderRelease(x_IFX_SIP_SdpDecoder** ppDecoder);  // frees, nulls

// Item getters: 0 with the item filled, -1 when the item is absent.
uint32_t IFX_SIP_SdpGetVersion(const x_IFX_SIP_SdpDecoder* pDecoder);  // "v=" value
int IFX_SIP_SdpGetOrigin(const x_IFX_SIP_SdpDecoder* pDecoder, x_IFX_SIP_SdpOrigin* pItem);
const char* IFX_SIP_SdpGetSessionName(const x_IFX_SIP_SdpDecoder* pDecoder);  // "" when absent
int IFX_SIP_SdpGetTime(const x_IFX_SIP_SdpDecoder* pDecoder, uint32_t uiIndex,
                       x_IFX_SIP_SdpTime* pItem);
int IFX_SIP_SdpGetConnection(const x_IFX_SIP_SdpDecoder* pDecoder, uint32_t uiMedia,
                             uint32_t uiIndex, x_IFX_SIP_SdpConnection* pItem);
int IFX_SIP_SdpGetBandwidth(const x_IFX_SIP_SdpDecoder* pDecoder, uint32_t uiMedia,
                            uint32_t uiIndex, x_IFX_SIP_SdpBandwidth* pItem);
int IFX_SIP_SdpGetAttribute(const x_IFX_SIP_SdpDecoder* pDecoder, uint32_t uiMedia,
                            uint32_t uiIndex, x_IFX_SIP_SdpAttribute* pItem);
int IFX_SIP_SdpGetMediaLine(const x_IFX_SIP_SdpDecoder* pDecoder, uint32_t uiMedia,
                            x_IFX_SIP_SdpMediaLine* pItem);
const char* IFX_SIP_SdpGetMediaFormat(const x_IFX_SIP_SdpDecoder* pDecoder, uint32_t uiMedia,
                                      uint32_t uiIndex);  // null past the last
uint8_t IFX_SIP_SdpGetMediaDirection(const x_IFX_SIP_SdpDecoder* pDecoder,
                                     uint32_t uiMedia);  // e_IFX_SIP_SdpDirection

#endif
