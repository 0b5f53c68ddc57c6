// The DNS client: one blocking query on the calling thread through a resolver
// channel of its own (c-ares), whose sockets are the socket component's, and
// a bounded decoder of the answer messages it returns.
// Failures are reported under module 170.
#ifndef QOR_DNS_H
#define QOR_DNS_H

#include "qor_socket.h"

enum e_Qor_DnsType : T_Qor_UInt16 {
  e_Qor_DnsType_A = 1,
  e_Qor_DnsType_Cname = 5,
  e_Qor_DnsType_Aaaa = 28,
  e_Qor_DnsType_Srv = 33,
  e_Qor_DnsType_Naptr = 35,
};
constexpr T_Qor_UInt16 kQorDnsClassIn = 1;

// Asks the servers of the interface holding the local address (null: the
// servers of the host) and copies the whole answer message into the buffer.
// An answer, and the word that a name or record does not exist, are kept
// for their time to live (at most a day; three hours for the latter) per
// server list: the same question meanwhile is answered without asking.
// 10 answer; 27 the answer does not fit the capacity; 30 no data or no such
// name; 16 format error, server failure, not implemented or refused; 13 time-out;
// 11 other resolver errors; 12 null name, buffer or length, or no channel.
// The two words are accepted and ignored.
T_Qor_Status Qor_DnsQuery(const char* pName, T_Qor_UInt16 type, T_Qor_UInt16 dnsClass,
                          T_Qor_HString hLocalAddress, uintptr_t word1, uintptr_t word2,
                          T_Qor_UInt8* pAnswer, T_Qor_UInt16 capacity,
                          T_Qor_UInt16* puiAnswerLength);

// Forgets every kept answer: a link that comes back may be another network
// behind a server of the same address.
void Qor_DnsForgetAnswers();

// Per-try time-out and number of tries of every later channel (defaults 5000 ms, 4).
T_Qor_Status Qor_DnsSetRetryPolicy(T_Qor_UInt32 timeoutMs, T_Qor_UInt32 tries);

// ---- Answer decoding ----
constexpr T_Qor_UInt32 kQorDnsNameSize =
    256;  // a name of at most 255 characters and its terminator

// One resource record of the answer section; text fields are NUL-terminated.
struct T_Qor_DnsRecord {
  T_Qor_UInt16 m_uiType;
  T_Qor_UInt16 m_uiClass;
  T_Qor_UInt32 m_uiTtl;
  char m_name[kQorDnsNameSize];
  T_Qor_UInt8 m_address[16];        // A: 4 bytes, AAAA: 16 bytes
  T_Qor_UInt16 m_uiPriority;        // SRV
  T_Qor_UInt16 m_uiWeight;          // SRV
  T_Qor_UInt16 m_uiPort;            // SRV
  T_Qor_UInt16 m_uiOrder;           // NAPTR
  T_Qor_UInt16 m_uiPreference;      // NAPTR
  char m_flags[kQorDnsNameSize];    // NAPTR
  char m_service[kQorDnsNameSize];  // NAPTR
  char m_regexp[kQorDnsNameSize];   // NAPTR
  char m_target[kQorDnsNameSize];   // SRV, NAPTR replacement, CNAME
};

// Decodes the answer section of a message into at most capacity records
// (records of other types are skipped). 10 with the count; 27 when more
// records than the capacity; 29 for a message that is cut or malformed.
T_Qor_Status Qor_DnsDecodeAnswer(const T_Qor_UInt8* pMessage, T_Qor_UInt32 length,
                                 T_Qor_DnsRecord* pRecords, T_Qor_UInt32 capacity,
                                 T_Qor_UInt32* puiCount);

// ---- Locating a SIP server (RFC 3263) ----
constexpr T_Qor_UInt32 kQorDnsSipAddressSize = 128;
enum e_Qor_DnsSipTransport : T_Qor_UInt8 {
  e_Qor_DnsSipTransport_Any = 0,
  e_Qor_DnsSipTransport_Udp = 1,
  e_Qor_DnsSipTransport_Tcp = 2,
};
// A host to locate (port 0: none given) or one located address (numeric text).
struct T_Qor_DnsSipServer {
  T_Qor_UInt8 ucTransport;  // e_Qor_DnsSipTransport
  char acAddress[kQorDnsSipAddressSize];
  T_Qor_UInt16 usPort;
};
// One query: the raw answer's length, or -1.
typedef int (*T_Qor_DnsQueryFn)(void* pCtx, const char* pName, int iType, T_Qor_UInt8* pAnswer,
                                T_Qor_UInt16 usSize);
// A query through the host's servers, for callers without a channel of their own.
int Qor_DnsQueryHost(void* pCtx, const char* pName, int iType, T_Qor_UInt8* pAnswer,
                     T_Qor_UInt16 usSize);

// True for an IPv4 or IPv6 literal, which needs no lookup.
bool Qor_DnsIsNumericHost(const char* pHost);
// Orders the addresses of a target by NAPTR, SRV and address records (a
// literal answers itself); answers the number written to pOut, 0 when none.
int Qor_DnsLocateSipServer(T_Qor_DnsQueryFn pfnQuery, void* pCtx, const T_Qor_DnsSipServer* pTarget,
                           T_Qor_DnsSipServer* pOut, int iMax);

#endif
