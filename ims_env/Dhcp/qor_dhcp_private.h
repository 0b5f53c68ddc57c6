// Internals of P-CSCF discovery: lease data readers.
#ifndef QOR_DHCP_PRIVATE_H
#define QOR_DHCP_PRIVATE_H

#include <string>
#include <vector>

#include "qor_dhcp.h"

enum e_Qor_DhcpFunction : T_Qor_UInt16 {
  e_Qor_DhcpFn_RequestPcscf = 1,
  e_Qor_DhcpFn_RequestPcscfIpv6 = 2,
  e_Qor_DhcpFn_Decode = 3,
  e_Qor_DhcpFn_SetLeaseRoot = 4,
};

enum e_Qor_DhcpMessage : T_Qor_UInt16 {
  e_Qor_DhcpMsg_Request = 1,    // text: link name
  e_Qor_DhcpMsg_Answered = 2,   // text: link name
  e_Qor_DhcpMsg_NoAdapter = 3,  // text: link name
  e_Qor_DhcpMsg_Option = 4,     // value: option length
  e_Qor_DhcpMsg_NoOption = 5,   // text: interface name
};

// What a lease file says about option 120 of one interface.
enum class LeaseAnswer {
  NoLease,   // no lease of the interface: its DHCP client is not running
  NoOption,  // a lease without option 120
  Option,    // the option's data bytes
};

// A dhclient lease file: the last lease block of the interface (blocks that
// name no interface count when bAnyBlock, for a file kept for one interface)
// and its option 120 ("unknown-120" or "sip-servers", as colon-separated
// hexadecimal bytes or a quoted text with octal escapes).
LeaseAnswer Qor_DhcpReadDhclientLease(const std::string& content, const std::string& interfaceName,
                                      bool bAnyBlock, std::vector<T_Qor_UInt8>& option);
// A systemd-networkd or NetworkManager (internal client) lease file of
// KEY=value lines: its SIP= addresses as an option of encoding 1.
LeaseAnswer Qor_DhcpReadKeyValueLease(const std::string& content, std::vector<T_Qor_UInt8>& option);
// Looks through the known lease places of the interface under the lease root.
LeaseAnswer Qor_DhcpFindLease(const std::string& interfaceName, std::vector<T_Qor_UInt8>& option);

#endif
