// The forwarding settings of the identities: per identity and line, where
// its incoming voice calls go instead (always, on busy, on no reply, or all
// diverted). The table holds its own references to the targets; a session
// takes copies of its own.
#include <string>
#include <vector>

#include "qor_contact.h"
#include "qor_line.h"
#include "qor_ms_readers_private.h"
#include "qor_msmanager_private.h"
#include "qor_service_manager.h"

struct T_Qor_MSForwardingTable {
  struct Entry {
    std::string identity;  // the identity's URI
    T_Qor_UInt8 ucLine;
    T_Qor_MSForwarding block;
  };
  std::vector<Entry> entries;
};

namespace qor_msmanager {
namespace {

T_Qor_ContactProvider Contacts() {
  T_Qor_ServiceManager hServiceManager = nullptr;
  T_Qor_ContactProvider hProvider = nullptr;
  if (Qor_IsSuccess(Qor_ServiceManagerGetHandle(&hServiceManager))) {
    Qor_ServiceManagerGetContactProvider(hServiceManager, &hProvider);
  }
  return hProvider;
}

// The identity a setting belongs to: the contact's URI must be one of the
// line's identities; an IMS line keys it by the network's default identity
// for it, so a call to any alias of that identity finds the same settings.
// 22 when the identity is on another line or has no default.
T_Qor_Status IdentityOf(T_Qor_ContactProvider hProvider, T_Qor_Contact hIdentity,
                        T_Qor_UInt8 ucLine, std::string* pText) {
  T_Qor_ServiceManager hServiceManager = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hServiceManager);
  Qor_MSOwnedText uri;
  if (Qor_IsSuccess(status)) status = Qor_ContactProviderGetContactUri(hProvider, hIdentity, &uri.h);
  if (Qor_IsFailure(status)) return status;
  T_Qor_UInt8 ucFound = 255;
  T_Qor_Int32 iIetf = 0;
  if (Qor_IsFailure(Qor_ServiceManagerFindLineByPuid(hServiceManager, &ucFound, uri.h)) ||
      ucFound != ucLine ||
      Qor_IsFailure(Qor_ServiceManagerGetLineIsIetf(hServiceManager, ucLine, &iIetf))) {
    return e_Qor_Status_IllegalArgument;
  }
  Qor_MSOwnedText identity;
  if (iIetf == 0 &&
      Qor_IsFailure(Qor_ServiceManagerGetDefaultPUID(hServiceManager, uri.h, &identity.h))) {
    return e_Qor_Status_IllegalArgument;
  }
  *pText = Qor_MSUtf8Of(iIetf != 0 ? uri.h : identity.h);
  return pText->empty() ? T_Qor_Status{e_Qor_Status_IllegalArgument} : status;
}

// The four targets of a block in the order they are handed out, each with
// its flag.
struct Target {
  T_Qor_UInt8 ucFlag;
  T_Qor_Contact T_Qor_MSForwarding::*pContact;
};
constexpr Target kTargets[] = {
    {e_Qor_MSForwardBusy, &T_Qor_MSForwarding::m_hBusyContact},
    {e_Qor_MSForwardDivertAll, &T_Qor_MSForwarding::m_hDivertContact},
    {e_Qor_MSForwardNoReply, &T_Qor_MSForwarding::m_hNoReplyContact},
    {e_Qor_MSForwardAlways, &T_Qor_MSForwarding::m_hAlwaysContact},
};

void Release(T_Qor_ContactProvider hProvider, T_Qor_MSForwarding* pBlock) {
  for (const Target& t : kTargets) {
    if (pBlock->*t.pContact != nullptr) Qor_ContactProviderReleaseContact(hProvider, &(pBlock->*t.pContact));
  }
  *pBlock = T_Qor_MSForwarding{};
}

// The targets of the flags set, duplicated; divert-all may have none. A
// target that cannot be copied leaves its flag unset and fails the copy
// after the others.
T_Qor_Status Copy(T_Qor_ContactProvider hProvider, const T_Qor_MSForwarding& from,
                  T_Qor_MSForwarding* pTo) {
  T_Qor_Status result = e_Qor_Status_Success;
  for (const Target& t : kTargets) {
    if ((from.m_ucFlags & t.ucFlag) == 0) continue;
    const T_Qor_Contact hFrom = from.*t.pContact;
    if (hFrom == nullptr) {
      if (t.ucFlag == e_Qor_MSForwardDivertAll) pTo->m_ucFlags |= t.ucFlag;
      else result = e_Qor_Status_IllegalArgument;
      continue;
    }
    const T_Qor_Status status =
        Qor_ContactProviderDuplicateContact(hProvider, hFrom, &(pTo->*t.pContact));
    if (Qor_IsSuccess(status)) {
      pTo->m_ucFlags |= t.ucFlag;
    } else {
      result = status;
    }
  }
  if ((pTo->m_ucFlags & e_Qor_MSForwardNoReply) != 0) pTo->m_ucNoReplySeconds = from.m_ucNoReplySeconds;
  return result;
}

// A stored block handed to a call: only targets a call can be sent to (a SIP
// URI or a telephone number) are copied, each with its flag; a divert-all
// without a target travels as it is. A busy, no-reply or always target that
// is not copied answers 11 once the rest are.
T_Qor_Status HandOut(T_Qor_ContactProvider hProvider, const T_Qor_MSForwarding& from,
                     T_Qor_MSForwarding* pTo) {
  T_Qor_Status result = e_Qor_Status_Success;
  for (const Target& t : kTargets) {
    const T_Qor_Contact hFrom = from.*t.pContact;
    if (hFrom == nullptr) {
      if (t.ucFlag == e_Qor_MSForwardDivertAll) pTo->m_ucFlags |= from.m_ucFlags & t.ucFlag;
      continue;
    }
    T_Qor_UInt32 uiState = e_Qor_ContactUriKind_Empty;
    Qor_ContactProviderGetContactUriKind(hProvider, hFrom, &uiState);
    const bool callable = uiState == e_Qor_ContactUriKind_Sip || uiState == e_Qor_ContactUriKind_Tel;
    if (callable &&
        Qor_IsSuccess(Qor_ContactProviderDuplicateContact(hProvider, hFrom, &(pTo->*t.pContact)))) {
      pTo->m_ucFlags |= t.ucFlag;
      if (t.ucFlag == e_Qor_MSForwardNoReply) pTo->m_ucNoReplySeconds = from.m_ucNoReplySeconds;
    } else if (t.ucFlag != e_Qor_MSForwardDivertAll) {
      result = e_Qor_Status_UnknownFailure;
    }
  }
  return result;
}

T_Qor_MSForwardingTable::Entry* Find(T_Qor_MSForwardingTable* pTable, const std::string& identity,
                                     T_Qor_UInt8 ucLine) {
  if (pTable == nullptr) return nullptr;
  for (auto it = pTable->entries.rbegin(); it != pTable->entries.rend(); ++it) {
    if (it->ucLine == ucLine && Qor_MSEqualsNoCase(it->identity, identity)) return &*it;
  }
  return nullptr;
}

void Forget(T_Qor_MSForwardingTable* pTable, T_Qor_ContactProvider hProvider,
            const std::string& identity, T_Qor_UInt8 ucLine) {
  T_Qor_MSForwardingTable::Entry* pEntry = Find(pTable, identity, ucLine);
  if (pEntry == nullptr) return;
  Release(hProvider, &pEntry->block);
  pTable->entries.erase(pTable->entries.begin() + (pEntry - pTable->entries.data()));
}

}  // namespace

void FreeForwarding(T_Qor_MSManager hMSManager) {
  T_Qor_MSForwardingTable* pTable = hMSManager->m_pForwardingTable;
  if (pTable == nullptr) return;
  const T_Qor_ContactProvider hProvider = Contacts();
  for (auto& entry : pTable->entries) Release(hProvider, &entry.block);
  delete pTable;
  hMSManager->m_pForwardingTable = nullptr;
}

}  // namespace qor_msmanager

using namespace qor_msmanager;

T_Qor_Status Qor_MSManagerSetForwarding(T_Qor_MSManager hMSManager, T_Qor_Contact hIdentity,
                                        T_Qor_UInt8 ucLine, const T_Qor_MSForwarding* pForwarding) {
  if (hMSManager == nullptr || hIdentity == nullptr)
    return QOR_FAIL(kModule, fnSetForwarding, e_Qor_Status_InvalidHandle);
  if (pForwarding == nullptr) return QOR_FAIL(kModule, fnSetForwarding, e_Qor_Status_NullPointer);
  ManagerLock lock;
  const T_Qor_ContactProvider hProvider = Contacts();
  std::string identity;
  T_Qor_Status status = hProvider != nullptr ? IdentityOf(hProvider, hIdentity, ucLine, &identity)
                                             : T_Qor_Status{e_Qor_Status_NotInitialized};
  T_Qor_MSForwarding copy{};
  if (Qor_IsSuccess(status)) status = Copy(hProvider, *pForwarding, &copy);
  if (Qor_IsFailure(status)) {
    Release(hProvider, &copy);
    return QOR_FAIL(kModule, fnSetForwarding, status);
  }
  if (hMSManager->m_pForwardingTable == nullptr) {
    hMSManager->m_pForwardingTable = new T_Qor_MSForwardingTable;
  }
  Forget(hMSManager->m_pForwardingTable, hProvider, identity, ucLine);
  if (copy.m_ucFlags != 0) hMSManager->m_pForwardingTable->entries.push_back({identity, ucLine, copy});
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSManagerGetForwarding(T_Qor_MSManager hMSManager, T_Qor_Contact hIdentity,
                                        T_Qor_UInt8 ucLine, T_Qor_UInt32 eKind,
                                        T_Qor_MSForwarding* pForwarding) {
  if (hMSManager == nullptr || hIdentity == nullptr)
    return QOR_FAIL(kModule, fnGetForwarding, e_Qor_Status_InvalidHandle);
  if (pForwarding == nullptr) return QOR_FAIL(kModule, fnGetForwarding, e_Qor_Status_NullPointer);
  if (hMSManager->m_eState != e_Qor_MSManagerStateRunning)
    return QOR_FAIL(kModule, fnGetForwarding, e_Qor_Status_IllegalState);
  if (eKind != e_Qor_MSServiceKindVoice)
    return QOR_FAIL(kModule, fnGetForwarding, e_Qor_Status_NotSupported);
  const T_Qor_ContactProvider hProvider = Contacts();
  Qor_MSManagerReleaseForwarding(pForwarding);
  ManagerLock lock;
  std::string identity;
  T_Qor_Status status = hProvider != nullptr ? IdentityOf(hProvider, hIdentity, ucLine, &identity)
                                             : T_Qor_Status{e_Qor_Status_NotInitialized};
  const T_Qor_MSForwardingTable::Entry* pEntry =
      Qor_IsSuccess(status) ? Find(hMSManager->m_pForwardingTable, identity, ucLine) : nullptr;
  if (Qor_IsSuccess(status) && pEntry == nullptr) return e_Qor_Status_NotFound;
  if (Qor_IsSuccess(status)) status = HandOut(hProvider, pEntry->block, pForwarding);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fnGetForwarding, status);
}

void Qor_MSManagerReleaseForwarding(T_Qor_MSForwarding* pForwarding) {
  if (pForwarding != nullptr) Release(Contacts(), pForwarding);
}
