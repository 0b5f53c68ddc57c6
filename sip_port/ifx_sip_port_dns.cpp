// Name resolution for the kit's server location: one DNS query at a time
// through the core DNS client, host lookups through the socket component, and
// the bounded reading of (compressed) names inside DNS answers.
#include "ifx_sip_port.h"

#include <cstring>

#include "qor_dns.h"
#include "qor_memory.h"

namespace {

// Error texts of name parsing, by error number.
const char* const kParseErrors[] = {
    "",
    "<DNS>SIP_ParseDns : IFX_SIP_DnsParseName1->Buffer corrupted",
    "<DNS>SIP_ParseDns : IFX_SIP_DnsParseName2->dn_expand failed",
    "<DNS>SIP_ParseDns : IFX_SIP_DnsParseName3->Buffer corrupted",
    "<DNS>SIP_ParseDns : IFX_SIP_DnsParseName4->Buffer corrupted",
    "<DNS>SIP_ParseDns : IFX_SIP_DnsParseName5->Buffer corrupted",
};

int ParseFailure(int error) {
  IFX_SIP_LOG(4, "%s", kParseErrors[error]);
  return -1;
}

// A name of the message at the offset, following compression pointers, into
// out from written on; at most 127 pointers, so a pointer loop ends. False
// when the name leaves the message or does not fit the name buffer.
bool ExpandName(const T_Qor_UInt8* pMessage, T_Qor_UInt32 uiLength, T_Qor_UInt32 offset, char* pOut,
                size_t written) {
  for (int jumps = 0; jumps < 128;) {
    if (offset >= uiLength) return false;
    T_Qor_UInt8 label = pMessage[offset];
    if (label == 0) {
      if (written > 0 && pOut[written - 1] == '.') --written;
      pOut[written] = '\0';
      return true;
    }
    if ((label & 0xC0) == 0xC0) {
      if (offset + 1 >= uiLength) return false;
      offset = ((label & 0x3Fu) << 8) | pMessage[offset + 1];
      ++jumps;
      continue;
    }
    if ((label & 0xC0) != 0 || offset + 1 + label > uiLength ||
        written + label + 2 > kIfxSipDnsNameSize)
      return false;
    std::memcpy(pOut + written, pMessage + offset + 1, label);
    written += label;
    pOut[written++] = '.';
    offset += 1 + label;
  }
  return false;
}

}  // namespace

int IFX_SIP_Res_Query(const char* pLocalAddress, const char* pName, T_Qor_UInt16 usClass,
                      T_Qor_UInt16 usType, T_Qor_UInt8* pAnswer, T_Qor_UInt16 usSize) {
  T_Qor_HString hLocal = nullptr;
  T_Qor_UInt16 usLength = 0;
  bool ok =
      Qor_IsSuccess(
          Qor_StringCreateFromAscii(pLocalAddress != nullptr ? pLocalAddress : "", &hLocal)) &&
      Qor_IsSuccess(Qor_DnsQuery(pName, usType, usClass, hLocal, 0, 0, pAnswer, usSize, &usLength));
  Qor_StringDestroy(&hLocal);
  if (ok) return usLength;
  IFX_SIP_LOG(1, "IFX_SIP_Res_Query : res_query->failed");
  return -1;
}

int IFX_SIP_GetHostByName(IFX_SIP_HostLookup* pLookup, const char* pHost) {
  T_Qor_HString hHost = nullptr;
  T_Qor_HString hText = nullptr;
  T_Qor_UInt32 uiLength = 0;
  T_Qor_UInt32 uiFamily = pLookup->bIpv6 ? e_Qor_SocketFamily_Ipv6 : e_Qor_SocketFamily_Ipv4;
  bool ok = Qor_IsSuccess(Qor_StringCreateFromAscii(pHost, &hHost)) &&
            Qor_IsSuccess(Qor_StringCreateNullString(&hText)) &&
            Qor_IsSuccess(Qor_SocketFormatAddress(hHost, uiFamily, hText)) &&
            Qor_IsSuccess(Qor_StringGetLength(hText, &uiLength)) && uiLength > 0 &&
            uiLength < kIfxSipHostTextSize &&
            Qor_IsSuccess(Qor_StringConvertStringToAsciiQuiet(hText, pLookup->address));
  Qor_StringDestroy(&hHost);
  Qor_StringDestroy(&hText);
  if (!ok) {
    IFX_SIP_LOG(1, "IFX_SIP_GetHostByName : gethostbyname->failed");
    return -1;
  }
  pLookup->bResolved = 1;
  return 0;
}

int IFX_SIP_DnsParseName(const T_Qor_UInt8* pMessage, T_Qor_UInt32 uiLength,
                         T_Qor_UInt32* puiPosition, char* pName) {
  T_Qor_UInt32 position = *puiPosition;
  if (position >= uiLength) return ParseFailure(1);
  size_t written = 0;
  pName[0] = '\0';
  while (pMessage[position] != 0 && (pMessage[position] & 0xC0) == 0) {
    T_Qor_UInt32 label = pMessage[position];
    if (++position >= uiLength) return ParseFailure(4);
    if (position + label >= uiLength || written + label + 2 > kIfxSipDnsNameSize)
      return ParseFailure(5);
    std::memcpy(pName + written, pMessage + position, label);
    written += label;
    pName[written++] = '.';
    pName[written] = '\0';
    position += label;
  }
  if (pMessage[position] == 0) {
    if (written > 0) pName[written - 1] = '\0';
    *puiPosition = position + 1;
    return 0;
  }
  // A compression pointer ends the name: its two bytes are all the message
  // holds of the rest here.
  if ((pMessage[position] & 0xC0) != 0xC0 ||
      !ExpandName(pMessage, uiLength, position, pName, written))
    return ParseFailure(2);
  if (position + 2 > uiLength) return ParseFailure(3);
  *puiPosition = position + 2;
  return 0;
}
