// IMS AKA on the subscriber key and operator value of the parameter file.
// The network is authenticated by MAC-A; a challenge that carries an SQN the
// provider has already seen (a replayed or out-of-date vector) is answered
// with AUTS so that the network resynchronises, as a USIM does. The
// highest accepted SQN is kept for the provider's lifetime.
#include "qor_memory.h"
#include "qor_milenage.h"
#include "qor_sim_internal.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Sim;
constexpr T_Qor_UInt16 kFn = e_Qor_SimFn_Authenticate;
constexpr size_t kSqnSize = 6;
constexpr size_t kAmfSize = 2;
constexpr size_t kMacSize = 8;
constexpr size_t kResSize = 8;
// A fresh SQN lies above the highest accepted one by at most this much, so
// that a vector from far ahead cannot push the counter towards wrap-around.
constexpr T_Qor_UInt64 kSqnWindow = T_Qor_UInt64{1} << 28;
// Resynchronisation codes are computed over an AMF of zeros.
constexpr T_Qor_UInt8 kResyncAmf[kAmfSize] = {0, 0};

// Every value derived from K for one challenge; wiped when it goes.
struct AkaVectors {
  T_Qor_UInt8 key[QOR_AKA_KEY_SIZE];
  T_Qor_UInt8 op[QOR_AKA_KEY_SIZE];
  T_Qor_UInt8 res[kResSize];
  T_Qor_UInt8 ck[QOR_AKA_KEY_SIZE];
  T_Qor_UInt8 ik[QOR_AKA_KEY_SIZE];
  T_Qor_UInt8 ak[kSqnSize];
  T_Qor_UInt8 sqn[kSqnSize];
  T_Qor_UInt8 xmac[kMacSize];
  ~AkaVectors() { Qor_SecureWipe(this, sizeof *this); }
};

T_Qor_UInt64 SqnValue(const T_Qor_UInt8 sqn[kSqnSize]) {
  T_Qor_UInt64 value = 0;
  for (size_t i = 0; i < kSqnSize; ++i) value = (value << 8) | sqn[i];
  return value;
}

void SqnBytes(T_Qor_UInt64 value, T_Qor_UInt8 sqn[kSqnSize]) {
  for (size_t i = kSqnSize; i-- > 0; value >>= 8) sqn[i] = static_cast<T_Qor_UInt8>(value);
}

bool IsFresh(T_Qor_UInt64 sqn, T_Qor_UInt64 highest) {
  return sqn > highest && sqn - highest <= kSqnWindow;
}

// Accepts the SQN when it is fresh and raises the highest accepted SQN to
// it; otherwise leaves the highest one in *pHighest for the AUTS.
bool AcceptSqn(std::atomic<T_Qor_UInt64>* pHighest, T_Qor_UInt64 sqn, T_Qor_UInt64* pSeen) {
  T_Qor_UInt64 highest = pHighest->load();
  do {
    if (!IsFresh(sqn, highest)) {
      *pSeen = highest;
      return false;
    }
  } while (!pHighest->compare_exchange_weak(highest, sqn));
  return true;
}

bool MacMatches(const T_Qor_UInt8 expected[kMacSize], const T_Qor_UInt8 received[kMacSize]) {
  T_Qor_UInt8 difference = 0;
  for (size_t i = 0; i < kMacSize; ++i) difference |= expected[i] ^ received[i];
  return difference == 0;
}

void FillKeys(const AkaVectors& v, T_Qor_AkaResult* pResult) {
  pResult->uiStatus = e_Qor_Aka_Success;
  pResult->ucResLength = kResSize;
  Qor_MemCopy(pResult->aucRes, v.res, kResSize);
  pResult->ucCkLength = QOR_AKA_KEY_SIZE;
  Qor_MemCopy(pResult->aucCk, v.ck, QOR_AKA_KEY_SIZE);
  pResult->ucIkLength = QOR_AKA_KEY_SIZE;
  Qor_MemCopy(pResult->aucIk, v.ik, QOR_AKA_KEY_SIZE);
}

// AUTS = (SQNms xor AK*) || MAC-S, with AK* = f5*(K, RAND) and
// MAC-S = f1*(K, RAND, SQNms, AMF of zeros).
void FillAuts(const AkaVectors& v, const T_Qor_UInt8 rand[QOR_AKA_RAND_SIZE], T_Qor_UInt64 highest,
              T_Qor_AkaResult* pResult) {
  T_Qor_UInt8 sqnMs[kSqnSize];
  T_Qor_UInt8 akStar[kSqnSize];
  SqnBytes(highest, sqnMs);
  Qor_MilenageF5Star(v.key, rand, v.op, akStar);
  Qor_MilenageF1Star(v.key, rand, sqnMs, kResyncAmf, v.op, pResult->aucAuts + kSqnSize);
  for (size_t i = 0; i < kSqnSize; ++i) pResult->aucAuts[i] = sqnMs[i] ^ akStar[i];
  pResult->ucAutsLength = QOR_AKA_AUTS_SIZE;
  pResult->uiStatus = e_Qor_Aka_SyncFailure;
  Qor_SecureWipe(akStar, sizeof akStar);
}

T_Qor_Status LoadSecrets(const T_Qor_SimParams& params, AkaVectors* pVectors) {
  for (const T_Qor_SimSecret& secret : params.aSecrets)
    if (Qor_IsFailure(secret.status)) return secret.status;
  Qor_MemCopy(pVectors->key, params.aSecrets[e_Qor_SimSecret_Key].aucValue, QOR_AKA_KEY_SIZE);
  Qor_MemCopy(pVectors->op, params.aSecrets[e_Qor_SimSecret_Op].aucValue, QOR_AKA_KEY_SIZE);
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_SimProviderAuthenticate(T_Qor_SimProvider hProvider,
                                         const T_Qor_AkaChallenge* pChallenge,
                                         T_Qor_AkaResult* pResult) {
  if (hProvider == nullptr || pChallenge == nullptr || pResult == nullptr) {
    return QOR_CATCH(kModule, kFn, e_Qor_Status_InvalidHandle);
  }
  *pResult = T_Qor_AkaResult{};
  if (pChallenge->ucRandLength != QOR_AKA_RAND_SIZE ||
      pChallenge->ucAutnLength != QOR_AKA_AUTN_SIZE) {
    return QOR_FAIL(kModule, kFn, e_Qor_Status_IllegalArgument);
  }
  AkaVectors v;
  const T_Qor_Status status = LoadSecrets(hProvider->params, &v);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, kFn, status);

  const T_Qor_UInt8* pRand = pChallenge->aucRand;
  const T_Qor_UInt8* pAutn = pChallenge->aucAutn;
  const T_Qor_UInt8* pAmf = pAutn + kSqnSize;
  const T_Qor_UInt8* pMac = pAmf + kAmfSize;
  Qor_MilenageF2345(v.key, pRand, v.op, v.res, v.ck, v.ik, v.ak);
  for (size_t i = 0; i < kSqnSize; ++i) v.sqn[i] = pAutn[i] ^ v.ak[i];
  Qor_MilenageF1(v.key, pRand, v.sqn, pAmf, v.op, v.xmac);
  if (!MacMatches(v.xmac, pMac)) {
    pResult->uiStatus = e_Qor_Aka_MacFailure;
    return e_Qor_Status_Success;
  }
  T_Qor_UInt64 highest = 0;
  if (AcceptSqn(&hProvider->highestSqn, SqnValue(v.sqn), &highest)) {
    FillKeys(v, pResult);
  } else {
    FillAuts(v, pRand, highest, pResult);
  }
  return e_Qor_Status_Success;
}
