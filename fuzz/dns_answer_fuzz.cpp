// Arbitrary bytes as a DNS answer message. Decoding either refuses them or
// answers records whose texts are terminated inside their fields; a larger
// record room never changes what a successful decode found. The time the
// message may be kept is never longer than any answer record's TTL.
#include <cstdint>
#include <cstring>
#include <vector>

#include "qor_dns_private.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

void RequireTerminated(const char (&field)[kQorDnsNameSize]) {
  Require(std::memchr(field, '\0', kQorDnsNameSize) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy lets the address sanitizer see any read past the end.
  std::vector<T_Qor_UInt8> message(data, data + size);
  static const T_Qor_UInt8 kNothing = 0;
  const T_Qor_UInt8* pMessage = message.empty() ? &kNothing : message.data();
  std::vector<T_Qor_DnsRecord> small(2), large(64);
  T_Qor_UInt32 smallCount = 0, largeCount = 0;
  T_Qor_Status smallStatus =
      Qor_DnsDecodeAnswer(pMessage, static_cast<T_Qor_UInt32>(size), small.data(), 2, &smallCount);
  T_Qor_Status largeStatus =
      Qor_DnsDecodeAnswer(pMessage, static_cast<T_Qor_UInt32>(size), large.data(), 64, &largeCount);
  if (largeStatus != e_Qor_Status_Success) {
    Require(largeCount == 0);
    return 0;
  }
  Require(largeCount <= 64);
  const T_Qor_UInt32 kept = Qor_DnsAnswerTtl(pMessage, static_cast<T_Qor_UInt32>(size));
  for (T_Qor_UInt32 i = 0; i < largeCount; ++i)
    Require(kept <= ((large[i].m_uiTtl & 0x80000000u) != 0 ? 0 : large[i].m_uiTtl));
  for (T_Qor_UInt32 i = 0; i < largeCount; ++i) {
    const T_Qor_DnsRecord& record = large[i];
    for (const auto* field :
         {&record.m_name, &record.m_flags, &record.m_service, &record.m_regexp, &record.m_target}) {
      RequireTerminated(*field);
    }
  }
  if (smallStatus == e_Qor_Status_Success) {
    Require(smallCount == largeCount);
    Require(std::memcmp(small.data(), large.data(), smallCount * sizeof(T_Qor_DnsRecord)) == 0);
  } else {
    Require(smallStatus == e_Qor_Status_InsufficientBuffer && largeCount > 2);
  }
  return 0;
}
