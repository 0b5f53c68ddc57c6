// The six IPsec associations of an agreement (TS 33.203): built from the
// terminal's offer and the network's answer, keyed with the AKA run's IK,
// and installed through the security provider as one entry.
#include <string.h>

#include <array>

#include "qor_memory.h"
#include "qor_reg_provider_private.h"

namespace {

// Turns a completed agreement into six IPsec associations and puts them in force. A fixed table
// says which ports and SPI each association takes from the offer or from the server parameters.
// One pair of association and policy is built per row, and the pairs are collected in one provider
// entry. The entry is installed first and only then handed to the agreement record, where it
// replaces the old entry and the list of items that point to its pairs. Until that hand-over the
// installing function owns the entry and destroys it on failure.
constexpr T_Qor_UInt16 kRegFunction = 113;
constexpr T_Qor_UInt32 kLifetime = 100;
constexpr T_Qor_UInt8 kUdp = 17;  // any selector value but 0 and 1 is UDP
constexpr T_Qor_UInt8 kTcp = 1;

// The numbers matter: BuildPair stores them unchanged as the direction of the association.
enum Direction : T_Qor_UInt32 { kInbound = 0, kOutbound = 1 };
// Names one end of the agreement: the client or server side of our offer or of the network's
// answer. The same name selects a port or an SPI, depending on how ValueOf is asked.
enum Port { kOfferC, kOfferS, kServerC, kServerS };

// In each row the SPI belongs to the destination end, because the receiver of a packet chooses the
// SPI. The six rows therefore need only four SPIs: the two server-side ones serve once for UDP and
// once for TCP.
struct AssociationRow {
  Direction direction;
  Port sourcePort, destPort, spi;
  T_Qor_UInt8 ucSelector;
};

// Inbound rows protect what the P-CSCF sends to our ports with our SPIs,
// outbound rows what we send to its ports with its SPIs. SIP runs over UDP
// and TCP, so the client/server pair of each side is protected for both.
constexpr std::array<AssociationRow, 6> kRows = {{
    {kInbound, kServerC, kOfferS, kOfferS, kUdp},
    {kOutbound, kOfferC, kServerS, kServerS, kUdp},
    {kInbound, kServerC, kOfferS, kOfferS, kTcp},
    {kInbound, kServerS, kOfferC, kOfferC, kTcp},
    {kOutbound, kOfferC, kServerS, kServerS, kTcp},
    {kOutbound, kOfferS, kServerC, kServerC, kTcp},
}};

// For the first table row, kServerC without bSpi gives the network's client port as the source,
// and kOfferS with bSpi gives our server SPI.
T_Qor_UInt32 ValueOf(const T_Qor_SecAgreeRecord& agree, Port which, bool bSpi) {
  const QorSecParams& side = which == kOfferC || which == kOfferS ? agree.offer : agree.server;
  const bool client = which == kOfferC || which == kServerC;
  if (bSpi) return client ? side.uiSpiC : side.uiSpiS;
  return client ? side.usPortC : side.usPortS;
}

// Gives the association its own copy of an algorithm name, so that it does not depend on the
// agreement's strings, which a later Security-Server value replaces.
T_Qor_Status CopyBytes(const std::string& text, T_Qor_UInt8** ppBytes) {
  const T_Qor_Status status = Qor_AllocT(text.size() + 1, ppBytes);
  if (Qor_IsSuccess(status)) memcpy(*ppBytes, text.data(), text.size());
  return status;
}

// Accepts a null pair and one without its association or policy, because BuildPair also calls it
// when an allocation has failed. The key is wiped before its memory is released.
void FreePair(T_Qor_SecurityPair** ppPair) {
  T_Qor_SecurityPair* pPair = *ppPair;
  if (pPair == nullptr) return;
  if (pPair->pAssociation != nullptr) {
    Qor_StringDestroy(&pPair->pAssociation->hDestAddress);
    Qor_Free(&pPair->pAssociation->pEncryptionName);
    Qor_Free(&pPair->pAssociation->pIntegrityName);
    explicit_bzero(pPair->pAssociation->aucKey, sizeof pPair->pAssociation->aucKey);
    Qor_Free(&pPair->pAssociation);
  }
  if (pPair->pPolicy != nullptr) {
    Qor_StringDestroy(&pPair->pPolicy->hLocalAddress);
    Qor_StringDestroy(&pPair->pPolicy->hRemoteAddress);
    Qor_Free(&pPair->pPolicy);
  }
  Qor_Free(ppPair);
}

struct Ends {
  T_Qor_HString hPeer, hLocal;
};

T_Qor_Status BuildPair(const T_Qor_SecAgreeRecord& agree, const AssociationRow& row,
                       const Ends& ends, T_Qor_SecurityPair** ppPair) {
  T_Qor_SecurityPair* pPair = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof *pPair, &pPair);
  if (Qor_IsSuccess(status)) status = Qor_AllocT(sizeof *pPair->pAssociation, &pPair->pAssociation);
  if (Qor_IsSuccess(status)) status = Qor_AllocT(sizeof *pPair->pPolicy, &pPair->pPolicy);
  if (Qor_IsFailure(status)) {
    FreePair(&pPair);
    return status;
  }
  const bool outbound = row.direction == kOutbound;
  // From and to follow the packet, not the device. The policy's local fields thus hold the sender:
  // for an inbound row they get the P-CSCF's address and port, and the remote fields get ours.
  const T_Qor_HString hFrom = outbound ? ends.hLocal : ends.hPeer;
  const T_Qor_HString hTo = outbound ? ends.hPeer : ends.hLocal;
  T_Qor_SecurityAssociation& sa = *pPair->pAssociation;
  sa.uiSpi = ValueOf(agree, row.spi, true);
  sa.uiLifetime = kLifetime;
  // The casts from signed codes hold because CheckAlgorithms has already refused a negative
  // integrity code and any cipher but the null one.
  sa.uiEncryption = static_cast<T_Qor_UInt32>(QorRegEncryptionCode(agree.server.ealg));
  const T_Qor_Int32 integrity = QorRegIntegrityCode(agree.server.alg);
  sa.uiIntegrity = static_cast<T_Qor_UInt32>(integrity);
  // TS 33.203: HMAC-SHA-1-96 takes IK followed by 32 zero bits as its key.
  sa.iKeyFill = integrity == e_Qor_IpsecIntegrity_HmacSha1 ? 0 : -1;
  // The size comes from the destination, so the context's IK must be at least as long as the
  // association's key field.
  memcpy(sa.aucKey, agree.pKeySource->aucIk, sizeof sa.aucKey);
  sa.uiDirection = row.direction;
  T_Qor_SecurityPolicy& sp = *pPair->pPolicy;
  sp.iLocalMask = -1;
  sp.iRemoteMask = -1;
  sp.ucProtocol = row.ucSelector;
  sp.usLocalPort = static_cast<T_Qor_UInt16>(ValueOf(agree, row.sourcePort, false));
  sp.usRemotePort = static_cast<T_Qor_UInt16>(ValueOf(agree, row.destPort, false));
  status = Qor_StringCreateCopy(hTo, &sa.hDestAddress);
  if (Qor_IsSuccess(status)) status = CopyBytes(agree.server.ealg, &sa.pEncryptionName);
  if (Qor_IsSuccess(status)) status = CopyBytes(agree.server.alg, &sa.pIntegrityName);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(hFrom, &sp.hLocalAddress);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateCopy(hTo, &sp.hRemoteAddress);
  if (Qor_IsFailure(status)) {
    FreePair(&pPair);
    return status;
  }
  *ppPair = pPair;
  return e_Qor_Status_Success;
}

// The security provider installs integrity protection with a null cipher;
// a cipher it cannot install would leave our side and the P-CSCF's
// disagreeing on every packet.
T_Qor_Status CheckAlgorithms(const T_Qor_SecAgreeRecord& agree) {
  if (QorRegIntegrityCode(agree.server.alg) < 0) return e_Qor_Status_NotSupported;
  if (QorRegEncryptionCode(agree.server.ealg) != e_Qor_IpsecEncryption_Null)
    return e_Qor_Status_NotSupported;
  return e_Qor_Status_Success;
}

T_Qor_Status FillEntry(const T_Qor_SecAgreeRecord& agree, const Ends& ends,
                       T_Qor_SecurityEntry* pEntry) {
  for (const AssociationRow& row : kRows) {
    T_Qor_SecurityPair* pPair = nullptr;
    T_Qor_Status status = BuildPair(agree, row, ends, &pPair);
    if (Qor_IsSuccess(status)) status = Qor_VectorAddItem(pEntry->hPairs, pPair);
    // A failed add leaves this pair outside the entry, so it is freed here; after a failed build
    // the pointer is null and nothing happens. Pairs added earlier stay in the entry, which
    // QorRegBuildAssociations destroys.
    if (Qor_IsFailure(status)) {
      FreePair(&pPair);
      return status;
    }
  }
  return e_Qor_Status_Success;
}

// The association items follow the installed entry's pairs, one each.
T_Qor_Status TakeEntry(T_Qor_SecAgree hSecAgree, T_Qor_SecurityEntry* pEntry) {
  // The new list is completed before the record is touched. A failed allocation leaves the old
  // items and entry as they were, and the new entry still belongs to the caller.
  T_Qor_Vector hItems = nullptr;
  T_Qor_Status status = Qor_VectorCreate(&hItems);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(pEntry->hPairs, &count);
  for (T_Qor_UInt32 i = 0; Qor_IsSuccess(status) && i < count; ++i) {
    T_Qor_VectorItem pair = nullptr;
    Qor_VectorGetItemAt(pEntry->hPairs, i, &pair);
    T_Qor_SecAgreeAssociation* pItem = nullptr;
    status = Qor_AllocT(sizeof *pItem, &pItem);
    if (Qor_IsFailure(status)) break;
    pItem->pPair = static_cast<T_Qor_SecurityPair*>(pair);
    status = Qor_VectorAddItem(hItems, pItem);
    if (Qor_IsFailure(status)) Qor_Free(&pItem);
  }
  if (Qor_IsFailure(status)) {
    T_Qor_VectorItem item = nullptr;
    // The list is null here when the vector itself could not be created.
    while (hItems != nullptr && Qor_IsSuccess(Qor_VectorGetLastItem(hItems, &item))) {
      Qor_VectorRemoveLast(hItems);
      // Frees the item alone; the pair it points to stays with the new entry.
      Qor_Free(&item);
    }
    Qor_VectorDestroy(&hItems);
    return status;
  }
  // Nothing below returns an error, so the record changes completely or not at all. The old items
  // go before the old entry because they point to its pairs.
  T_Qor_VectorItem item = nullptr;
  while (Qor_IsSuccess(Qor_VectorGetLastItem(hSecAgree->hAssociations, &item))) {
    Qor_VectorRemoveLast(hSecAgree->hAssociations);
    Qor_Free(&item);
  }
  Qor_VectorDestroy(&hSecAgree->hAssociations);
  hSecAgree->hAssociations = hItems;
  Qor_SecurityProviderDestroyEntry(&hSecAgree->pEntry);
  hSecAgree->pEntry = pEntry;
  return e_Qor_Status_Success;
}

}  // namespace

// Works from a const record and gives the result back as an entry the caller owns, to be handed on
// or destroyed. The key source must be set beforehand, since the key is read through it without a
// test.
T_Qor_Status QorRegBuildAssociations(const T_Qor_SecAgreeRecord& agree, T_Qor_HString hPeer,
                                     T_Qor_HString hLocal, T_Qor_SecurityEntry** ppEntry) {
  *ppEntry = nullptr;
  // Comes first so that an agreement with unsupported algorithms is refused before anything is
  // allocated.
  T_Qor_Status status = CheckAlgorithms(agree);
  T_Qor_SecurityEntry* pEntry = nullptr;
  // The provider entry keeps no key texts: the integrity key travels in each
  // association, and no cipher key is installed.
  if (Qor_IsSuccess(status)) status = Qor_SecurityProviderCreateEntry(nullptr, nullptr, &pEntry);
  if (Qor_IsSuccess(status)) status = FillEntry(agree, Ends{hPeer, hLocal}, pEntry);
  if (Qor_IsFailure(status)) {
    Qor_SecurityProviderDestroyEntry(&pEntry);
    return status;
  }
  *ppEntry = pEntry;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderInstallAssociations(T_Qor_SecAgree hSecAgree, void* hSipAdapter) {
  if (hSecAgree == nullptr) return e_Qor_Status_Success;
  // The server flag comes from reading a Security-Server value and the key source from a
  // successful AKA run. Without them there would be no network SPIs and ports, or no IK, to build
  // from.
  if (!hSecAgree->bServer || hSecAgree->pKeySource == nullptr)
    return QOR_REG_FAIL(e_Qor_Status_IllegalState);
  T_Qor_RegSecurityPeer peer{};
  Qor_RegProviderGetSecurityPeer(&peer);
  if (peer.pfnGetSecurityAddresses == nullptr) return QOR_REG_FAIL(e_Qor_Status_NullPointer);
  T_Qor_HString hPeer = nullptr, hLocal = nullptr;
  T_Qor_Status status = peer.pfnGetSecurityAddresses(hSipAdapter, &hPeer, &hLocal);
  T_Qor_SecurityEntry* pEntry = nullptr;
  if (Qor_IsSuccess(status)) status = QorRegBuildAssociations(*hSecAgree, hPeer, hLocal, &pEntry);
  // Each association and policy has its own copies of the addresses, so these can go now, whether
  // the build succeeded or not.
  Qor_StringDestroy(&hPeer);
  Qor_StringDestroy(&hLocal);
  // Installed before the record takes the entry. If the provider refuses it, the record keeps its
  // former entry and items.
  if (Qor_IsSuccess(status)) status = Qor_SecurityProviderReinstall(pEntry, nullptr);
  if (Qor_IsSuccess(status)) status = TakeEntry(hSecAgree, pEntry);
  // The entry is still owned here, because TakeEntry takes it over only when it succeeds. It is
  // null when the addresses or the build already failed.
  if (Qor_IsFailure(status)) {
    Qor_SecurityProviderDestroyEntry(&pEntry);
    return QOR_REG_FAIL(status);
  }
  return e_Qor_Status_Success;
}
