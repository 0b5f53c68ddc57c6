// Decoding of option 120, SIP servers: an encoding byte, then either DNS
// names in label form (each closed by the root label) or IPv4 addresses.
#include <cstdio>

#include "qor_dhcp_private.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Dhcp;
constexpr T_Qor_UInt32 kMaxLabel = 63;
constexpr T_Qor_UInt32 kMaxNameOctets = 255;

// Only host-name characters: a name becomes a proxy setting, so a byte that
// could change how that setting reads (a dot, a separator, a control byte)
// is refused.
bool IsHostNameByte(T_Qor_UInt8 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// One name at data[at]; at moves past its root label.
bool DecodeName(const T_Qor_UInt8* pData, T_Qor_UInt32 length, T_Qor_UInt32& at,
                std::string& name) {
  T_Qor_UInt32 octets = 0;
  name.clear();
  for (;;) {
    if (at >= length) return false;
    T_Qor_UInt32 label = pData[at++];
    if (label == 0) return !name.empty();
    // Compression pointers and reserved label kinds have no place in the option.
    if (label > kMaxLabel || label > length - at) return false;
    octets += label + 1;
    if (octets + 1 > kMaxNameOctets) return false;
    if (!name.empty()) name += '.';
    for (T_Qor_UInt32 i = 0; i < label; ++i) {
      if (!IsHostNameByte(pData[at + i])) return false;
      name += static_cast<char>(pData[at + i]);
    }
    at += label;
  }
}

bool DecodeList(const T_Qor_UInt8* pData, T_Qor_UInt32 length, std::vector<std::string>& servers) {
  if (length < 2) return false;
  T_Qor_UInt32 at = 1;
  if (pData[0] == e_Qor_SipServerEncoding_Names) {
    std::string name;
    while (at < length) {
      if (!DecodeName(pData, length, at, name)) return false;
      servers.push_back(name);
    }
    return true;
  }
  if (pData[0] != e_Qor_SipServerEncoding_Addresses || (length - 1) % 4 != 0) return false;
  for (; at < length; at += 4) {
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", pData[at], pData[at + 1], pData[at + 2],
                  pData[at + 3]);
    servers.push_back(text);
  }
  return true;
}

}  // namespace

T_Qor_Status Qor_DhcpDecodeSipServers(const T_Qor_UInt8* pData, T_Qor_UInt32 length,
                                      T_Qor_Vector* phServers) {
  if (pData == nullptr || phServers == nullptr) {
    return QOR_CATCH(kModule, e_Qor_DhcpFn_Decode, e_Qor_Status_NullPointer);
  }
  std::vector<std::string> servers;
  if (!DecodeList(pData, length, servers)) {
    return QOR_FAIL(kModule, e_Qor_DhcpFn_Decode, e_Qor_Status_InvalidParameter);
  }
  T_Qor_Vector hServers = nullptr;
  T_Qor_Status status = Qor_VectorCreate(&hServers);
  for (const std::string& server : servers) {
    if (Qor_IsSuccess(status)) status = Qor_SocketsAddText(hServers, server.c_str());
  }
  if (Qor_IsFailure(status)) {
    Qor_SocketsFreeTexts(&hServers);
    return QOR_FAIL(kModule, e_Qor_DhcpFn_Decode, status);
  }
  *phServers = hServers;
  return e_Qor_Status_Success;
}
