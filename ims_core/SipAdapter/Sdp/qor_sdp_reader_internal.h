// The reader's value parsers: each takes an attribute value as a bounded
// view and fills model fields; none reads past the end of the view.
#ifndef QOR_SDP_READER_INTERNAL_H
#define QOR_SDP_READER_INTERNAL_H

#include "ifx_sdp.h"
#include "qor_sdp_internal.h"

#include <string_view>

// A copy of the body with every line ended by CR LF and one more line end after it; Qor_Free it.
T_Qor_Status Qor_SdpLineBreaksToCrLf(const char* pText, T_Qor_UInt32 uiLength,
                                     T_Qor_UInt32* puiNewLength, char** ppCopy);
// A connection address that puts the stream on hold.
// Network type "IN" for the decoder's code 1, address type "IP4" or "IP6"; other codes leave the
// texts.
T_Qor_Status Qor_SdpAssignTypes(T_Qor_HString hNetworkType, T_Qor_HString hAddressType,
                                T_Qor_UInt8 ucNet, T_Qor_UInt8 ucAddress);
// A format or attribute name: visible ASCII (RFC 4566); anything else could
// not be written back as it came.
bool Qor_SdpIsToken(const char* pText);
bool Qor_SdpIsBlank(char c);  // tab, LF, VT, FF, CR, space
std::string_view Qor_SdpSkipBlanks(std::string_view text);
std::string_view Qor_SdpFirstToken(std::string_view text);  // up to the first blank
T_Qor_Status Qor_SdpAssignView(T_Qor_HString hText,
                               std::string_view text);  // UTF-8 text into a field
// The leading decimal number after an optional sign (0 with status 8 when none), via the core's
// conversion.
T_Qor_Status Qor_SdpParseInteger(std::string_view text, T_Qor_Int32* piValue);
T_Qor_Status Qor_SdpParseNonNegative(std::string_view text,
                                     T_Qor_Int32* piValue);  // 22 for a negative number
// A packet time of 0 (or no number) says nothing, is written as nothing, and
// so leaves the time the field had (the session's default) in place.
T_Qor_Status Qor_SdpParsePacketTime(std::string_view text, T_Qor_Int32* piValue);
// The leading number of a value, blanks skipped, up to the next blank;
// kSdpNoNumber when that word is no number.
constexpr T_Qor_Int32 kSdpNoNumber = -2;
T_Qor_Int32 Qor_SdpLeadingNumber(std::string_view value);

T_Qor_Status Qor_SdpDecodeRtpmap(std::string_view value, T_Qor_SdpFormat* pFormat);
T_Qor_Status Qor_SdpDecodeFrameSize(T_Qor_SdpFormat* pFormat, std::string_view value);
// One "name=value" of an fmtp list from *pPosition; bHasValue is false for a bare name.
T_Qor_Status Qor_SdpNextFmtpParam(std::string_view text, size_t* pPosition, std::string_view* pName,
                                  std::string_view* pValue, bool* pbHasValue);
T_Qor_Status Qor_SdpDecodeModeSet(T_Qor_SdpFormat* pFormat, std::string_view value);
void Qor_SdpDecodePrecondition(T_Qor_SdpPrecondition* pRecord, std::string_view name,
                               std::string_view value);
T_Qor_Status Qor_SdpDecodeRtcp(T_Qor_SdpMedia* pMedia, std::string_view value);
T_Qor_Status Qor_SdpDecodeAcceptTypes(std::string_view value, T_Qor_SdpMedia* pMedia);
T_Qor_Status Qor_SdpDecodeGroup(std::string_view value, T_Qor_UInt8** ppMids,
                                e_Qor_SdpGroupSemantics* peSemantics, T_Qor_UInt8* pucCount);

// Session-level values a media section starts from.
struct T_Qor_SdpMediaDefaults {
  T_Qor_Int32 iPtime;
  T_Qor_Int32 iMaxptime;
};
// Fills a new section (direction already set to the session default) from media item uiMedia.
T_Qor_Status Qor_SdpDecodeMedia(const x_IFX_SIP_SdpDecoder* pDecoder, const T_Qor_Sdp* pSdp,
                                T_Qor_UInt32 uiMedia, T_Qor_SdpMedia* pMedia,
                                const T_Qor_SdpMediaDefaults& defaults);
// Fills a new format from format token uiToken of media item uiMedia and the section's attributes.
T_Qor_Status Qor_SdpDecodeFormat(const x_IFX_SIP_SdpDecoder* pDecoder, T_Qor_UInt32 uiMedia,
                                 T_Qor_UInt32 uiToken, T_Qor_SdpFormat* pFormat);

#endif
