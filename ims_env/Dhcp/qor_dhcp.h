// P-CSCF discovery: option 120 (SIP servers) as the DHCP client of the
// host's link received it, read from its lease data (dhclient,
// systemd-networkd or NetworkManager), and the decoder of that option.
// Failures are reported under module 171.
#ifndef QOR_DHCP_H
#define QOR_DHCP_H

#include "qor_socket.h"

enum e_Qor_DhcpLink : T_Qor_UInt32 {
  e_Qor_DhcpLink_Cellular = 0,  // any value but 1
  e_Qor_DhcpLink_Wifi = 1,
};

// Option 120 encodings.
enum e_Qor_SipServerEncoding : T_Qor_UInt8 {
  e_Qor_SipServerEncoding_Names = 0,
  e_Qor_SipServerEncoding_Addresses = 1,
};

// The answer is a new Qor_Alloc block the caller frees: the option's data
// length N, then its N data bytes; *puiLength = N + 1. 10 and length 0
// without a buffer when no interface qualifies; 30 when the interface that
// serves the link has no option 120 in its lease; 11 when the interfaces
// cannot be listed; 12 for a null length or buffer pointer.
T_Qor_Status Qor_DhcpRequestPcscf(T_Qor_UInt32 link, T_Qor_UInt32* puiLength,
                                  T_Qor_UInt8** ppAnswer);
T_Qor_Status Qor_DhcpRequestPcscfIpv6(T_Qor_UInt32 link, T_Qor_UInt32* puiLength,
                                      T_Qor_UInt8** ppAnswer);  // always 11

// Prefix put before every lease path (default: none, the live system).
T_Qor_Status Qor_DhcpSetLeaseRoot(const char* pRoot);

// Decodes option data (encoding byte, then the list) into a new vector of
// new core strings: dotted names or dotted-decimal addresses. 29 for data
// that is cut, malformed or of an unknown encoding (nothing returned).
// Free the vector with Qor_SocketsFreeTexts.
T_Qor_Status Qor_DhcpDecodeSipServers(const T_Qor_UInt8* pData, T_Qor_UInt32 length,
                                      T_Qor_Vector* phServers);

#endif
