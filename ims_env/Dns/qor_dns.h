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
// 10 answer; 27 the answer does not fit the capacity; 30 no data or no such
// name; 16 format error, server failure, not implemented or refused; 13 time-out;
// 11 other resolver errors; 12 null name, buffer or length, or no channel.
// The two words are accepted and ignored.
T_Qor_Status Qor_DnsQuery(const char* pName, T_Qor_UInt16 type, T_Qor_UInt16 dnsClass,
                          T_Qor_HString hLocalAddress, uintptr_t word1, uintptr_t word2,
                          T_Qor_UInt8* pAnswer, T_Qor_UInt16 capacity,
                          T_Qor_UInt16* puiAnswerLength);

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

#endif
