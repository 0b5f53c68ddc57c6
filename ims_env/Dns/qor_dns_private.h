// Internals of the DNS client: how the resolver reaches the socket component.
#ifndef QOR_DNS_PRIVATE_H
#define QOR_DNS_PRIVATE_H

#include <ares.h>

#include <string>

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

// The server texts of the vector as the resolver's list ("a,b:port");
// the vector and its texts are consumed.
std::string Qor_DnsServersText(T_Qor_Vector* phServers);

// ---- Answers kept for their time to live ----
// The key of a question asked of a server list (names compared without
// regard to case).
std::string Qor_DnsQuestionKey(const std::string& servers, const char* pName, T_Qor_UInt16 type,
                               T_Qor_UInt16 dnsClass);
// A fresh kept outcome of the question: true with the status the asking
// had (10 with the message copied, 27 when it does not fit the capacity;
// 30 for a name or record that does not exist).
bool Qor_DnsFindKept(const std::string& key, T_Qor_UInt8* pAnswer, T_Qor_UInt16 capacity,
                     T_Qor_UInt16* puiLength, T_Qor_Status* pStatus);
// Keeps an outcome (10 or 30) for as long as its message allows.
void Qor_DnsKeep(const std::string& key, T_Qor_Status status, const T_Qor_UInt8* pMessage,
                 T_Qor_UInt32 length);

// How long an answer message may be kept, in seconds: a positive one for the
// least TTL of its answer records, a negative one (no answer record) for
// the lesser of its SOA record's TTL and MINIMUM; 0 for one without either,
// or malformed.
T_Qor_UInt32 Qor_DnsAnswerTtl(const T_Qor_UInt8* pMessage, T_Qor_UInt32 length);

#endif
