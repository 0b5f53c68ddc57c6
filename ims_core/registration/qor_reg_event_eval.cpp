// What the RegProvider makes of a reginfo document once it has been read:
// for every registration entry that names the terminal's own contact, the
// network's word decides whether the identity was deregistered, must be
// registered again (at once or after a probation), or had its expiry
// shortened. Also the delayed restarts this asks for.
#include "qor_memory.h"
#include "qor_reg_event.h"

namespace {

constexpr T_Qor_UInt16 kRegFunction = 111;
constexpr T_Qor_UInt32 kLongestProbation = 30;  // seconds; longer ones deregister

// One pass over a document, handed to each step. The two pointers to the notify result and the
// primary's flag lead to the caller's variables, so what a step writes there outlives the pass,
// while bStop only ends the loop over the entries.
struct Evaluation {
  T_Qor_RegProvider hRegProvider;
  T_Qor_Registration* pPrimary;
  const T_Qor_HString* phImplicit;
  T_Qor_UInt32 uiImplicitCount;
  T_Qor_Int32* piNotifyResult;
  T_Qor_UInt8* pbPrimaryHandled;
  bool bStop = false;  // the last registration's fate goes back with the NOTIFY
};

// Asked afresh for each entry acted on, because handling an earlier entry may have ended
// registrations and changed what counts as the last one.
T_Qor_UInt32 RegistrationCount(T_Qor_RegProvider hRegProvider) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hRegProvider->hRegistrations, &count);
  return count;
}

// A comparison that fails counts as no match, so an identity that cannot be compared is treated as
// not implicit.
bool IsImplicit(const Evaluation& e, T_Qor_HString hAor) {
  for (T_Qor_UInt32 i = 0; i < e.uiImplicitCount; ++i) {
    T_Qor_Bool bEqual = 0;
    if (Qor_IsSuccess(QorRegUriEqual(e.phImplicit[i], hAor, &bEqual)) && bEqual != 0) return true;
  }
  return false;
}

// The registration an entry concerns: its own identity, or the primary for
// an identity registered implicitly with it. Not the barred identity, and
// not one that is being deregistered anyway.
T_Qor_Registration* RegistrationOf(const Evaluation& e, const T_Qor_RegInfoRegistration* pEntry) {
  T_Qor_Registration* p = nullptr;
  // With 0 the lookup matches only own and barred identities. An implicit identity is therefore
  // not found here and reaches the else branch, where the caller's list decides whether the
  // primary answers for it.
  if (Qor_IsSuccess(Qor_RegProviderFindRegistration(e.hRegProvider, pEntry->hAor, 0, &p))) {
    if (p->bIetf != 0) return nullptr;  // a plain SIP line's: no reg event
    T_Qor_Bool bBarred = 0;
    // The lookup also matches a registration by its barred identity, so a hit alone does not prove
    // that the entry names the registration's own one.
    if (p->pInfo->pIms != nullptr && p->pInfo->pIms->hBarredPuid != nullptr)
      QorRegUriEqual(p->pInfo->pIms->hBarredPuid, pEntry->hAor, &bBarred);
    if (bBarred != 0) return nullptr;
  } else {
    p = IsImplicit(e, pEntry->hAor) ? e.pPrimary : nullptr;
  }
  // Checked after both branches, so an implicit identity is ignored too while its primary is being
  // deregistered.
  if (p != nullptr && p->eState == e_Qor_RegState_Deregistering) {
    Qor_TraceText(e_Qor_Level_Info, e_Qor_Module_RegProvider, __LINE__, kRegFunction,
                  "reginfo for a registration being deregistered: ignored");
    return nullptr;
  }
  return p;
}

// The primary registration is acted on at most once per document, however
// many entries name it.
bool TakePrimaryTurn(const Evaluation& e, const T_Qor_Registration* p) {
  // Other registrations are not limited here; the flag guards the primary alone, since its own
  // entry and those of its implicit identities all lead to it.
  if (p != e.pPrimary) return true;
  if (*e.pbPrimaryHandled != 0) return false;
  *e.pbPrimaryHandled = 1;
  return true;
}

// Either ends the registration on the spot or, for the last one, only records the result and
// leaves the ending to whoever receives it. The primary counts as last only when it is the sole
// registration; with others left it is reported and ended here.
void Deregistered(Evaluation& e, T_Qor_Registration* p) {
  const T_Qor_UInt32 count = RegistrationCount(e.hRegProvider);
  T_Qor_Bool bLast = count == 1;
  // If this check fails, bLast stays 0 because the callee clears it first, and the registration is
  // ended like any other.
  if (count > 1 && p != e.pPrimary) Qor_RegProviderIsLastOfLine(e.hRegProvider, p, &bLast);
  if (count == 0) return;
  if (bLast != 0) {
    // The line's last registration: the subscription's listener ends it.
    *e.piNotifyResult = e_Qor_Status_NetworkDeregistered;
    // Stops the loop, so later entries of the same document cannot overwrite this result or act on
    // the registration.
    e.bStop = true;
    return;
  }
  // Reported before it is ended, while the record and its identity still exist.
  Qor_RegProviderReportDeregistration(e.hRegProvider, p, e_Qor_Status_NetworkDeregistered);
  Qor_RegProviderEndRegistration(e.hRegProvider, &p);
}

// Asks for a new registration after uiSeconds, 0 meaning at once. The sole remaining registration
// is not restarted here: its result goes back through piNotifyResult. With others present, the
// loss is reported and a restart timer is set, so the primary's record stays in the list.
void RegisterAgain(Evaluation& e, T_Qor_Registration* p, T_Qor_UInt32 uiSeconds) {
  const T_Qor_UInt32 count = RegistrationCount(e.hRegProvider);
  if (count == 0) return;
  // The delay is left in the event state, as in the sole-registration case below no restart timer
  // is started that would carry it.
  if (p == e.pPrimary || count == 1) p->pEventState->uiNetworkRetryAfter = uiSeconds;
  if (count == 1) {
    *e.piNotifyResult = e_Qor_Status_InitialPuidDeregFailure;
    e.bStop = true;
    return;
  }
  Qor_RegProviderReportDeregistration(e.hRegProvider, p, e_Qor_Status_InitialPuidDeregFailure);
  // Seconds become milliseconds: a probation of 20 gives 20000 and a deactivation gives 0. The
  // classification lets at most 30 through, so the product cannot overflow.
  if (Qor_IsFailure(Qor_RegProviderScheduleRestart(e.hRegProvider, p, uiSeconds * 1000))) {
    // A result set by an earlier entry is kept; the general failure only replaces a success.
    if (*e.piNotifyResult == e_Qor_Status_Success) *e.piNotifyResult = e_Qor_Status_UnknownFailure;
    e.bStop = true;
  }
}

// Only ever lowers the expiry. With 3600 stored, a reported 600 is taken over, while 7200 is
// ignored and does not use up the primary's turn. An equal value uses the turn but changes
// nothing.
void Shorten(const Evaluation& e, T_Qor_Registration* p, T_Qor_UInt32 uiExpires) {
  if (uiExpires > p->pInfo->uiExpires) return;
  if (!TakePrimaryTurn(e, p) || uiExpires == p->pInfo->uiExpires) return;
  // The new value goes to the registration, its first contact and the register client alike, so
  // that the three agree on when the registration runs out.
  p->pInfo->uiExpires = uiExpires;
  T_Qor_RegContact* pContact = nullptr;
  if (Qor_IsSuccess(Qor_RegProviderGetFirstContact(p, &pContact))) pContact->uiExpires = uiExpires;
  // Without a register client there is no refresh to move; the stored values are already updated
  // by then.
  if (p->hRegClient == nullptr) return;
  Qor_SipRegClientSetExpires(p->hRegClient, static_cast<T_Qor_Int32>(uiExpires));
  // The refresh under way was timed for the longer expiry and would come too late, so it is
  // started again with the shorter one.
  Qor_SipRegClientRestartRefresh(p->hRegClient, uiExpires);
}

// Turns one entry into at most one action: classify, mark, find the registration, then act. Only
// the first contact that the helper returns is looked at, and an entry without one is simply
// marked done.
void Act(Evaluation& e, T_Qor_RegInfoRegistration* pEntry) {
  const T_Qor_RegInfoContact* pContact = Qor_RegProviderFirstRegInfoContact(pEntry);
  const T_Qor_Int32 eCase =
      pContact == nullptr ? T_Qor_Int32{e_Qor_RegInfoCase_Done}
                          : Qor_RegProviderClassifyRegInfo(pEntry->eState, pContact->eState,
                                                           pContact->eEvent, pContact->uiRetryAfter);
  // The mark stays as it was, so the entry is not recorded as dealt with.
  if (eCase == e_Qor_RegInfoCase_Keep) return;
  // Marked before acting, because an action can lead to the primary's end and with it the end of
  // the record that holds this entry. For the same reason nothing in the entry is read after the
  // action.
  pEntry->eMark = e_Qor_RegInfoMark_Done;
  if (eCase == e_Qor_RegInfoCase_Done) return;
  T_Qor_Registration* p = RegistrationOf(e, pEntry);
  if (p == nullptr) return;
  // Handled before the turn is taken, because Shorten takes the turn itself and only when the
  // expiry is not longer than the stored one.
  if (eCase == e_Qor_RegInfoCase_Shortened) {
    Shorten(e, p, pContact->uiExpires);
    return;
  }
  if (!TakePrimaryTurn(e, p)) return;
  if (eCase == e_Qor_RegInfoCase_Deregistered)
    Deregistered(e, p);
  else
    RegisterAgain(e, p, eCase == e_Qor_RegInfoCase_RegisterNow ? 0 : pContact->uiRetryAfter);
}

// Lets the refresh run from a timer of 0 ms instead of inside the evaluation. An operation left
// from an earlier gap is used again, so there is at most one per registration. A failure is not
// passed on, and the document is still evaluated.
void ResubscribeSoon(T_Qor_RegProvider hRegProvider, T_Qor_Registration* p) {
  T_Qor_RegEventState* pState = p->pEventState;
  T_Qor_Status status = e_Qor_Status_Success;
  if (pState->pResubscribeOperation == nullptr)
    status = Qor_RegProviderCreateOperation(e_Qor_RegOperation_Resubscribe, nullptr, nullptr,
                                            nullptr, hRegProvider, p,
                                            &pState->pResubscribeOperation);
  if (Qor_IsSuccess(status))
    status = Qor_RegProviderStartOperationTimer(pState->pResubscribeOperation,
                                                Qor_RegProviderOnOperationTimer, 0);
  if (Qor_IsFailure(status)) QOR_REG_FAIL(status);
}

}  // namespace

// Decides from the values alone and changes nothing. For an active entry the contact's state
// counts first; for a terminated one only the event does, whatever the contact's state.
T_Qor_Int32 Qor_RegProviderClassifyRegInfo(T_Qor_Int32 eEntryState, T_Qor_Int32 eContactState,
                                           T_Qor_Int32 eEvent, T_Qor_UInt32 uiRetryAfter) {
  const bool active = eEntryState == e_Qor_RegPuidState_Active;
  if (eEntryState == e_Qor_RegPuidState_Init) return e_Qor_RegInfoCase_Keep;
  if (!active && eEntryState != e_Qor_RegPuidState_Terminated) return e_Qor_RegInfoCase_Done;
  if (active && eContactState == e_Qor_RegInfoContact_Active)
    return eEvent == e_Qor_RegInfoEvent_Shortened ? e_Qor_RegInfoCase_Shortened
                                                  : e_Qor_RegInfoCase_Keep;
  // What remains after this line is a terminated contact or a terminated entry, and for both the
  // event tells why the binding ended.
  if (active && eContactState != e_Qor_RegInfoContact_Terminated) return e_Qor_RegInfoCase_Done;
  switch (eEvent) {
    case e_Qor_RegInfoEvent_Deactivated: return e_Qor_RegInfoCase_RegisterNow;
    case e_Qor_RegInfoEvent_Probation:
      // A probation of 30 s still leads to a new registration, one of 31 s to deregistration.
      return uiRetryAfter <= kLongestProbation ? e_Qor_RegInfoCase_RegisterLater
                                               : e_Qor_RegInfoCase_Deregistered;
    case e_Qor_RegInfoEvent_None: return e_Qor_RegInfoCase_Done;
    // Every other event ends the registration, so an event value added later is treated as a
    // deregistration unless it gets a case of its own.
    default: return e_Qor_RegInfoCase_Deregistered;
  }
}

// Expects the new document to be in pRegEventInfo already and the old one in *ppPrevious. Once the
// arguments pass the check, the old state is consumed on both paths, so the caller must not use it
// afterwards. Success only means that the evaluation ran; what became of the registrations is in
// *piNotifyResult.
T_Qor_Status Qor_RegProviderEvaluateRegInfo(T_Qor_RegProvider hRegProvider,
                                            T_Qor_Registration* pRegistration,
                                            T_Qor_RegEventInfo** ppPrevious,
                                            T_Qor_UInt8 bVersionGap, T_Qor_Int32* piNotifyResult,
                                            const T_Qor_HString* phImplicit,
                                            T_Qor_UInt32 uiImplicitCount,
                                            T_Qor_UInt8* pbPrimaryHandled) {
  if (hRegProvider == nullptr || pRegistration == nullptr || ppPrevious == nullptr ||
      *ppPrevious == nullptr || pRegistration->pEventState == nullptr ||
      pRegistration->pInfo->pIms == nullptr)
    return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  T_Qor_RegImsInfo* pIms = pRegistration->pInfo->pIms;
  // The rejected state is freed before the old one is put back, and the caller's pointer is
  // cleared so that the restored state has a single owner.
  if (pRegistration->pEventState->bRegInfoAccepted == 0) {
    // A document that was not taken changes nothing: the state goes back.
    *piNotifyResult = e_Qor_Status_InvalidNotifyBody;
    Qor_RegProviderFreeRegInfo(&pIms->pRegEventInfo);
    pIms->pRegEventInfo = *ppPrevious;
    *ppPrevious = nullptr;
    return e_Qor_Status_Success;
  }
  // A missed version does not stop the evaluation: the document at hand is still acted on, and the
  // refresh follows from the timer.
  if (bVersionGap != 0) ResubscribeSoon(hRegProvider, pRegistration);
  Qor_RegProviderFreeRegInfo(ppPrevious);
  Evaluation e{hRegProvider, pRegistration, phImplicit, uiImplicitCount, piNotifyResult,
               pbPrimaryHandled};
  // Acting on an entry may end other registrations but keeps the primary's
  // record, and with it the entries; unless someone told of a loss ended
  // the primary meanwhile, which ends the evaluation.
  T_Qor_Vector hEntries = pIms->pRegEventInfo->hRegistrations;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hEntries, &count);
  for (T_Qor_UInt32 i = 0;
       i < count && !e.bStop && Qor_RegProviderIsListed(hRegProvider, pRegistration); ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hEntries, i, &item);
    auto* pEntry = static_cast<T_Qor_RegInfoRegistration*>(item);
    // Entries that do not name the own contact are closed without any action.
    if (pEntry->eMark == e_Qor_RegInfoMark_OwnNamed)
      Act(e, pEntry);
    else
      pEntry->eMark = e_Qor_RegInfoMark_Done;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderIsLastOfLine(T_Qor_RegProvider hRegProvider,
                                         T_Qor_Registration* pRegistration, T_Qor_Bool* pbLast) {
  *pbLast = 0;
  // Two situations count as last: the primary alone in the list, or one other registration next to
  // a primary that is already terminated. *pbLast is 0 after every failure, so a caller may ignore
  // the status.
  const T_Qor_UInt32 count = RegistrationCount(hRegProvider);
  if (count == 0 || pRegistration->bIetf != 0) return QOR_REG_FAIL(e_Qor_Status_UnknownFailure);
  const T_Qor_RegSettings* pSettings = hRegProvider->pSettings;
  if (pSettings == nullptr || pSettings->pPrimary == nullptr)
    return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  const T_Qor_Registration* pPrimary = pSettings->pPrimary;
  if (count == 1) {
    *pbLast = pRegistration == pPrimary;
    return *pbLast != 0 ? T_Qor_Status{e_Qor_Status_Success}
                        : QOR_REG_FAIL(e_Qor_Status_UnknownFailure);
  }
  T_Qor_UInt32 onLine = 0;
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hRegProvider->hRegistrations, i, &item);
    if (static_cast<T_Qor_Registration*>(item)->uiLineIndex == pPrimary->uiLineIndex) ++onLine;
  }
  // Only a terminated primary kept for the reg event, and this one, remain.
  *pbLast = onLine == 2 && pPrimary->eState == e_Qor_RegState_Terminated &&
            pRegistration != pPrimary && pRegistration->uiLineIndex == pPrimary->uiLineIndex;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_RegProviderScheduleRestart(T_Qor_RegProvider hRegProvider,
                                            T_Qor_Registration* p, T_Qor_UInt32 uiDelayMs) {
  T_Qor_RegEventState* pState = p->pEventState;
  if (pState == nullptr) return QOR_REG_FAIL(e_Qor_Status_InvalidHandle);
  // A restart still pending is dropped first, so a later request replaces the earlier delay
  // instead of adding a second restart.
  Qor_RegProviderFreeOperation(&pState->pRestartOperation);
  T_Qor_Status status = Qor_RegProviderCreateOperation(
      e_Qor_RegOperation_Plain, nullptr, nullptr, nullptr, hRegProvider, p,
      &pState->pRestartOperation);
  if (Qor_IsSuccess(status))
    status = Qor_RegProviderStartOperationTimer(pState->pRestartOperation,
                                                Qor_RegProviderOnOperationTimer, uiDelayMs);
  if (Qor_IsFailure(status)) {
    Qor_RegProviderFreeOperation(&pState->pRestartOperation);
    return QOR_REG_FAIL(status);
  }
  // Set only once the timer runs; on a failure above the state is untouched. The timer handler
  // acts only in this state or in Registered.
  p->eState = e_Qor_RegState_Registering;
  return e_Qor_Status_Success;
}

void Qor_RegProviderOnRegEventTimer(T_Qor_RegOperation* pOperation) {
  T_Qor_RegProvider hRegProvider = pOperation->hRegProvider;
  T_Qor_Registration* p = pOperation->pRegistration;
  // The registration may have ended while the timer ran. The check compares pointers without
  // reading the record, so it has to come before any use of p.
  if (!Qor_RegProviderIsListed(hRegProvider, p)) return;
  if (pOperation->eKind == e_Qor_RegOperation_Resubscribe) {
    Qor_RegProviderResubscribeRegEvent(hRegProvider, p);
    return;
  }
  // If the registration has since moved on, for example to Deregistering, the restart is dropped
  // without a report.
  if (p->eState != e_Qor_RegState_Registering && p->eState != e_Qor_RegState_Registered) return;
  // The restart runs on the registration's client operation, not on the timer's own one, which
  // served only to carry the delay.
  if (Qor_IsFailure(Qor_RegProviderRestartRegistration(p->pClientOperation)))
    Qor_RegProviderFailRegistration(p->pClientOperation, e_Qor_Status_UnknownFailure);
}

void Qor_RegProviderFreeEventState(T_Qor_RegEventState** ppEventState) {
  if (*ppEventState == nullptr) return;
  T_Qor_RegEventState* p = *ppEventState;
  Qor_StringDestroy(&p->hDeregisteredPuid);
  Qor_StringDestroy(&p->hRegEventPuid);
  // Freeing an operation also destroys its timer and takes it off the live list, so no delayed
  // step can reach the registration through it any more. Operations that were never created are
  // null and are skipped.
  Qor_RegProviderFreeOperation(&p->pSubscribeOperation);
  Qor_RegProviderFreeOperation(&p->pResubscribeOperation);
  Qor_RegProviderFreeOperation(&p->pRestartOperation);
  Qor_Free(ppEventState);
}
