// Internals of the DNS client: how the resolver reaches the socket component.
#ifndef QOR_DNS_PRIVATE_H
#define QOR_DNS_PRIVATE_H

#include <ares.h>

#include "qor_dns.h"

enum e_Qor_DnsFunction : T_Qor_UInt16 {
  e_Qor_DnsFn_Query = 1,
  e_Qor_DnsFn_CreateChannel = 2,
  e_Qor_DnsFn_Callback = 3,
  e_Qor_DnsFn_Servers = 4,
  e_Qor_DnsFn_SetRetryPolicy = 5,
  e_Qor_DnsFn_Decode = 6,
};

// Message numbers of the client's numeric traces.
enum e_Qor_DnsMessage : T_Qor_UInt16 {
  e_Qor_DnsMsg_QueryStarted = 1,  // value: record type, text: name
  e_Qor_DnsMsg_QueryFailed = 2,   // text: the resolver's error text
  e_Qor_DnsMsg_Answered = 3,      // value: answer length
};

// Socket functions that route every resolver socket through the socket
// component given as their user data.
const ares_socket_functions* Qor_AresSocketFunctions();

// Makes the server texts of the vector the channel's servers; the vector
// and its texts are consumed. ARES_SUCCESS also for an empty vector.
int Qor_AresServersFromList(ares_channel channel, T_Qor_Vector* phServers);

#endif
