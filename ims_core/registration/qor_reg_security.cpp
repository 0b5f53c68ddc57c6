// The security agreement: the terminal's offer, the network's parameters
// and the AKA run that gives the keys of the associations.
#include <string.h>

#include "qor_base64.h"
#include "qor_memory.h"
#include "qor_random.h"
#include "qor_reg_provider_private.h"
#include "qor_sim_provider.h"

namespace {

// Runs the terminal's half of the IMS AKA security agreement. A REGISTER takes its offer (two
// random SPIs, two protected ports, the configured algorithms) from the agreement record. The
// challenge that comes back is run on the SIM, the network's Security-Server value is read into
// the same record, and the associations are installed from both halves and the new IK. The
// provider's security context owns the keys and the record, and the record points back to the
// context as its key source. The order is fixed, because installing needs both the server
// parameters and the key source. Without a record the agreement steps succeed and do nothing.
constexpr T_Qor_UInt16 kRegFunction = 112;

// Holds the one set of adapter callbacks for the process. It starts with null slots, so users test
// a slot before they call through it.
T_Qor_RegSecurityPeer& Peer() {
  static T_Qor_RegSecurityPeer peer{};
  return peer;
}

// SPIs below 256 are reserved (RFC 4303); ours must also differ from every
// SPI the agreement has installed, or the kernel would mix the two.
bool SpiInUse(T_Qor_SecAgree hSecAgree, T_Qor_UInt32 spi) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hSecAgree->hAssociations, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hSecAgree->hAssociations, i, &item);
    const auto* pItem = static_cast<const T_Qor_SecAgreeAssociation*>(item);
    // The installed pairs cover both directions, so the network's SPIs are compared here as well
    // as our own.
    if (pItem->pPair->pAssociation->uiSpi == spi) return true;
  }
  return false;
}

// Draws random 32-bit values until one passes all the tests, so the loop ends only with a usable
// SPI or a failure of the random source. The other SPI of the same offer is passed in because it
// is not installed yet and SpiInUse cannot see it.
T_Qor_Status DrawSpi(T_Qor_SecAgree hSecAgree, T_Qor_UInt32 other, T_Qor_UInt32* pSpi) {
  for (;;) {
    T_Qor_UInt32 spi = 0;
    const T_Qor_Status status = Qor_RandomFill(&spi, sizeof spi);
    if (Qor_IsFailure(status)) return status;
    // A draw of 200 is thrown away as reserved; 256 is the lowest value accepted.
    if (spi >= 256 && spi != other && !SpiInUse(hSecAgree, spi)) {
      *pSpi = spi;
      return e_Qor_Status_Success;
    }
  }
}

// Lower-cases the configured name before copying it, so the offer has the same spelling however
// the configuration writes it: HMAC-SHA-1-96 becomes hmac-sha-1-96. The handle is destroyed here
// and the caller keeps only the std::string.
T_Qor_Status ReadLowerConfig(T_Qor_UInt32 eParam, std::string* pText) {
  T_Qor_HString hValue = nullptr;
  const T_Qor_Status status = QorRegReadConfig(eParam, &hValue);
  if (Qor_IsFailure(status)) return status;
  Qor_StringToLower(hValue);
  *pText = QorRegText(hValue);
  Qor_StringDestroy(&hValue);
  return e_Qor_Status_Success;
}

// The protected ports must be two ports of their own: a port shared with
// each other or with the plain SIP port would put unprotected and protected
// traffic on one socket.
T_Qor_Status ReadProtectedPorts(void* hSipAdapter, QorSecParams* pOffer) {
  if (Peer().pfnGetProtectedPorts == nullptr) return e_Qor_Status_NullPointer;
  T_Qor_Status status =
      Peer().pfnGetProtectedPorts(hSipAdapter, &pOffer->usPortC, &pOffer->usPortS);
  if (Qor_IsFailure(status)) return status;
  T_Qor_HString hSipPort = nullptr;
  T_Qor_UInt32 sipPort = 0;
  status = QorRegReadConfig(e_Qor_Configuration_SipPort, &hSipPort);
  if (Qor_IsSuccess(status)) status = Qor_StringConvertStringToUnsigned(hSipPort, &sipPort);
  // Destroyed before the status is tested, so that a port text that does not convert is freed too.
  Qor_StringDestroy(&hSipPort);
  if (Qor_IsFailure(status)) return status;
  // With a plain SIP port of 5060, the pair 5062 and 5063 passes, while 5062 twice, 5060 with
  // 5063, or 0 with 5063 is refused.
  if (pOffer->usPortC == 0 || pOffer->usPortS == 0 || pOffer->usPortC == pOffer->usPortS ||
      pOffer->usPortC == sipPort || pOffer->usPortS == sipPort)
    return e_Qor_Status_InvalidParameter;
  return e_Qor_Status_Success;
}

// Collects the offer in a local and moves it into the record only once its header text exists. A
// failure at any step therefore leaves the previous offer and its Security-Client text in force
// together.
T_Qor_Status BuildOffer(T_Qor_SecAgree hSecAgree, void* hSipAdapter) {
  QorSecParams offer;
  T_Qor_Status status = ReadLowerConfig(e_Qor_Configuration_IpSecIntegrityAlgorithm, &offer.alg);
  if (Qor_IsSuccess(status))
    status = ReadLowerConfig(e_Qor_Configuration_IpSecEncryptionAlgorithm, &offer.ealg);
  // The 0 means there is no other SPI yet; it excludes nothing, since values below 256 are refused
  // anyway. The second draw is given the first result because the two SPIs of one offer must
  // differ.
  if (Qor_IsSuccess(status)) status = DrawSpi(hSecAgree, 0, &offer.uiSpiS);
  if (Qor_IsSuccess(status)) status = DrawSpi(hSecAgree, offer.uiSpiS, &offer.uiSpiC);
  if (Qor_IsSuccess(status)) status = ReadProtectedPorts(hSipAdapter, &offer);
  T_Qor_HString hValue = nullptr;
  if (Qor_IsSuccess(status)) status = QorRegMakeText(QorRegWriteSecurityParams(offer), &hValue);
  if (Qor_IsFailure(status)) return QOR_REG_FAIL(status);
  hSecAgree->offer = std::move(offer);
  // Handles given out earlier for the Security-Client text point to this string, so they are valid
  // only until the next offer is built.
  Qor_StringDestroy(&hSecAgree->hSecurityClient);
  hSecAgree->hSecurityClient = hValue;
  return e_Qor_Status_Success;
}

// Gives null both without a security context and with a context that has no record. Callers hold
// the provider's mutex, since the context is read through the provider.
T_Qor_SecAgree AgreementOf(T_Qor_RegProvider hRegProvider) {
  return hRegProvider->pSecurityContext == nullptr ? nullptr
                                                   : hRegProvider->pSecurityContext->pSecAgree;
}

}  // namespace

void Qor_RegProviderSetSecurityPeer(const T_Qor_RegSecurityPeer* pPeer) {
  Peer() = pPeer == nullptr ? T_Qor_RegSecurityPeer{} : *pPeer;
}

T_Qor_Status Qor_RegProviderCreateSecContext(T_Qor_RegSecContext** ppContext) {
  if (ppContext == nullptr) return QOR_REG_FAIL(e_Qor_Status_NullPointer);
  *ppContext = new T_Qor_RegSecContext{};
  return e_Qor_Status_Success;
}

// The record is handed out only with its association list created, because the other functions use
// that list without testing it for null.
T_Qor_Status Qor_RegProviderCreateSecAgree(T_Qor_SecAgree* phSecAgree) {
  if (phSecAgree == nullptr) return QOR_REG_FAIL(e_Qor_Status_NullPointer);
  auto* pRecord = new T_Qor_SecAgreeRecord{};
  const T_Qor_Status status = Qor_VectorCreate(&pRecord->hAssociations);
  if (Qor_IsFailure(status)) {
    delete pRecord;
    return QOR_REG_FAIL(status);
  }
  *phSecAgree = pRecord;
  return e_Qor_Status_Success;
}

void Qor_RegProviderFreeSecAgree(T_Qor_SecAgree* phSecAgree) {
  if (phSecAgree == nullptr || *phSecAgree == nullptr) return;
  T_Qor_SecAgree hSecAgree = *phSecAgree;
  T_Qor_VectorItem item = nullptr;
  // Frees only the small items, one at a time from the end. The pairs they point to belong to the
  // entry, which is destroyed after the list.
  while (Qor_IsSuccess(Qor_VectorGetLastItem(hSecAgree->hAssociations, &item))) {
    Qor_VectorRemoveLast(hSecAgree->hAssociations);
    auto* pItem = static_cast<T_Qor_SecAgreeAssociation*>(item);
    Qor_Free(&pItem);
  }
  Qor_VectorDestroy(&hSecAgree->hAssociations);
  Qor_SecurityProviderDestroyEntry(&hSecAgree->pEntry);
  Qor_StringDestroy(&hSecAgree->hSecurityClient);
  Qor_StringDestroy(&hSecAgree->hSecurityVerify);
  delete hSecAgree;
  *phSecAgree = nullptr;
}

void Qor_RegProviderFreeSecContext(T_Qor_RegSecContext** ppContext) {
  if (ppContext == nullptr || *ppContext == nullptr) return;
  // The record goes first, because its key source points back to this context.
  Qor_RegProviderFreeSecAgree(&(*ppContext)->pSecAgree);
  // Wipes IK before the memory is released, so the key does not linger on the heap; a plain memset
  // just before a delete may be optimised away.
  explicit_bzero((*ppContext)->aucIk, sizeof(*ppContext)->aucIk);
  explicit_bzero((*ppContext)->aucCk, sizeof(*ppContext)->aucCk);
  delete *ppContext;
  *ppContext = nullptr;
}

T_Qor_Status Qor_RegProviderGetSecurityAgreement(T_Qor_RegProvider hRegProvider,
                                                 T_Qor_SecAgree* phSecAgree) {
  if (hRegProvider == nullptr || phSecAgree == nullptr)
    return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  // The lock covers only the lookup. The handle returned still belongs to the security context and
  // ends with it.
  Qor_MutexGuard guard(hRegProvider->hMutex);
  *phSecAgree = AgreementOf(hRegProvider);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderBuildSecurityClient(T_Qor_RegProvider hRegProvider, void* hSipAdapter,
                                                T_Qor_HString* phValue) {
  if (hRegProvider == nullptr || phValue == nullptr)
    return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(hRegProvider->hMutex);
  T_Qor_SecAgree hSecAgree = AgreementOf(hRegProvider);
  if (hSecAgree == nullptr) return e_Qor_Status_Success;
  // Stays 0 when no callback is installed, which leads to a new offer.
  T_Qor_Bool bInUse = 0;
  if (Peer().pfnCredentialsInUse != nullptr) {
    const T_Qor_Status status = Peer().pfnCredentialsInUse(hSipAdapter, &bInUse);
    if (Qor_IsFailure(status)) return QOR_REG_FAIL(status);
  }
  // While the REGISTER requests carry credentials, the offer in force is repeated unchanged,
  // because new SPIs would no longer match the installed associations. The use is counted on the
  // first association; with none installed the text is still returned.
  if (bInUse != 0 && hSecAgree->hSecurityClient != nullptr) {
    T_Qor_VectorItem item = nullptr;
    if (Qor_IsSuccess(Qor_VectorGetItemAt(hSecAgree->hAssociations, 0, &item)))
      ++static_cast<T_Qor_SecAgreeAssociation*>(item)->ucUseCount;
    *phValue = hSecAgree->hSecurityClient;
    return e_Qor_Status_Success;
  }
  // Reached when credentials are not in use or no offer exists yet. A failure leaves the caller's
  // value untouched.
  const T_Qor_Status status = BuildOffer(hSecAgree, hSipAdapter);
  if (Qor_IsFailure(status)) return status;
  *phValue = hSecAgree->hSecurityClient;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderParseSecurityServer(T_Qor_SecAgree hSecAgree, const char* pcValue) {
  // Without a record there is nothing to agree, so any header, or none, is accepted.
  if (hSecAgree == nullptr) return e_Qor_Status_Success;
  // A response without the header (the 200 of a next nonce) keeps what was agreed.
  if (pcValue == nullptr)
    return hSecAgree->bServer ? T_Qor_Status{e_Qor_Status_Success}
                              : QOR_REG_FAIL(e_Qor_Status_NotFound);
  const std::string value = pcValue;
  if (hSecAgree->bServer && hSecAgree->hSecurityVerify != nullptr &&
      value.rfind(QorRegText(hSecAgree->hSecurityVerify), 0) == 0)
    return e_Qor_Status_Success;
  // Parameters and header text are both made in locals and stored only when both succeed, so a
  // value that cannot be read leaves the earlier agreement as it was.
  QorSecParams server;
  T_Qor_Status status = QorRegReadSecurityParams(value, &server);
  T_Qor_HString hVerify = nullptr;
  if (Qor_IsSuccess(status)) status = QorRegMakeText(value, &hVerify);
  if (Qor_IsFailure(status)) return QOR_REG_FAIL(status);
  hSecAgree->server = std::move(server);
  hSecAgree->bServer = true;
  Qor_StringDestroy(&hSecAgree->hSecurityVerify);
  hSecAgree->hSecurityVerify = hVerify;
  return e_Qor_Status_Success;
}

// Splits the decoded nonce into RAND and AUTN and has the SIM authenticate them. Success has two
// forms: RES, with IK and CK saved in the context, or AUTS after a synchronisation failure, with
// the RES length still 0. Callers tell them apart by that length. A MAC failure is returned as an
// error.
T_Qor_Status Qor_RegProviderRunAka(T_Qor_RegSecContext* pContext, const char* pcNonce,
                                   T_Qor_RegAkaAnswer* pAnswer) {
  if (pContext == nullptr || pcNonce == nullptr || pAnswer == nullptr)
    return QOR_REG_FAIL(e_Qor_Status_NullPointer);
  *pAnswer = T_Qor_RegAkaAnswer{};
  T_Qor_UInt8* pBytes = nullptr;
  T_Qor_UInt32 length = 0;
  T_Qor_Status status =
      Qor_Base64Decode(pcNonce, static_cast<T_Qor_UInt32>(strlen(pcNonce)), &pBytes, &length);
  if (Qor_IsFailure(status)) return QOR_REG_FAIL(status);
  // Must come before the copies, which read RAND and AUTN from the front of the buffer. With 16
  // bytes each, 32 decoded bytes are enough and further bytes are ignored.
  if (length < QOR_AKA_RAND_SIZE + QOR_AKA_AUTN_SIZE) {
    Qor_Free(&pBytes);
    return QOR_REG_FAIL(e_Qor_Status_UnknownFailure);
  }
  T_Qor_AkaChallenge challenge{QOR_AKA_RAND_SIZE, {}, QOR_AKA_AUTN_SIZE, {}};
  memcpy(challenge.aucRand, pBytes, QOR_AKA_RAND_SIZE);
  memcpy(challenge.aucAutn, pBytes + QOR_AKA_RAND_SIZE, QOR_AKA_AUTN_SIZE);
  Qor_Free(&pBytes);
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_SimProvider hSim = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  status = Qor_ServiceManagerGetSim(hManager, &hSim);
  T_Qor_AkaResult result{};
  if (Qor_IsSuccess(status)) status = Qor_SimProviderAuthenticate(hSim, &challenge, &result);
  // The SIM call itself succeeded, so the MAC failure has to be turned into an error here;
  // otherwise it would fall into the AUTS branch below.
  if (Qor_IsSuccess(status) && result.uiStatus == e_Qor_Aka_MacFailure)
    status = e_Qor_Status_UnknownFailure;
  if (Qor_IsSuccess(status) && result.uiStatus == e_Qor_Aka_Success) {
    memcpy(pAnswer->aucRes, result.aucRes, result.ucResLength);
    pAnswer->uiResLength = result.ucResLength;
    memcpy(pContext->aucIk, result.aucIk, sizeof pContext->aucIk);
    memcpy(pContext->aucCk, result.aucCk, sizeof pContext->aucCk);
    pContext->bKeys = true;
    // The install reads IK through this pointer, so the keys of a later run reach the next install
    // without another copy in the record.
    if (pContext->pSecAgree != nullptr) pContext->pSecAgree->pKeySource = pContext;
  } else if (Qor_IsSuccess(status)) {
    char* pAuts = nullptr;
    T_Qor_UInt32 autsLength = 0;
    status = Qor_Base64Encode(result.aucAuts, result.ucAutsLength, &pAuts, &autsLength);
    // The 14 bytes of a 3GPP AUTS give 20 base64 characters. The strict comparison keeps room for
    // the terminating zero in the 32-byte field.
    if (Qor_IsSuccess(status) && autsLength < sizeof pAnswer->acAuts)
      memcpy(pAnswer->acAuts, pAuts, autsLength + 1);
    Qor_Free(&pAuts);
  }
  // Clears the stack copy of RES, IK and CK on success and failure alike.
  explicit_bzero(&result, sizeof result);
  return Qor_IsFailure(status) ? QOR_REG_FAIL(status) : T_Qor_Status{e_Qor_Status_Success};
}

// Holds the provider's mutex through the SIM run, the parsing and the install, so no other holder
// of the lock sees a half-changed record. The SIM run sets the key source and the parsing sets the
// server parameters, and the install refuses to work without both. With no agreement record the
// last two steps do nothing and the answer is plain AKA.
T_Qor_Status Qor_RegProviderSetupSecurityAgreement(T_Qor_RegProvider hRegProvider,
                                                   void* hSipAdapter,
                                                   const T_Qor_RegAkaChallenge* pChallenge,
                                                   T_Qor_RegAkaAnswer* pAnswer) {
  if (hRegProvider == nullptr || pChallenge == nullptr || pAnswer == nullptr)
    return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(hRegProvider->hMutex);
  T_Qor_RegSecContext* pContext = hRegProvider->pSecurityContext;
  if (pContext == nullptr) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  T_Qor_Status status = Qor_RegProviderRunAka(pContext, pChallenge->pcNonce, pAnswer);
  // A synchronisation failure carries no keys: the REGISTER with the AUTS
  // gets a fresh challenge, and the agreement is made on that one.
  if (Qor_IsFailure(status) || pAnswer->uiResLength == 0) return status;
  status = Qor_RegProviderParseSecurityServer(pContext->pSecAgree, pChallenge->pcSecurityServer);
  if (Qor_IsSuccess(status))
    status = Qor_RegProviderInstallAssociations(pContext->pSecAgree, hSipAdapter);
  if (Qor_IsFailure(status)) {
    // Takes RES back when the associations could not be set up, so the caller has no answer to
    // send without them.
    explicit_bzero(pAnswer, sizeof *pAnswer);
    return QOR_REG_FAIL(status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderRefreshSecurityAgreement(T_Qor_RegProvider hRegProvider,
                                                     void* hSipAdapter,
                                                     const T_Qor_RegAkaChallenge* pChallenge,
                                                     T_Qor_RegAkaAnswer* pAnswer) {
  // The first setup and a refresh take the same path. A response without Security-Server keeps the
  // parameters already read, so the associations are rebuilt from them with the IK of the new run.
  return Qor_RegProviderSetupSecurityAgreement(hRegProvider, hSipAdapter, pChallenge, pAnswer);
}

T_Qor_Status Qor_RegProviderClearSecurityServer(T_Qor_SecAgree hSecAgree) {
  if (hSecAgree == nullptr) return e_Qor_Status_Success;
  // From here until new parameters are read, an install is refused and a response without
  // Security-Server fails. The offer and the associations already installed stay.
  hSecAgree->bServer = false;
  hSecAgree->server = QorSecParams{};
  Qor_StringDestroy(&hSecAgree->hSecurityVerify);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderGetSecurityTexts(T_Qor_SecAgree hSecAgree, T_Qor_HString* phClient,
                                             T_Qor_HString* phVerify) {
  if (phClient == nullptr || phVerify == nullptr) return QOR_REG_FAIL(e_Qor_Status_NullPointer);
  *phClient = hSecAgree == nullptr ? nullptr : hSecAgree->hSecurityClient;
  *phVerify = hSecAgree == nullptr ? nullptr : hSecAgree->hSecurityVerify;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderGetProtectedServerPort(T_Qor_SecAgree hSecAgree,
                                                   T_Qor_UInt16* pusPort) {
  if (pusPort == nullptr) return QOR_REG_FAIL(e_Qor_Status_NullPointer);
  *pusPort = hSecAgree == nullptr ? 0 : hSecAgree->offer.usPortS;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderGetProtectedClientPort(T_Qor_SecAgree hSecAgree,
                                                   T_Qor_UInt16* pusPort) {
  if (pusPort == nullptr) return QOR_REG_FAIL(e_Qor_Status_NullPointer);
  *pusPort = hSecAgree == nullptr ? 0 : hSecAgree->offer.usPortC;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderIncrementSaUseCount(T_Qor_Bool bEnabled, T_Qor_SecAgree hSecAgree) {
  // Tested before the enabled flag, so a missing record succeeds even when the agreement is
  // disabled.
  if (hSecAgree == nullptr) return e_Qor_Status_Success;
  if (bEnabled == 0) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  T_Qor_VectorItem item = nullptr;
  if (Qor_IsFailure(Qor_VectorGetItemAt(hSecAgree->hAssociations, 0, &item)))
    return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  // The first association stands for the whole agreement; BuildSecurityClient counts on the same
  // item.
  ++static_cast<T_Qor_SecAgreeAssociation*>(item)->ucUseCount;
  return hSecAgree->hSecurityClient != nullptr || hSecAgree->hSecurityVerify != nullptr
             ? T_Qor_Status{e_Qor_Status_Success}
             : QOR_REG_FAIL(e_Qor_Status_UnknownFailure);
}

// Hands out a copy of the callbacks; the destination must not be null.
void Qor_RegProviderGetSecurityPeer(T_Qor_RegSecurityPeer* pPeer) { *pPeer = Peer(); }
