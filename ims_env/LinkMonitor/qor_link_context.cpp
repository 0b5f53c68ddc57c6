// Packet-data contexts of the link components: primary contexts shared by
// reference count, secondary contexts under them, and the Wi-Fi link's one
// pseudo-context. Each operation is decided at once under the component
// mutex; its result reaches the caller on the timer worker as soon as it is free.
#include <algorithm>

#include "qor_link_internal.h"
#include "qor_memory.h"

namespace {

// Returns the counter's current value and advances it in one atomic step, so components that share
// pShared do not draw the same id until the 16-bit range wraps. Primary, secondary and Wi-Fi ids
// all come from this one sequence.
T_Qor_UInt16 NextId(T_Qor_LinkShared* pShared) { return pShared->usNextContextId.fetch_add(1); }

// ---- Profiles ------------------------------------------------------------------

void FreeProfile(T_Qor_ContextProfile* p) {
  for (T_Qor_QosPacketFilter& f : p->filters) {
    Qor_StringDestroy(&f.hRemoteAddress);
    Qor_StringDestroy(&f.hSecondAddress);
  }
  p->filters.clear();
  Qor_StringDestroy(&p->hToken);
  p->flowIds.clear();
}

// A null source is a success with a null copy, so callers can pass optional texts without testing
// them.
T_Qor_Status CopyText(T_Qor_HString hSource, T_Qor_HString* phCopy) {
  *phCopy = nullptr;
  if (hSource == nullptr) return e_Qor_Status_Success;
  return Qor_StringCreateCopy(hSource, phCopy);
}

T_Qor_Status CopyFilters(T_Qor_Vector hFilters, T_Qor_ContextProfile* p) {
  T_Qor_UInt32 count = 0;
  // The count stays 0 for a null vector, which makes missing filters the same as an empty list.
  if (hFilters != nullptr) Qor_VectorGetSize(hFilters, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    T_Qor_Status status = Qor_VectorGetItemAt(hFilters, i, &item);
    // Filters copied so far stay in the profile on failure; MakeProfile frees them.
    if (Qor_IsFailure(status)) return status;
    if (item == nullptr) continue;
    const T_Qor_QosPacketFilter& source = *static_cast<const T_Qor_QosPacketFilter*>(item);
    // This copies the struct as it is, so for a moment the new element holds the caller's string
    // handles. The two CopyText calls below replace them with the profile's own copies.
    p->filters.push_back(source);
    T_Qor_QosPacketFilter& copy = p->filters.back();
    status = CopyText(source.hRemoteAddress, &copy.hRemoteAddress);
    const T_Qor_Status second = CopyText(source.hSecondAddress, &copy.hSecondAddress);
    // Both texts are copied before either status is tested. Returning after a first failure would
    // leave the caller's second handle in the profile, and FreeProfile would then destroy a string
    // the profile does not own. If both fail, the first status is reported.
    if (Qor_IsFailure(status) || Qor_IsFailure(second))
      return Qor_IsFailure(status) ? status : second;
  }
  return e_Qor_Status_Success;
}

T_Qor_Status CopyAuthorization(const T_Qor_QosAuthorization* pAuth, T_Qor_ContextProfile* p) {
  if (pAuth == nullptr) return e_Qor_Status_Success;
  // Set as soon as an authorization is given, even if it turns out to have no flow ids and no
  // token.
  p->bHasAuthorization = 1;
  T_Qor_UInt32 count = 0;
  if (pAuth->hFlowIds != nullptr) Qor_VectorGetSize(pAuth->hFlowIds, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    // An item that cannot be read is skipped here, whereas CopyFilters gives up on it.
    if (Qor_IsSuccess(Qor_VectorGetItemAt(pAuth->hFlowIds, i, &item)) && item != nullptr) {
      p->flowIds.push_back(*static_cast<const T_Qor_QosFlowId*>(item));
    }
  }
  return CopyText(pAuth->hToken, &p->hToken);
}

// The profile of a new context; the filters only for a secondary one.
T_Qor_Status MakeProfile(const T_Qor_QosParams& qos, const T_Qor_QosRequest* pRequest,
                         bool bFilters, T_Qor_ContextProfile* p) {
  p->qos = qos;
  T_Qor_Status status = e_Qor_Status_Success;
  if (pRequest != nullptr && bFilters) status = CopyFilters(pRequest->hPacketFilters, p);
  if (pRequest != nullptr && Qor_IsSuccess(status))
    status = CopyAuthorization(pRequest->pAuthorization, p);
  // A failed profile is already emptied when the caller sees the status, so the caller has just
  // the context object left to delete.
  if (Qor_IsFailure(status)) FreeProfile(p);
  return status;
}

// ---- Lookup ----------------------------------------------------------------------

T_Qor_PdpContext* FindPrimary(T_Qor_LinkComponent c, T_Qor_UInt16 id) {
  for (T_Qor_PdpContext* p : c->contexts) {
    if (p->usId == id) return p;
  }
  return nullptr;
}

// Searches the secondaries of every primary in the component. The owning primary is written to
// ppPrimary on a match alone; otherwise that variable keeps its value.
T_Qor_SecondaryPdpContext* FindSecondary(T_Qor_LinkComponent c, T_Qor_UInt16 id,
                                         T_Qor_PdpContext** ppPrimary) {
  for (T_Qor_PdpContext* p : c->contexts) {
    for (T_Qor_SecondaryPdpContext* s : p->secondaries) {
      if (s->usId != id) continue;
      if (ppPrimary != nullptr) *ppPrimary = p;
      return s;
    }
  }
  return nullptr;
}

bool SameAccessPoint(T_Qor_HString a, T_Qor_HString b) {
  // Without a name on one side, the two match only if both are null; a null name does not match an
  // empty string.
  if (a == nullptr || b == nullptr) return a == b;
  T_Qor_Int8 result = 1;
  // A comparison that fails counts as different, which leads to a separate context rather than to
  // sharing one by mistake.
  return Qor_IsSuccess(Qor_StringCompare(a, b, &result)) && result == 0;
}

// ---- Activation and release under the mutex -----------------------------------------

// 10 with the id and the rule's cause; the context exists unless the cause refused it.
T_Qor_Status ActivatePrimaryLocked(T_Qor_LinkComponent c, const T_Qor_QosRequest* pRequest,
                                   T_Qor_HString hApn, T_Qor_UInt32 purpose, T_Qor_UInt32 key,
                                   T_Qor_UInt16* pusId, T_Qor_UInt16* pusCause) {
  *pusCause = 0;
  if (c->uiLinkType == e_Qor_LinkType_WiFi) {
    // The first holder draws a new id and starts the state afresh; later holders get the same id
    // and just raise the count.
    if (c->ucWiFiRefCount == 0) {
      c->usWiFiContextId = NextId(c->pShared);
      c->uiWiFiState = e_Qor_ContextState_Activating;
    }
    // The count stops at 255. Going past that would wrap an 8-bit count to 0, which stands for no
    // context at all.
    if (c->ucWiFiRefCount == 0xFF)
      return LINK_FAIL(e_Qor_LinkFn_Activate, e_Qor_Status_UnknownFailure);
    ++c->ucWiFiRefCount;
    c->bActive = 1;
    *pusId = c->usWiFiContextId;
    return e_Qor_Status_Success;
  }
  // A primary with the same key and access point is shared instead of created. The request and
  // purpose of the later caller are not looked at, and the existing profile stays. Two activations
  // with one key and name give one context with count 2, which then needs two releases.
  for (T_Qor_PdpContext* p : c->contexts) {
    if (p->uiKey != key || !SameAccessPoint(p->hAccessPointName, hApn)) continue;
    if (p->ucRefCount == 0xFF) return LINK_FAIL(e_Qor_LinkFn_Activate, e_Qor_Status_UnknownFailure);
    ++p->ucRefCount;
    *pusId = p->usId;
    return e_Qor_Status_Success;
  }
  c->bActive = 1;
  T_Qor_LinkShared* s = c->pShared;
  // The count and its limit live in the shared block, so primaries of other components using that
  // block count too. Joining an existing context above is not subject to the limit.
  if (s->ucPrimaryCount >= s->params.ucMaxPrimary) {
    Qor_LinkTrace(e_Qor_Level_Detail, e_Qor_LinkFn_Activate, "Primary context limit [%u] reached",
                  s->params.ucMaxPrimary);
    return LINK_FAIL(e_Qor_LinkFn_Activate, e_Qor_Status_UnknownFailure);
  }
  const T_Qor_LinkRuleResult rule =
      Qor_LinkRulesApply(s->params, e_Qor_LinkDir_Primary, e_Qor_LinkOp_Activation,
                         pRequest != nullptr ? pRequest->pProfile : nullptr);
  *pusCause = rule.usCause;
  // No context is made if the rules give a cause or no QoS. The call still succeeds, because a
  // refusal is delivered through the result and not through the status.
  if (rule.usCause != 0 || !rule.bHasQos) return e_Qor_Status_Success;
  T_Qor_PdpContext* p = new T_Qor_PdpContext();
  // False leaves out the request's packet filters; its authorization is still copied.
  T_Qor_Status status = MakeProfile(rule.qos, pRequest, false, &p->profile);
  if (Qor_IsSuccess(status)) status = CopyText(hApn, &p->hAccessPointName);
  if (Qor_IsFailure(status)) {
    // Needed when the profile was built but copying the access point name failed; MakeProfile
    // cleans up after its own failure.
    FreeProfile(&p->profile);
    delete p;
    return LINK_FAIL(e_Qor_LinkFn_Activate, status);
  }
  // The id is drawn after the last step that can fail, so a failed copy uses up no id and no place
  // in the count.
  p->usId = NextId(s);
  p->ucRefCount = 1;
  p->uiPurpose = purpose;
  p->uiState = e_Qor_ContextState_Activating;
  p->uiKey = key;
  // Appending keeps the list in order of activation, which decides the context
  // Qor_LinkComponentGetActiveContext reports.
  c->contexts.push_back(p);
  ++s->ucPrimaryCount;
  *pusId = p->usId;
  return e_Qor_Status_Success;
}

// Does not touch the primary's list of secondaries; the caller must remove the entry or be
// discarding the whole list.
void FreeSecondary(T_Qor_LinkComponent c, T_Qor_SecondaryPdpContext* s) {
  FreeProfile(&s->profile);
  delete s;
  --c->pShared->ucSecondaryCount;
}

// A secondary cannot outlive its primary, so the secondaries are announced and freed first,
// whoever activated them. The caller has to take p out of the component's list. Without bAnnounce
// everything goes silently.
void FreePrimary(T_Qor_LinkComponent c, T_Qor_PdpContext* p, bool bAnnounce) {
  for (T_Qor_SecondaryPdpContext* s : p->secondaries) {
    if (bAnnounce) Qor_LinkPostContextEvent(c, s->usId, e_Qor_LinkContextEvent_Deactivated, 2);
    FreeSecondary(c, s);
  }
  if (bAnnounce) Qor_LinkPostContextEvent(c, p->usId, e_Qor_LinkContextEvent_Deactivated, 0);
  FreeProfile(&p->profile);
  Qor_StringDestroy(&p->hAccessPointName);
  delete p;
  --c->pShared->ucPrimaryCount;
}

// 10 when a context was released, 30 when the id names none.
T_Qor_Status ReleaseLocked(T_Qor_LinkComponent c, T_Qor_UInt16 id) {
  if (c->uiLinkType == e_Qor_LinkType_WiFi) {
    // The Wi-Fi context is released by count alone: the id is not consulted, and a release at
    // count 0 changes nothing and still succeeds.
    if (c->ucWiFiRefCount > 0 && --c->ucWiFiRefCount == 0) {
      // Posted before the next line clears the id, since the event carries it.
      Qor_LinkPostContextEvent(c, c->usWiFiContextId, e_Qor_LinkContextEvent_Deactivated, 0);
      c->usWiFiContextId = 0;
      c->uiWiFiState = e_Qor_ContextState_None;
      c->bActive = 0;
    }
    return e_Qor_Status_Success;
  }
  T_Qor_PdpContext* pPrimary = nullptr;
  // Secondaries have no reference count, so a single release ends one. Trying them before
  // primaries is unambiguous because both kinds draw ids from the same counter.
  if (T_Qor_SecondaryPdpContext* s = FindSecondary(c, id, &pPrimary)) {
    Qor_LinkPostContextEvent(c, id, e_Qor_LinkContextEvent_Deactivated, 0);
    // The pointer leaves the list before the object is deleted, so the list holds no dangling
    // entry.
    pPrimary->secondaries.erase(
        std::find(pPrimary->secondaries.begin(), pPrimary->secondaries.end(), s));
    FreeSecondary(c, s);
    return e_Qor_Status_Success;
  }
  pPrimary = FindPrimary(c, id);
  if (pPrimary == nullptr) return e_Qor_Status_NotFound;
  // Other holders remain, so the context and its secondaries stay and no event is posted. With
  // count 2 the first release stops here and the second goes on to remove the context.
  if (--pPrimary->ucRefCount > 0) return e_Qor_Status_Success;
  c->contexts.erase(std::find(c->contexts.begin(), c->contexts.end(), pPrimary));
  FreePrimary(c, pPrimary, true);
  // The component stays active as long as another primary is left.
  if (c->contexts.empty()) c->bActive = 0;
  return e_Qor_Status_Success;
}

// pOut is whatever pointer the caller of this check cannot do without; for a secondary activation
// that includes the request.
T_Qor_Status CheckComponent(T_Qor_LinkComponent c, const void* pOut, T_Qor_UInt16 function) {
  if (c == nullptr || pOut == nullptr) return LINK_CATCH(function, e_Qor_Status_InvalidHandle);
  return e_Qor_Status_Success;
}

// Primary activation with its result always by timer, so the context
// becomes active whether or not the caller wants to hear about it.
T_Qor_Status Activate(T_Qor_LinkComponent c, const T_Qor_QosRequest* pRequest,
                      T_Qor_LinkContextResult pfnResult, T_Qor_UserData user, T_Qor_HString hApn,
                      T_Qor_UInt32 purpose, T_Qor_UInt32 key, T_Qor_UInt16* pusId,
                      T_Qor_UInt16 function) {
  T_Qor_Status status = CheckComponent(c, pusId, function);
  if (Qor_IsFailure(status)) return status;
  T_Qor_PendingResult* pPending = nullptr;
  {
    Qor_MutexGuard guard(c->hMutex);
    // Without coverage the call ends before any context, count or id is touched.
    if (c->uiCoverage == 0) {
      Qor_LinkTrace(e_Qor_Level_Detail, function, "Coverage not available, link type [%u]",
                    c->uiLinkType);
      return LINK_FAIL(function, e_Qor_Status_NoCoverage);
    }
    T_Qor_UInt16 id = 0, cause = 0;
    // The id and cause go to locals first, so the caller's variable is not written on failure.
    status = ActivatePrimaryLocked(c, pRequest, hApn, purpose, key, &id, &cause);
    if (Qor_IsSuccess(status))
      status =
          Qor_LinkResultPrepare(c, e_Qor_LinkResult_Primary, id, cause, pfnResult, user, &pPending);
    if (Qor_IsFailure(status)) return status;
    // A refused activation leaves the caller's id variable as it was; the cause travels in the
    // prepared result.
    if (cause == 0) *pusId = id;
  }
  // The result is prepared in the same locked section as the decision but started after the block
  // has let go of the mutex.
  Qor_LinkResultStart(pPending);
  return e_Qor_Status_Success;
}

// Prepares and starts a result of an operation that has already succeeded.
void Announce(T_Qor_LinkComponent c, T_Qor_UInt32 kind, T_Qor_UInt16 id, T_Qor_UInt16 cause,
              T_Qor_LinkContextResult pfnResult, T_Qor_UserData user, T_Qor_UInt16 function) {
  T_Qor_PendingResult* pPending = nullptr;
  T_Qor_Status status;
  {
    Qor_MutexGuard guard(c->hMutex);
    status = Qor_LinkResultPrepare(c, kind, id, cause, pfnResult, user, &pPending);
  }
  if (Qor_IsSuccess(status))
    Qor_LinkResultStart(pPending);
  else
    LINK_FAIL(function, status);
}

}  // namespace

// Takes no lock, so the caller must hold the component mutex. The pointers lead into the live
// context and are good only until it is released. An unknown id gives an empty reference, which
// callers recognise by its null pointers. The Wi-Fi context is not found here, as it is in neither
// list.
T_Qor_LinkContextRef Qor_LinkContextFind(T_Qor_LinkComponent c, T_Qor_UInt16 id) {
  if (T_Qor_PdpContext* p = FindPrimary(c, id)) return {&p->uiState, &p->profile, false};
  if (T_Qor_SecondaryPdpContext* s = FindSecondary(c, id, nullptr))
    return {&s->uiState, &s->profile, true};
  return {};
}

void Qor_LinkContextsReleaseAll(T_Qor_LinkComponent c) {
  // The release calls below lock the same mutex again on this thread, so this depends on a mutex
  // that its holder can lock repeatedly.
  Qor_MutexGuard guard(c->hMutex);
  if (c->uiLinkType == e_Qor_LinkType_WiFi) {
    if (c->ucWiFiRefCount > 0)
      Qor_LinkComponentReleaseContext(c, nullptr, nullptr, c->usWiFiContextId);
    return;
  }
  // Ids and counts are copied first because a last release erases its entry from c->contexts,
  // which would invalidate a loop over that list. Each primary is then released once per
  // reference: counts of 2 and 1 make three calls. Secondaries go with their primary's last
  // release.
  std::vector<std::pair<T_Qor_UInt16, T_Qor_UInt8>> primaries;
  for (const T_Qor_PdpContext* p : c->contexts) primaries.emplace_back(p->usId, p->ucRefCount);
  for (const auto& [id, count] : primaries) {
    for (T_Qor_UInt8 i = 0; i < count; ++i)
      Qor_LinkComponentReleaseContext(c, nullptr, nullptr, id);
  }
}

void Qor_LinkContextsFree(T_Qor_LinkComponent c) {
  // Outstanding results are cancelled before the contexts are freed, and before this function
  // takes the mutex.
  Qor_LinkResultsCancel(c);
  Qor_MutexGuard guard(c->hMutex);
  // No deactivation events are posted here, unlike in a normal release; the shared primary and
  // secondary counts still go down.
  for (T_Qor_PdpContext* p : c->contexts) FreePrimary(c, p, false);
  c->contexts.clear();
}

T_Qor_Status Qor_LinkComponentActivateContext(T_Qor_LinkComponent hComponent,
                                              const T_Qor_QosRequest* pRequest,
                                              T_Qor_LinkContextResult pfnResult,
                                              T_Qor_UserData user, T_Qor_HString hAccessPointName,
                                              T_Qor_UInt32 purpose, T_Qor_UInt32 contextKey,
                                              T_Qor_UInt16* pusContextId) {
  return Activate(hComponent, pRequest, pfnResult, user, hAccessPointName, purpose, contextKey,
                  pusContextId, e_Qor_LinkFn_Activate);
}

T_Qor_Status Qor_LinkComponentActivateDefaultContext(T_Qor_LinkComponent hComponent,
                                                     T_Qor_LinkContextResult pfnResult,
                                                     T_Qor_UserData user,
                                                     T_Qor_UInt16* pusContextId) {
  // With no request and no access point, the profile is whatever the rules grant for a null one.
  // The fixed key 2 makes repeated default activations share one context, as would a general
  // activation with key 2 and a null name.
  return Activate(hComponent, nullptr, pfnResult, user, nullptr, 1, 2, pusContextId,
                  e_Qor_LinkFn_ActivateDefault);
}

T_Qor_Status Qor_LinkComponentActivateSecondaryContext(
    T_Qor_LinkComponent c, T_Qor_LinkContextResult pfnResult, T_Qor_UserData user,
    T_Qor_UInt16 usPrimaryId, const T_Qor_QosRequest* pRequest, T_Qor_UInt16* pusContextId) {
  // The request is mandatory here, unlike for a primary, because its profile is read below without
  // a further test.
  T_Qor_Status status = CheckComponent(c, pRequest, e_Qor_LinkFn_ActivateSecondary);
  if (Qor_IsSuccess(status))
    status = CheckComponent(c, pusContextId, e_Qor_LinkFn_ActivateSecondary);
  if (Qor_IsFailure(status)) return status;
  if (c->uiLinkType == e_Qor_LinkType_WiFi) {
    return LINK_FAIL(e_Qor_LinkFn_ActivateSecondary, e_Qor_Status_UnknownFailure);
  }
  T_Qor_PendingResult* pPending = nullptr;
  {
    Qor_MutexGuard guard(c->hMutex);
    T_Qor_LinkShared* s = c->pShared;
    if (s->ucSecondaryCount >= s->params.ucMaxSecondary) {
      Qor_LinkTrace(e_Qor_Level_Detail, e_Qor_LinkFn_ActivateSecondary,
                    "Secondary context limit [%u] reached", s->params.ucMaxSecondary);
      return LINK_FAIL(e_Qor_LinkFn_ActivateSecondary, e_Qor_Status_UnknownFailure);
    }
    // Unlike for a primary, the id is drawn and handed to the caller before the rules decide, so a
    // refused secondary has one too and the result can carry it.
    const T_Qor_UInt16 id = NextId(s);
    *pusContextId = id;
    const T_Qor_LinkRuleResult rule = Qor_LinkRulesApply(
        s->params, e_Qor_LinkDir_Secondary, e_Qor_LinkOp_Activation, pRequest->pProfile);
    if (rule.usCause == 0 && rule.bHasQos) {
      // The primary must belong to this same component. It is looked up once the rules have
      // accepted, so a refusal by the rules takes precedence over an unknown primary.
      T_Qor_PdpContext* pPrimary = FindPrimary(c, usPrimaryId);
      if (pPrimary == nullptr)
        return LINK_FAIL(e_Qor_LinkFn_ActivateSecondary, e_Qor_Status_UnknownFailure);
      T_Qor_SecondaryPdpContext* pNew = new T_Qor_SecondaryPdpContext();
      status = MakeProfile(rule.qos, pRequest, true, &pNew->profile);
      if (Qor_IsFailure(status)) {
        // Deleting the object is enough, since MakeProfile has already freed what it had copied.
        delete pNew;
        return LINK_FAIL(e_Qor_LinkFn_ActivateSecondary, status);
      }
      pNew->usId = id;
      pNew->uiState = e_Qor_ContextState_Activating;
      // The primary owns the new context from here on. Its reference count is not raised, so an
      // open secondary does not keep the primary alive.
      pPrimary->secondaries.push_back(pNew);
      ++s->ucSecondaryCount;
    }
    status = Qor_LinkResultPrepare(c, e_Qor_LinkResult_Secondary, id, rule.usCause, pfnResult, user,
                                   &pPending);
    if (Qor_IsFailure(status)) return LINK_FAIL(e_Qor_LinkFn_ActivateSecondary, status);
  }
  Qor_LinkResultStart(pPending);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_LinkComponentModifyContext(T_Qor_LinkComponent c,
                                            T_Qor_LinkContextResult pfnResult, T_Qor_UserData user,
                                            T_Qor_UInt16 usContextId, const T_Qor_QosParams* pQos) {
  if (c == nullptr) return LINK_CATCH(e_Qor_LinkFn_Modify, e_Qor_Status_InvalidHandle);
  if (c->uiLinkType == e_Qor_LinkType_WiFi)
    return LINK_FAIL(e_Qor_LinkFn_Modify, e_Qor_Status_UnknownFailure);
  T_Qor_UInt16 cause = 0;
  {
    Qor_MutexGuard guard(c->hMutex);
    const T_Qor_LinkContextRef ref = Qor_LinkContextFind(c, usContextId);
    // Tested before anything is changed, so an unknown id posts no event and produces no result.
    if (ref.puiState == nullptr) return LINK_FAIL(e_Qor_LinkFn_Modify, e_Qor_Status_NotFound);
    // The kind of context found selects the direction, so a secondary is judged by the secondary
    // rules.
    const T_Qor_LinkRuleResult rule = Qor_LinkRulesApply(
        c->pShared->params, ref.bSecondary ? e_Qor_LinkDir_Secondary : e_Qor_LinkDir_Primary,
        e_Qor_LinkOp_Modification, pQos);
    *ref.puiState = e_Qor_ContextState_Modifying;
    Qor_LinkPostContextEvent(c, usContextId, e_Qor_LinkContextEvent_Modifying, 0);
    // The state and the event above apply even to a refused modification, but the QoS is replaced
    // only on acceptance. Filters, flow ids and token keep their values either way.
    if (rule.usCause == 0 && rule.bHasQos) ref.pProfile->qos = rule.qos;
    cause = rule.usCause;
  }
  // The cause was carried out of the locked block for this call, which locks the mutex again by
  // itself. A refusal by the rules therefore arrives as the result's cause, while the function
  // returns success.
  Announce(c, e_Qor_LinkResult_Modification, usContextId, cause, pfnResult, user,
           e_Qor_LinkFn_Modify);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_LinkComponentReleaseContext(T_Qor_LinkComponent c,
                                             T_Qor_LinkContextResult pfnResult, T_Qor_UserData user,
                                             T_Qor_UInt16 usContextId) {
  if (c == nullptr) return LINK_CATCH(e_Qor_LinkFn_Release, e_Qor_Status_InvalidHandle);
  T_Qor_Status status;
  {
    Qor_MutexGuard guard(c->hMutex);
    status = ReleaseLocked(c, usContextId);
  }
  if (Qor_IsFailure(status)) return LINK_FAIL(e_Qor_LinkFn_Release, status);
  // The result is sent for each successful release, even one that merely lowered the count; the
  // deactivation event comes with the last one.
  Announce(c, e_Qor_LinkResult_Release, usContextId, 0, pfnResult, user, e_Qor_LinkFn_Release);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_LinkComponentGetActiveContext(T_Qor_LinkComponent c, T_Qor_UInt16* pusContextId) {
  const T_Qor_Status status = CheckComponent(c, pusContextId, e_Qor_LinkFn_GetActiveContext);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(c->hMutex);
  if (c->bActive && c->uiLinkType == e_Qor_LinkType_WiFi) {
    *pusContextId = c->usWiFiContextId;
    return e_Qor_Status_Success;
  }
  // Both tests are needed: ActivatePrimaryLocked sets bActive before the limit and the rules are
  // checked, so the flag can be set while the list is empty.
  if (!c->bActive || c->contexts.empty()) {
    return LINK_FAIL(e_Qor_LinkFn_GetActiveContext, e_Qor_Status_UnknownFailure);
  }
  *pusContextId = c->contexts.front()->usId;
  return e_Qor_Status_Success;
}

// An id that names no context is not an error: the state is then 0 and the call succeeds.
T_Qor_Status Qor_LinkComponentGetContextInfo(T_Qor_LinkComponent c, T_Qor_UInt16 usContextId,
                                             T_Qor_UInt32* puiState) {
  const T_Qor_Status status = CheckComponent(c, puiState, e_Qor_LinkFn_GetContextInfo);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(c->hMutex);
  // The Wi-Fi state is given only while the context has a holder and the id matches its current
  // one; an id from an earlier activation yields 0.
  if (c->uiLinkType == e_Qor_LinkType_WiFi) {
    *puiState = c->ucWiFiRefCount > 0 && c->usWiFiContextId == usContextId ? c->uiWiFiState : 0;
    return e_Qor_Status_Success;
  }
  const T_Qor_LinkContextRef ref = Qor_LinkContextFind(c, usContextId);
  *puiState = ref.puiState != nullptr ? *ref.puiState : 0;
  return e_Qor_Status_Success;
}

// Hands out a pointer into the context's own profile, not a copy. It is valid until the context is
// released, and a later accepted modification changes the values behind it.
T_Qor_Status Qor_LinkComponentGetContextQos(T_Qor_LinkComponent c, T_Qor_UInt16 usContextId,
                                            const T_Qor_QosParams** ppQos) {
  const T_Qor_Status status = CheckComponent(c, ppQos, e_Qor_LinkFn_GetContextQos);
  if (Qor_IsFailure(status)) return status;
  if (c->uiLinkType == e_Qor_LinkType_WiFi) {
    return LINK_FAIL(e_Qor_LinkFn_GetContextQos, e_Qor_Status_UnknownFailure);
  }
  Qor_MutexGuard guard(c->hMutex);
  const T_Qor_LinkContextRef ref = Qor_LinkContextFind(c, usContextId);
  if (ref.pProfile == nullptr) return LINK_FAIL(e_Qor_LinkFn_GetContextQos, e_Qor_Status_NotFound);
  *ppQos = &ref.pProfile->qos;
  return e_Qor_Status_Success;
}

// The answers are constant and do not depend on the link type or on any context, so no lock is
// taken.
T_Qor_Status Qor_LinkComponentGetCapabilities(T_Qor_LinkComponent c, T_Qor_UInt8* pbPrimaryQos,
                                              T_Qor_UInt8* pbSecond, T_Qor_UInt8* pbSecondary) {
  if (c == nullptr || pbPrimaryQos == nullptr || pbSecond == nullptr || pbSecondary == nullptr) {
    return LINK_CATCH(e_Qor_LinkFn_GetCapabilities, e_Qor_Status_InvalidHandle);
  }
  *pbPrimaryQos = *pbSecond = *pbSecondary = 1;
  return e_Qor_Status_Success;
}
