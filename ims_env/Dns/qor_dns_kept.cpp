// Answers kept for their time to live (RFC 1035 section 7.4), and the word
// that a name or record does not exist for its SOA's (RFC 2308): locating
// the registrar for every REGISTER asks the network once while its records
// hold. Kept per server list, and forgotten when told (a link that comes
// back may be another network behind the same server address). Bounded: at
// most kMaxKept outcomes (the one due first makes room), and no TTL kept
// longer than resolvers keep them, so that a wrong record does not stick
// for weeks.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "qor_datetime.h"
#include "qor_dns_private.h"
#include "qor_mutex.h"

namespace {

constexpr size_t kMaxKept = 64;
constexpr T_Qor_UInt32 kLongestSeconds = 86400;
constexpr T_Qor_UInt32 kLongestNegativeSeconds = 10800;

struct Kept {
  std::string key;
  T_Qor_Status status;
  std::vector<T_Qor_UInt8> message;  // an answer's; empty for a negative one
  T_Qor_UInt64 dueMs;
};

Qor_StaticMutex g_keptLock;
std::vector<Kept> g_kept;

T_Qor_UInt64 NowMs() {
  T_Qor_UInt64 now = 0;
  Qor_DatetimeGetMonotonicMilliseconds(&now);
  return now;
}

}  // namespace

std::string Qor_DnsQuestionKey(const std::string& servers, const char* pName, T_Qor_UInt16 type,
                               T_Qor_UInt16 dnsClass) {
  std::string key = servers + '\n';
  for (const char* p = pName; *p != '\0'; ++p)
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return key + '\n' + std::to_string(type) + '/' + std::to_string(dnsClass);
}

bool Qor_DnsFindKept(const std::string& key, T_Qor_UInt8* pAnswer, T_Qor_UInt16 capacity,
                     T_Qor_UInt16* puiLength, T_Qor_Status* pStatus) {
  Qor_MutexGuard guard(g_keptLock.Get());
  if (Qor_IsFailure(guard.Status())) return false;
  const T_Qor_UInt64 now = NowMs();
  const auto found = std::find_if(g_kept.begin(), g_kept.end(), [&](const Kept& kept) {
    return kept.dueMs > now && kept.key == key;
  });
  if (found == g_kept.end()) return false;
  *pStatus = found->status;
  if (found->status != e_Qor_Status_Success) return true;
  if (found->message.size() > capacity) {
    *pStatus = e_Qor_Status_InsufficientBuffer;
    return true;
  }
  std::memcpy(pAnswer, found->message.data(), found->message.size());
  *puiLength = static_cast<T_Qor_UInt16>(found->message.size());
  return true;
}

void Qor_DnsKeep(const std::string& key, T_Qor_Status status, const T_Qor_UInt8* pMessage,
                 T_Qor_UInt32 length) {
  const bool answer = status == e_Qor_Status_Success;
  if ((!answer && status != e_Qor_Status_NotFound) || pMessage == nullptr || length > 0xFFFF)
    return;
  const T_Qor_UInt32 seconds = std::min(Qor_DnsAnswerTtl(pMessage, length),
                                        answer ? kLongestSeconds : kLongestNegativeSeconds);
  if (seconds == 0) return;
  Kept kept{key, status, {}, NowMs() + static_cast<T_Qor_UInt64>(seconds) * 1000};
  if (answer) kept.message.assign(pMessage, pMessage + length);
  Qor_MutexGuard guard(g_keptLock.Get());
  if (Qor_IsFailure(guard.Status())) return;
  const T_Qor_UInt64 now = NowMs();
  g_kept.erase(std::remove_if(g_kept.begin(), g_kept.end(),
                              [&](const Kept& old) { return old.dueMs <= now || old.key == key; }),
               g_kept.end());
  if (g_kept.size() >= kMaxKept)
    g_kept.erase(std::min_element(g_kept.begin(), g_kept.end(),
                                  [](const Kept& a, const Kept& b) { return a.dueMs < b.dueMs; }));
  g_kept.push_back(std::move(kept));
}

void Qor_DnsForgetAnswers() {
  Qor_MutexGuard guard(g_keptLock.Get());
  if (Qor_IsSuccess(guard.Status())) g_kept.clear();
}
