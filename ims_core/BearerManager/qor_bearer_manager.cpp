// The bearer manager: QoS sessions, and the check, reservation, update and
// release of the PDP-context bearers that carry their media.
#include <algorithm>
#include <atomic>
#include <memory>

#include "qor_bearer_private.h"
#include "qor_memory.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt32 kMediaAudio = 1, kMediaVideo = 2;
constexpr T_Qor_UInt32 kModifierAs = 1, kModifierRr = 2, kModifierRs = 3;
constexpr T_Qor_UInt32 kDirSend = 1, kDirRecv = 2, kDirSendRecv = 3;

// Tells QOR_CATCH which operation failed. Creating and destroying the manager share one number, as
// do the session and listener calls.
enum e_Fn : T_Qor_UInt16 {
  e_Fn_Create = 1,
  e_Fn_Session,
  e_Fn_Check,
  e_Fn_Reserve,
  e_Fn_Update,
  e_Fn_Release
};

// At most one manager exists. Qor_QosCreate stores it last, once the listener is registered, and
// Qor_QosDestroy clears it under g_lock.
std::atomic<T_Qor_BearerManager> g_manager{nullptr};
// The manager's lock outlives it: an answer of the link component that
// arrives while the manager goes finds it gone under this lock.
Qor_StaticMutex g_lock;

// Called at the outer edge only: the helpers below return plain statuses, and the public function
// or request body passes them through here once.
T_Qor_Status Fail(T_Qor_UInt16 function, T_Qor_Status status) {
  return QOR_CATCH(e_Qor_Module_Qos, function, status);
}

// Only a null handle means "no token"; an empty string would still count as one.
bool HasToken(T_Qor_HString hToken) { return hToken != nullptr; }

T_Qor_LinkComponent ComponentOf(T_Qor_QosSession hSession) {
  T_Qor_LinkComponent hComponent = nullptr;
  Qor_QosLinkOps().pfnGetComponent(hSession->eLinkType, &hComponent);
  return hComponent;
}

// Gives 0 when the link component reports no id, as the lookup's status is not looked at.
T_Qor_UInt16 ActiveContext(T_Qor_LinkComponent hComponent) {
  T_Qor_UInt16 id = 0;
  Qor_QosLinkOps().pfnGetActiveContext(hComponent, &id);
  return id;
}

// Wi-Fi is best effort whatever its capabilities say. Another link is so only when both kinds of
// QoS are off: cellular with primary 1 and secondary 0 still reserves.
bool BestEffort(T_Qor_QosSession hSession) {
  return hSession->eLinkType == e_Qor_QosLinkWiFi ||
         (hSession->bPrimaryQosEnabled == 0 && hSession->bSecondaryEnabled == 0);
}

void FreeMedia(T_Qor_QosMedia* pMedia) { delete pMedia; }

// The media entry at an index, created when missing.
T_Qor_QosMedia* MediaAt(T_Qor_QosSession hSession, T_Qor_UInt8 index) {
  // A media's place in the vector is its SDP index, so slots skipped over stay null and loops over
  // the media must test for that. Index 2 on an empty vector gives size 3 with slots 0 and 1 null.
  // The sum is made in unsigned int, so index 255 gives 256 and does not wrap.
  if (hSession->media.size() <= index) hSession->media.resize(index + 1u, nullptr);
  T_Qor_QosMedia*& pMedia = hSession->media[index];
  if (pMedia == nullptr) pMedia = new T_Qor_QosMedia{};
  pMedia->ucMediaIndex = index;
  return pMedia;
}

// The slot is set to null and not erased, since erasing would shift the later media off their SDP
// indexes.
void DropMedia(T_Qor_QosSession hSession, T_Qor_UInt8 index) {
  if (index >= hSession->media.size()) return;
  FreeMedia(hSession->media[index]);
  hSession->media[index] = nullptr;
}

// ucRefCount counts the media that share the bearer, and ReleaseMedia lowers it again, so one
// media must not be bound twice. bReady stays 0 while the link component's answer is awaited.
void Bind(T_Qor_QosMedia* pMedia, T_Qor_Bearer* pBearer, bool bReady) {
  ++pBearer->ucRefCount;
  pMedia->pBearer = pBearer;
  pMedia->bReady = bReady ? 1 : 0;
}

// Chooses the list a secondary bearer is kept in. Class None has no list, so callers must test for
// null; background and whatever else is not named goes to "other".
std::vector<T_Qor_Bearer*>* ListOf(T_Qor_BearerLists* pLists, T_Qor_Int32 trafficClass) {
  switch (trafficClass) {
    case e_Qor_QosClassConversational: return &pLists->conversational;
    case e_Qor_QosClassStreaming: return &pLists->streaming;
    case e_Qor_QosClassNone: return nullptr;
    default: return &pLists->other;
  }
}

// ---- Best effort -------------------------------------------------------------------

struct BestEffortFacts {
  T_Qor_UInt32 uiBandwidth;
  T_Qor_Int32 eClass;
};

BestEffortFacts BestEffortOf(T_Qor_QosSdpContext hSdp, T_Qor_UInt8 index) {
  const T_Qor_BearerSdpQueries& q = Qor_QosSdpQueries();
  // All start at 0, so a query that fails adds no bandwidth, and a media of unknown kind falls
  // into the background class.
  T_Qor_UInt32 as = 0, rr = 0, rs = 0, kind = 0, direction = 0;
  q.pfnGetMediaBandwidth(hSdp, index, kModifierAs, &as);
  q.pfnGetMediaBandwidth(hSdp, index, kModifierRr, &rr);
  q.pfnGetMediaBandwidth(hSdp, index, kModifierRs, &rs);
  q.pfnGetMediaKind(hSdp, index, &kind);
  q.pfnGetReservationDirection(hSdp, index, &direction);
  BestEffortFacts facts = {as, e_Qor_QosClassBackground};
  // AS counts in kbit/s but RR and RS in bit/s, hence the division, which drops the remainder: AS
  // 64 with RR 2000 and RS 600 gives 64 + 2 = 66. RR and RS are added before dividing, so their
  // fractions are cut once.
  if (rr != 0 || rs != 0) facts.uiBandwidth += (rr + rs) / 1000;
  // Audio or video that flows one way is streaming, both ways conversational, and with no
  // direction it has class None. Other kinds of media keep the background class set above.
  if (kind == kMediaAudio || kind == kMediaVideo) {
    facts.eClass = direction == kDirSend || direction == kDirRecv ? e_Qor_QosClassStreaming
                   : direction == kDirSendRecv                    ? e_Qor_QosClassConversational
                                                                  : e_Qor_QosClassNone;
  }
  return facts;
}

T_Qor_UInt8 MediaCount(T_Qor_QosSdpContext hSdp) {
  T_Qor_UInt8 count = 0;
  // A missing query and a failed one both count as "no media", so the loops over the media simply
  // do not run.
  const auto getCount = Qor_QosSdpQueries().pfnGetMediaCount;
  if (getCount == nullptr || Qor_IsFailure(getCount(hSdp, &count))) return 0;
  return count;
}

// Reserves nothing: each media is reported on the active context with the bandwidth and class its
// SDP asks for, given twice because what is asked is also what is had. The results are queued
// through Qor_QosDeliverLater and not called back from here, where the manager's lock is held.
void DeliverBestEffort(T_Qor_QosSession hSession) {
  const T_Qor_UInt16 contextId = ActiveContext(ComponentOf(hSession));
  std::vector<T_Qor_QosMediaResult> results;
  for (T_Qor_UInt8 i = 0, n = MediaCount(hSession->hSdp); i < n; ++i) {
    const BestEffortFacts facts = BestEffortOf(hSession->hSdp, i);
    results.push_back(
        {i, contextId, 1, facts.uiBandwidth, facts.uiBandwidth, facts.eClass, facts.eClass});
  }
  if (hSession->fpResult != nullptr) Qor_QosDeliverLater(hSession, std::move(results));
}

// ---- The media reservation step ----------------------------------------------------

// The primary request an operation builds up from its media.
using PrimaryRequest = std::unique_ptr<Qor_QosRequestRecord>;

// A request the link component refuses at once reports nothing later, so
// it leaves no outstanding count behind.
T_Qor_Status RequestContext(T_Qor_QosSession hSession, T_Qor_QosMedia* pMedia, T_Qor_HString hToken,
                            T_Qor_Bearer* pBearer, bool bActivate) {
  Qor_QosRequestRecord request;
  T_Qor_Status status = request.FillFromMedia(hSession->hSdp, *pMedia, hToken);
  if (Qor_IsFailure(status)) return status;
  // Both values are kept because earlier media of the same operation may already have requests
  // out. If media 0 was accepted (pending 1, busy 1) and media 1 is refused, the session must go
  // back to 1 and 1, not to 0 and 0.
  const T_Qor_UInt16 wasPending = hSession->usPending;
  const T_Qor_Bool wasBusy = hSession->bBusy;
  ++hSession->usPending;
  hSession->bBusy = 1;
  const T_Qor_BearerLinkOps& ops = Qor_QosLinkOps();
  const T_Qor_LinkComponent hComponent = ComponentOf(hSession);
  // An activation writes the new context's id straight into the bearer; a modification addresses
  // the id the bearer already has. Both pass the session's serial as user data, so that an answer
  // can be matched to a live session through Qor_QosSessionOfSerial.
  if (bActivate) {
    status =
        ops.pfnActivateSecondary(hComponent, Qor_QosActivationResult, Qor_QosSerialOf(hSession),
                                 ActiveContext(hComponent), request.Get(), &pBearer->usContextId);
  } else {
    status = ops.pfnModify(hComponent, Qor_QosModificationResult, Qor_QosSerialOf(hSession),
                           pBearer->usContextId, &request.Profile());
  }
  if (Qor_IsFailure(status)) {
    hSession->usPending = wasPending;
    hSession->bBusy = wasBusy;
  }
  return status;
}

// Takes a media off a new bearer whose activation was refused at once.
void DropNewBearer(T_Qor_BearerManager hManager, T_Qor_QosMedia* pMedia) {
  // Meant only for a bearer that ReserveMedia has just made: it is deleted without a look at the
  // reference count. It leaves its list first, so that no later search meets a freed bearer.
  T_Qor_Bearer* pBearer = pMedia->pBearer;
  Qor_QosUnlistBearer(&hManager->lists, pBearer);
  delete pBearer;
  pMedia->pBearer = nullptr;
  pMedia->bReady = 0;
}

// The primary request grows to carry what it does not cover yet.
void WidenPrimary(Qor_QosRequestRecord* pPrimary, const T_Qor_QosProfile& need) {
  // Works on the profile form, where two requests can be compared and merged, and writes the
  // result back as parameters. A request that already covers the need is left as it is.
  const T_Qor_QosProfile asked = Qor_QosProfileOfParams(pPrimary->Profile());
  if (Qor_QosCovers(asked, need)) return;
  T_Qor_QosProfile merged = asked;
  Qor_QosMerge(&merged, need);
  pPrimary->Profile() = Qor_QosParamsOf(merged);
}

T_Qor_Status UsePrimary(T_Qor_QosSession hSession, T_Qor_QosMedia* pMedia, T_Qor_HString hToken,
                        bool* pbModifyPrimary, PrimaryRequest* pPrimary) {
  T_Qor_BearerManager hManager = hSession->hManager;
  T_Qor_Bearer*& pPrimaryBearer = hManager->lists.pPrimary;
  // Only a record made here starts with a pending request. One that CreateSession prepared keeps
  // its own count, which Qor_QosCheckResources reads to decide whether QoS is still required.
  if (pPrimaryBearer == nullptr) {
    pPrimaryBearer = new T_Qor_Bearer{};
    pPrimaryBearer->ucPendingRequests = 1;
  }
  T_Qor_Bearer* pBearer = pPrimaryBearer;
  pBearer->eKind = 0;
  Bind(pMedia, pBearer, false);
  pBearer->eState = e_Qor_BearerStatePrimaryPending;
  if (HasToken(hToken)) pBearer->bHasToken = 1;
  // The request of this media replaces an earlier one's but keeps what that
  // asked: the one modification must carry every media of the operation.
  const bool bEarlier = *pPrimary != nullptr;
  // Copied by value, since the reset on the next line frees the record it comes from.
  const T_Qor_QosParams earlier = bEarlier ? (*pPrimary)->Profile() : T_Qor_QosParams{};
  pPrimary->reset(new Qor_QosRequestRecord);
  T_Qor_Status status = (*pPrimary)->FillFromMedia(hSession->hSdp, *pMedia, hToken);
  if (Qor_IsFailure(status)) return status;
  if (bEarlier) WidenPrimary(pPrimary->get(), Qor_QosProfileOfParams(earlier));
  Qor_QosFillBearer(*pMedia, HasToken(hToken), pBearer);
  const T_Qor_LinkComponent hComponent = ComponentOf(hSession);
  pBearer->usContextId = ActiveContext(hComponent);
  // Stays null when the context reports no QoS; the comparison then runs against an all-zero
  // profile.
  const T_Qor_QosParams* pContextQos = nullptr;
  Qor_QosLinkOps().pfnGetContextQos(hComponent, pBearer->usContextId, &pContextQos);
  const T_Qor_QosProfile contextProfile =
      pContextQos != nullptr ? Qor_QosProfileOfParams(*pContextQos) : T_Qor_QosProfile{};
  // The active context already carries enough, so the media is ready at once and no modification
  // is asked for on its account. The flag is left alone and not cleared, since an earlier media of
  // the operation may have set it.
  if (Qor_QosCovers(contextProfile, pBearer->Requested)) {
    pMedia->bReady = 1;
    pBearer->eState = e_Qor_BearerStatePrimaryGranted;
    Qor_QosMerge(&pBearer->Granted, contextProfile);
    return e_Qor_Status_Success;
  }
  *pbModifyPrimary = true;
  // Nothing is sent from here. The flag makes the caller send one modification after its loop, and
  // the request is widened to hold whatever the bearer is now asked for.
  WidenPrimary(pPrimary->get(), pBearer->Requested);
  return e_Qor_Status_Success;
}

T_Qor_Status ReserveMedia(T_Qor_QosSession hSession, T_Qor_QosMedia* pMedia, T_Qor_HString hToken,
                          bool* pbModifyPrimary, PrimaryRequest* pPrimary) {
  // Tries the cheapest way first: a bearer that is large enough, then growing one that is too
  // small, then a new secondary context, and last the primary context. With none of these open to
  // the session the answer is NotSupported.
  T_Qor_BearerManager hManager = hSession->hManager;
  T_Qor_Status status = Qor_QosComputeMedia(hSession->hSdp, pMedia, HasToken(hToken));
  if (Qor_IsFailure(status)) return status;
  // The handles are compared because Qor_QosReserveLocked passes the session's own token: without
  // the test that string would be destroyed and then copied. A token that comes from the caller
  // replaces the session's copy.
  if (HasToken(hToken) && hToken != hSession->hAuthToken) {
    Qor_StringDestroy(&hSession->hAuthToken);
    Qor_StringCreateCopy(hToken, &hSession->hAuthToken);
  }
  const T_Qor_BearerFound found =
      Qor_QosFindBearer(hManager->lists, hSession, *pMedia, HasToken(hToken));
  if (found.pBearer != nullptr && !found.bTooSmall) {
    // A secondary bearer reserved with a token stays another session's own.
    if (!HasToken(hToken) || found.pBearer == hManager->lists.pPrimary)
      Bind(pMedia, found.pBearer, true);
    return e_Qor_Status_Success;
  }
  // Without a token, a bearer that fits in kind but not in size is grown by modification. The
  // media is bound at once but stays not ready until the answer comes.
  if (found.pBearer != nullptr && !HasToken(hToken)) {
    T_Qor_Bearer* pBearer = found.pBearer;
    Bind(pMedia, pBearer, false);
    pBearer->bHasToken = 0;
    Qor_QosFillBearer(*pMedia, false, pBearer);
    pBearer->eState = e_Qor_BearerStateModifying;
    pBearer->ucPendingRequests = 1;
    return RequestContext(hSession, pMedia, hToken, pBearer, false);
  }
  // Background traffic gets no context of its own and goes on to the primary one.
  if (hSession->bSecondaryEnabled == 1 &&
      pMedia->Profile.eTrafficClass != e_Qor_QosClassBackground) {
    T_Qor_Bearer* pBearer = new T_Qor_Bearer{};
    pBearer->eState = e_Qor_BearerStateActivating;
    pBearer->eKind = 1;
    pBearer->ucPendingRequests = 1;
    // Marks the session that made the bearer; other sessions' media may meet it in the manager's
    // lists, which all sessions share.
    pBearer->hOwner = hSession;
    Bind(pMedia, pBearer, false);
    Qor_QosFillBearer(*pMedia, HasToken(hToken), pBearer);
    // Listed before the request goes out, so that the bearer can already be found when the answer
    // arrives.
    std::vector<T_Qor_Bearer*>* pList = ListOf(&hManager->lists, pBearer->Requested.eTrafficClass);
    if (pList != nullptr) pList->push_back(pBearer);
    status = RequestContext(hSession, pMedia, hToken, pBearer, true);
    if (Qor_IsSuccess(status)) return status;
    // At the component's limit: the primary context may still carry it.
    DropNewBearer(hManager, pMedia);
  }
  if (hSession->bPrimaryQosEnabled == 1)
    return UsePrimary(hSession, pMedia, hToken, pbModifyPrimary, pPrimary);
  return e_Qor_Status_NotSupported;
}

// Sends the one modification that stands for the whole operation, after the loop over the media
// has gathered their needs in the request. Whatever the link component answers other than success
// reaches the caller as NotSupported.
T_Qor_Status ModifyPrimary(T_Qor_QosSession hSession, const PrimaryRequest& primary) {
  ++hSession->usPending;
  hSession->bBusy = 1;
  const T_Qor_LinkComponent hComponent = ComponentOf(hSession);
  const T_Qor_Status status =
      Qor_QosLinkOps().pfnModify(hComponent, Qor_QosModificationResult, Qor_QosSerialOf(hSession),
                                 ActiveContext(hComponent), &primary->Profile());
  return status == e_Qor_Status_Success ? e_Qor_Status_Success : e_Qor_Status_NotSupported;
}

// The per-media release.
void ReleaseMedia(T_Qor_QosSession hSession, T_Qor_QosMedia* pMedia) {
  // The media must be bound: both callers test pBearer before they come here.
  T_Qor_BearerManager hManager = hSession->hManager;
  T_Qor_Bearer* pBearer = pMedia->pBearer;
  // The count is unsigned, so lowering it at 0 would wrap to its largest value and the bearer
  // would look shared.
  if (pBearer->ucRefCount > 0) --pBearer->ucRefCount;
  const T_Qor_Int32 state = pBearer->eState;
  if (pBearer->eKind == 1 &&
      (state == e_Qor_BearerStateActivating || state == e_Qor_BearerStateActive ||
       state == e_Qor_BearerStateModified)) {
    // The context goes only with its last media. With two media on one bearer the first release
    // takes the count from 2 to 1 and just clears that media's figures; the second takes it to 0
    // and asks for the release. The manager is the user data here because the session may be gone
    // before the release ends.
    if (pBearer->ucRefCount == 0) {
      pBearer->eState = e_Qor_BearerStateReleasing;
      Qor_QosLinkOps().pfnRelease(hManager->hCellular, Qor_QosReleaseResult, hManager,
                                  pBearer->usContextId);
    } else {
      pMedia->Profile = pMedia->PrevProfile = {};
      pMedia->Limit = pMedia->PrevLimit = {};
      pMedia->flowIds.clear();
    }
    // Unbound either way: a context being released must not count as the
    // media's reservation, and the bearer is freed when the release ends.
    pMedia->pBearer = nullptr;
    pMedia->bReady = 0;
    return;
  }
  // For the primary only the record is deleted. The context itself is the link's active one and
  // stays up, so no release is sent.
  if (pBearer == hManager->lists.pPrimary && state == e_Qor_BearerStatePrimaryGranted &&
      pBearer->ucRefCount == 0) {
    delete pBearer;
    hManager->lists.pPrimary = nullptr;
    pMedia->pBearer = nullptr;
    pMedia->bReady = 0;
  }
}

T_Qor_Status UpdateMedia(T_Qor_QosSession hSession, T_Qor_QosMedia* pMedia, T_Qor_HString hToken,
                         bool* pbModifyPrimary, PrimaryRequest* pPrimary) {
  T_Qor_Bearer* pBearer = pMedia->pBearer;
  if (pBearer == nullptr) return ReserveMedia(hSession, pMedia, hToken, pbModifyPrimary, pPrimary);
  const T_Qor_Int32 state = pBearer->eState;
  const bool secondary = state == e_Qor_BearerStateActive || state == e_Qor_BearerStateModified;
  // A bearer in any other state, such as activating or modifying, still has an answer to come; the
  // media is left as it is and the update goes on with the next one.
  if (!secondary && state != e_Qor_BearerStatePrimaryGranted) return e_Qor_Status_Success;
  // Starts at 1 so that a failed query is not taken for port 0, which in SDP means the media is
  // switched off and here gives its bearer back.
  T_Qor_UInt16 port = 1;
  Qor_QosSdpQueries().pfnGetMediaPort(hSession->hSdp, pMedia->ucMediaIndex, &port);
  if (port == 0) {
    ReleaseMedia(hSession, pMedia);
    return e_Qor_Status_Success;
  }
  // Qor_QosComputeMedia overwrites both, so they are kept for the case where the granted bearer
  // still covers the new SDP: the media then goes on with the figures it was reserved with, and no
  // request is sent.
  const T_Qor_QosProfile prevProfile = pMedia->Profile;
  const T_Qor_QosLimit prevLimit = pMedia->Limit;
  pMedia->flowIds.clear();
  T_Qor_Status status = Qor_QosComputeMedia(hSession->hSdp, pMedia, HasToken(hToken));
  if (Qor_IsFailure(status)) return status;
  if (Qor_QosCovers(pBearer->Granted, pMedia->Profile)) {
    pMedia->Profile = prevProfile;
    pMedia->Limit = prevLimit;
    return e_Qor_Status_Success;
  }
  // A secondary bearer is modified at once, on its own context. A primary one only adds to the
  // shared request, which UpdateBody sends after both loops.
  if (secondary) {
    pMedia->bReady = 0;
    return RequestContext(hSession, pMedia, hToken, pBearer, false);
  }
  *pbModifyPrimary = true;
  // An earlier media's request is kept and widened; only the first media to need the primary
  // context creates it.
  if (*pPrimary == nullptr) {
    pPrimary->reset(new Qor_QosRequestRecord);
    status = (*pPrimary)->FillFromMedia(hSession->hSdp, *pMedia, hToken);
  }
  if (Qor_IsSuccess(status)) WidenPrimary(pPrimary->get(), pMedia->Profile);
  return status;
}

// Empty slots do not count against the session, so one without any media entries is ready too.
bool AllBoundAndReady(T_Qor_QosSession hSession) {
  for (const T_Qor_QosMedia* pMedia : hSession->media) {
    if (pMedia != nullptr && (pMedia->pBearer == nullptr || pMedia->bReady == 0)) return false;
  }
  return true;
}

T_Qor_Status ReserveBody(T_Qor_QosSession hSession, T_Qor_HString hAuthToken) {
  // The old token goes even when the new request has none. The session keeps its own copy because
  // Qor_QosReserveLocked takes the token from the session and not from an argument.
  Qor_StringDestroy(&hSession->hAuthToken);
  if (HasToken(hAuthToken)) Qor_StringCreateCopy(hAuthToken, &hSession->hAuthToken);
  return Qor_QosReserveLocked(hSession);
}

T_Qor_Status UpdateBody(T_Qor_QosSession hSession, T_Qor_HString hAuthToken) {
  if (BestEffort(hSession)) {
    DeliverBestEffort(hSession);
    return e_Qor_Status_Success;
  }
  const T_Qor_QosSdpContext hSdp = hSession->hSdp;
  T_Qor_Status status = e_Qor_Status_Success;
  bool modifyPrimary = false;
  PrimaryRequest primary;
  // Read before the loops because MediaAt lengthens the vector. Slots below this are updated and
  // those above are new and get reserved: with 1 entry and 3 media in the SDP, index 0 is updated
  // and 1 and 2 are reserved. The first failure ends both loops.
  const size_t existing = hSession->media.size();
  for (size_t i = 0; i < existing && Qor_IsSuccess(status); ++i) {
    T_Qor_QosMedia* pMedia = hSession->media[i];
    if (pMedia != nullptr)
      status = UpdateMedia(hSession, pMedia, hAuthToken, &modifyPrimary, &primary);
  }
  for (size_t i = existing, n = MediaCount(hSdp); i < n && Qor_IsSuccess(status); ++i) {
    T_Qor_QosMedia* pMedia = MediaAt(hSession, static_cast<T_Qor_UInt8>(i));
    if (pMedia->bReady == 0)
      status = ReserveMedia(hSession, pMedia, hAuthToken, &modifyPrimary, &primary);
  }
  if (Qor_IsSuccess(status) && modifyPrimary) status = ModifyPrimary(hSession, primary);
  return Qor_IsSuccess(status) ? status : Fail(e_Fn_Update, status);
}

// Reserve and Update: under the lock the session takes the request's
// callback and SDP, unless it is busy, and the body runs.
T_Qor_Status RunRequest(T_Qor_UInt16 function,
                        T_Qor_Status (*body)(T_Qor_QosSession, T_Qor_HString),
                        T_Qor_QosSession hSession, T_Qor_QosSdpContext hSdp,
                        T_Qor_QosResultFunction fnResult, T_Qor_HString hAuthToken,
                        T_Qor_UserData user) {
  if (hSession == nullptr || hSdp == nullptr) return Fail(function, e_Qor_Status_InvalidHandle);
  // The handles are tested before this line because the lock is reached through the session.
  Qor_MutexGuard guard(hSession->hManager->hMutex);
  // A busy session keeps the callback its outstanding requests report to.
  if (hSession->bBusy == 1) return Fail(function, e_Qor_Status_UnknownFailure);
  // Stored before the body runs, since the bodies read the SDP and the callback from the session.
  // A null callback is accepted: the places that queue results test for it.
  hSession->fpResult = fnResult;
  hSession->pUserData = user;
  hSession->hSdp = hSdp;
  return body(hSession, hAuthToken);  // each body reports its own failures
}

}  // namespace

// ---- Shared with the results -------------------------------------------------------

T_Qor_BearerManager Qor_QosManagerInstance() { return g_manager.load(); }

T_Qor_Mutex Qor_QosManagerMutex() { return g_lock.Get(); }

// Call with the manager's lock held. A serial is used instead of the address because a new session
// may be given a freed one's address, and a late answer would then reach the wrong session. Null
// means the session is gone.
T_Qor_QosSession Qor_QosSessionOfSerial(T_Qor_BearerManager hManager, uintptr_t serial) {
  for (T_Qor_QosSession hSession : hManager->sessions) {
    if (hSession->serial == serial) return hSession;
  }
  return nullptr;
}

T_Qor_UserData Qor_QosSerialOf(T_Qor_QosSession hSession) {
  return reinterpret_cast<T_Qor_UserData>(hSession->serial);
}

// The handle is only compared and not read through, so it may belong to a session that has already
// been deleted.
bool Qor_QosSessionLive(T_Qor_BearerManager hManager, T_Qor_QosSession hSession) {
  if (hManager == nullptr) return false;
  const auto& sessions = hManager->sessions;
  return std::find(sessions.begin(), sessions.end(), hSession) != sessions.end();
}

T_Qor_QosProfile Qor_QosProfileOfParams(const T_Qor_QosParams& p) {
  // Filled by position, downlink before uplink in both pairs; a change to the member order of
  // T_Qor_QosProfile must be followed here.
  return {p.uiMaxBitRateDl, p.uiMaxBitRateUl, p.uiGuaranteedBitRateDl, p.uiGuaranteedBitRateUl,
          static_cast<T_Qor_Int32>(p.eTrafficClass)};
}

T_Qor_UInt32 Qor_QosLargerMax(const T_Qor_QosProfile& p) {
  return std::max(p.uiMaxBitRateDl, p.uiMaxBitRateUl);
}

void Qor_QosUnlistBearer(T_Qor_BearerLists* pLists, T_Qor_Bearer* pBearer) {
  // Searches all three lists instead of asking ListOf, because a modification may have changed the
  // bearer's requested class since it was listed. The bearer itself is not freed.
  for (std::vector<T_Qor_Bearer*>* pList :
       {&pLists->conversational, &pLists->streaming, &pLists->other}) {
    pList->erase(std::remove(pList->begin(), pList->end(), pBearer), pList->end());
  }
}

T_Qor_Status Qor_QosReserveLocked(T_Qor_QosSession hSession) {
  // The caller holds the manager's lock and has set the session's SDP, token and callback, as
  // RunRequest and ReserveBody do.
  if (BestEffort(hSession)) {
    DeliverBestEffort(hSession);
    return e_Qor_Status_Success;
  }
  const T_Qor_UInt8 count = MediaCount(hSession->hSdp);
  // Without media the request succeeds, and no result is delivered for it.
  if (count == 0) return e_Qor_Status_Success;
  bool modifyPrimary = false;
  PrimaryRequest primary;
  T_Qor_Status status = e_Qor_Status_Success;
  for (T_Qor_UInt8 i = 0; i < count && Qor_IsSuccess(status); ++i) {
    T_Qor_QosMedia* pMedia = MediaAt(hSession, i);
    // Media that are already ready are passed over, so reserving again asks only for what is
    // lacking. A media that fails loses its entry and ends the loop; the ones before it keep
    // theirs.
    if (pMedia->bReady == 0)
      status = ReserveMedia(hSession, pMedia, hSession->hAuthToken, &modifyPrimary, &primary);
    if (Qor_IsFailure(status)) DropMedia(hSession, i);
  }
  if (Qor_IsSuccess(status) && modifyPrimary) status = ModifyPrimary(hSession, primary);
  if (Qor_IsFailure(status)) return Fail(e_Fn_Reserve, status);
  // With nothing outstanding no answer will come from the link component to set off the results,
  // so they are queued here. Otherwise they have to wait for the answers.
  if (hSession->usPending == 0 && AllBoundAndReady(hSession) && hSession->fpResult != nullptr) {
    Qor_QosDeliverLater(hSession, Qor_QosBuildResults(hSession, true));
  }
  return e_Qor_Status_Success;
}

// ---- Manager -----------------------------------------------------------------------

T_Qor_Status Qor_QosCreate(T_Qor_BearerManager* phManager) {
  if (phManager == nullptr) return Fail(e_Fn_Create, e_Qor_Status_NullPointer);
  *phManager = nullptr;
  if (g_manager.load() != nullptr) return Fail(e_Fn_Create, e_Qor_Status_UnknownFailure);
  // Owns the record until the listener is registered, so each failure return below frees it, and
  // the caller's handle is still null.
  std::unique_ptr<T_Qor_BearerManagerRecord> manager(new T_Qor_BearerManagerRecord{});
  manager->hMutex = g_lock.Get();
  const T_Qor_BearerLinkOps& ops = Qor_QosLinkOps();
  T_Qor_Status status = manager->hMutex == nullptr
                            ? T_Qor_Status{e_Qor_Status_UnknownFailure}
                            : ops.pfnGetComponent(e_Qor_QosLinkCellular, &manager->hCellular);
  if (Qor_IsSuccess(status)) {
    // The context event is the only callback wanted. The record's address goes along as user data,
    // which is why Qor_QosDestroy unregisters the listener before it frees the record.
    const T_Qor_LinkListener listener = {nullptr, Qor_QosContextEvent, nullptr, nullptr};
    status = ops.pfnRegisterListener(manager->hCellular, &listener, manager.get(),
                                     &manager->usLinkListenerId);
  }
  if (Qor_IsFailure(status)) return Fail(e_Fn_Create, status);
  *phManager = manager.release();
  g_manager.store(*phManager);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_QosDestroy(T_Qor_BearerManager* phManager) {
  if (phManager == nullptr || *phManager == nullptr)
    return Fail(e_Fn_Create, e_Qor_Status_InvalidHandle);
  T_Qor_BearerManager hManager = *phManager;
  const T_Qor_BearerLinkOps& ops = Qor_QosLinkOps();
  // The order matters: first no new context events, then no queued deliveries, and only then the
  // lock and the freeing of what those callbacks would use.
  ops.pfnUnregisterListener(hManager->hCellular, hManager->usLinkListenerId);
  Qor_QosDropDeliveries(hManager);  // stops its timers without the lock their callbacks take
  {
    Qor_MutexGuard guard(hManager->hMutex);
    g_manager.store(nullptr);
    // The link's active context is not the manager's to close. With 5 active and bearers on 5 and
    // 6, only 6 is released, though both records are deleted. The releases carry no callback
    // because no manager will be left to take the answer.
    const T_Qor_UInt16 active = ActiveContext(hManager->hCellular);
    for (auto* pList :
         {&hManager->lists.conversational, &hManager->lists.streaming, &hManager->lists.other}) {
      for (T_Qor_Bearer* pBearer : *pList) {
        if (pBearer->usContextId != active)
          ops.pfnRelease(hManager->hCellular, nullptr, nullptr, pBearer->usContextId);
        delete pBearer;
      }
    }
    delete hManager->lists.pPrimary;
    // Sessions still open go with the manager, so their handles must not be used or destroyed
    // afterwards.
    for (T_Qor_QosSession hSession : hManager->sessions) {
      for (T_Qor_QosMedia* pMedia : hSession->media) FreeMedia(pMedia);
      Qor_StringDestroy(&hSession->hAuthToken);
      delete hSession;
    }
  }
  // Stands outside the guard's block, so that the lock is given back before the record that names
  // it is freed.
  delete hManager;
  *phManager = nullptr;
  return e_Qor_Status_Success;
}

// ---- Sessions ----------------------------------------------------------------------

T_Qor_Status Qor_QosCreateSession(T_Qor_BearerManager hManager, T_Qor_QosSession* phSession,
                                  T_Qor_UInt32 eLinkType) {
  if (phSession == nullptr) return Fail(e_Fn_Session, e_Qor_Status_NullPointer);
  if (hManager == nullptr) return Fail(e_Fn_Session, e_Qor_Status_InvalidHandle);
  const T_Qor_BearerLinkOps& ops = Qor_QosLinkOps();
  // Read before the lock: the configuration is reached through the ServiceManager.
  const T_Qor_Bool secondaryConfigured = ops.pfnSecondaryConfigured();
  Qor_MutexGuard guard(hManager->hMutex);
  T_Qor_QosSession hSession = new T_Qor_QosSessionRecord{};
  hSession->eLinkType = eLinkType;
  hSession->hManager = hManager;
  // Taken under the lock from a counter that only goes up, so sessions of one manager do not share
  // a serial.
  hSession->serial = ++hManager->nextSerial;
  hSession->bSecondaryEnabled = secondaryConfigured;
  T_Qor_LinkComponent hComponent = nullptr;
  T_Qor_UInt8 primaryQos = 0, second = 0, secondary = 0;
  T_Qor_Status status = ops.pfnGetComponent(eLinkType, &hComponent);
  if (Qor_IsSuccess(status))
    status = ops.pfnGetCapabilities(hComponent, &primaryQos, &second, &secondary);
  // The session is not in the manager's list yet and holds no media or token, so deleting the
  // record undoes everything.
  if (Qor_IsFailure(status)) {
    delete hSession;
    return Fail(e_Fn_Session, status);
  }
  // Secondary contexts need both the configuration and the link's capability: "YES" on a link that
  // reports 0 ends as 0.
  if (secondary != 1) hSession->bSecondaryEnabled = 0;
  hSession->bPrimaryQosEnabled = primaryQos;
  // A cellular session that can use only the primary context gets its record now, with Granted set
  // to the QoS the active context has already, so that a check has something to measure against
  // before the first reservation.
  if (primaryQos == 1 && hSession->bSecondaryEnabled == 0 && eLinkType == e_Qor_QosLinkCellular) {
    T_Qor_Bearer*& pPrimary = hManager->lists.pPrimary;
    if (pPrimary == nullptr) pPrimary = new T_Qor_Bearer{};
    pPrimary->eState = e_Qor_BearerStateIdle;
    pPrimary->eKind = 0;
    pPrimary->usContextId = ActiveContext(hComponent);
    const T_Qor_QosParams* pQos = nullptr;
    if (Qor_IsSuccess(ops.pfnGetContextQos(hComponent, pPrimary->usContextId, &pQos)) &&
        pQos != nullptr) {
      pPrimary->Granted = Qor_QosProfileOfParams(*pQos);
    }
  }
  hManager->sessions.push_back(hSession);
  *phSession = hSession;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_QosDestroySession(T_Qor_QosSession* phSession) {
  if (phSession == nullptr || *phSession == nullptr)
    return Fail(e_Fn_Session, e_Qor_Status_InvalidHandle);
  T_Qor_QosSession hSession = *phSession;
  T_Qor_BearerManager hManager = hSession->hManager;
  Qor_MutexGuard guard(hManager->hMutex);
  for (auto it = hSession->media.rbegin(); it != hSession->media.rend(); ++it) FreeMedia(*it);
  Qor_StringDestroy(&hSession->hAuthToken);
  auto& sessions = hManager->sessions;
  sessions.erase(std::remove(sessions.begin(), sessions.end(), hSession), sessions.end());
  // Results queued for this session are dropped under the same lock, before the record they refer
  // to is deleted.
  Qor_QosForgetDeliveries(hManager, hSession);
  delete hSession;
  *phSession = nullptr;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_QosAddListener(T_Qor_QosSession hSession, const T_Qor_QosListener* pCallbacks,
                                T_Qor_UserData user, T_Qor_UInt16* pusId) {
  if (pusId == nullptr) return Fail(e_Fn_Session, e_Qor_Status_NullPointer);
  if (hSession == nullptr || pCallbacks == nullptr)
    return Fail(e_Fn_Session, e_Qor_Status_InvalidHandle);
  // The session only leads to the manager, which owns the listeners: they outlive the session, and
  // an id can be removed through another session of the same manager.
  T_Qor_BearerManager hManager = hSession->hManager;
  Qor_MutexGuard guard(hManager->hMutex);
  auto inUse = [hManager](T_Qor_UInt16 id) {
    return id == 0 || std::any_of(hManager->listeners.begin(), hManager->listeners.end(),
                                  [id](const T_Qor_QosListenerEntry& e) { return e.usId == id; });
  };
  // Goes on from the last id given, passing over 0 and ids still in use. After 65535 the 16-bit
  // counter wraps to 0, which is refused, and so goes on to 1.
  T_Qor_UInt16 id = hManager->usNextListenerId;
  do ++id;
  while (inUse(id));
  hManager->usNextListenerId = id;
  hManager->listeners.push_back({*pCallbacks, user, id});
  *pusId = id;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_QosRemoveListener(T_Qor_QosSession hSession, T_Qor_UInt16 usId) {
  if (hSession == nullptr) return Fail(e_Fn_Session, e_Qor_Status_InvalidHandle);
  T_Qor_BearerManager hManager = hSession->hManager;
  Qor_MutexGuard guard(hManager->hMutex);
  auto& listeners = hManager->listeners;
  // An unknown id removes nothing and is still a success.
  listeners.erase(
      std::remove_if(listeners.begin(), listeners.end(),
                     [usId](const T_Qor_QosListenerEntry& e) { return e.usId == usId; }),
      listeners.end());
  return e_Qor_Status_Success;
}

// ---- Check, reserve, update, release -----------------------------------------------

T_Qor_Status Qor_QosCheckResources(T_Qor_QosSession hSession, T_Qor_QosSdpContext hSdp,
                                   T_Qor_Bool bAttach, T_Qor_HString hAuthToken,
                                   T_Qor_QosMediaStatus** ppStatus, T_Qor_UInt8* pucCount) {
  if (hSession == nullptr || hSdp == nullptr || ppStatus == nullptr || pucCount == nullptr)
    return Fail(e_Fn_Check, e_Qor_Status_InvalidHandle);
  T_Qor_BearerManager hManager = hSession->hManager;
  Qor_MutexGuard guard(hManager->hMutex);
  hSession->hSdp = hSdp;
  const T_Qor_UInt8 count = MediaCount(hSdp);
  // Both outputs are left unwritten here, so the caller must set them beforehand to tell an SDP
  // without media from a filled array.
  if (count == 0) return e_Qor_Status_Success;
  T_Qor_QosMediaStatus* pStatus = nullptr;
  // On success the array passes to the caller, who has to free it; on a failure it is freed below
  // and the outputs stay unwritten.
  T_Qor_Status status = Qor_AllocT(count * sizeof(T_Qor_QosMediaStatus), &pStatus);
  if (Qor_IsFailure(status)) return Fail(e_Fn_Check, status);
  const bool bestEffort = BestEffort(hSession);
  const T_Qor_UInt16 active = bestEffort ? ActiveContext(ComponentOf(hSession)) : 0;
  for (T_Qor_UInt8 i = 0; i < count; ++i) {
    T_Qor_QosMediaStatus& s = pStatus[i];
    s.ucMediaIndex = i;
    if (bestEffort) {
      const BestEffortFacts facts = BestEffortOf(hSdp, i);
      s = {i, 1, 1, 0, facts.uiBandwidth, facts.eClass, active};
      continue;
    }
    const T_Qor_Bearer* pPrimary = hManager->lists.pPrimary;
    // Not required only when secondary contexts are off and a primary record exists without a
    // first request pending. With secondary contexts on, without a primary, or with one that
    // UsePrimary has just created, it is 1.
    s.bQosRequired =
        hSession->bSecondaryEnabled == 0 && pPrimary != nullptr && pPrimary->ucPendingRequests != 1
            ? 0
            : 1;
    // A check also creates the session's media entries and computes their needs; a later
    // reservation works on the same entries.
    T_Qor_QosMedia* pMedia = MediaAt(hSession, i);
    status = Qor_QosComputeMedia(hSdp, pMedia, HasToken(hAuthToken));
    if (Qor_IsFailure(status)) break;
    const T_Qor_BearerFound found =
        Qor_QosFindBearer(hManager->lists, hSession, *pMedia, HasToken(hAuthToken));
    if (found.pBearer == nullptr || found.bTooSmall) {
      // A media of class None needs no bearer, so it is reported as served, with bandwidth 0 and
      // context 0, and its entry is dropped. For other classes a missing or too small bearer
      // leaves the media without one.
      if (pMedia->Profile.eTrafficClass == e_Qor_QosClassNone) {
        s = {i, 1, 1, 1, 0, e_Qor_QosClassNone, 0};
        DropMedia(hSession, i);
      }
      continue;
    }
    s.bAvailable = 1;
    // The figures are what the bearer was granted, which may be more than this media asks for.
    s.eTrafficClass = found.pBearer->Granted.eTrafficClass;
    s.uiBandwidth = Qor_QosLargerMax(found.pBearer->Granted);
    s.usContextId = found.pBearer->usContextId;
    if (bAttach == 1) {
      s.bAttached = 1;
      // A media that is ready is bound already; binding it again on a repeated check would count
      // it twice, and its bearer would not be released with its last media.
      if (pMedia->bReady == 0) Bind(pMedia, found.pBearer, true);
    }
  }
  if (Qor_IsFailure(status)) {
    Qor_Free(&pStatus);
    return Fail(e_Fn_Check, status);
  }
  *ppStatus = pStatus;
  *pucCount = count;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_QosReserveResources(T_Qor_QosSession hSession, T_Qor_QosSdpContext hSdp,
                                     T_Qor_QosResultFunction fnResult, T_Qor_HString hAuthToken,
                                     T_Qor_UserData user) {
  return RunRequest(e_Fn_Reserve, ReserveBody, hSession, hSdp, fnResult, hAuthToken, user);
}

T_Qor_Status Qor_QosUpdateResources(T_Qor_QosSession hSession, T_Qor_QosSdpContext hSdp,
                                    T_Qor_QosResultFunction fnResult, T_Qor_HString hAuthToken,
                                    T_Qor_UserData user) {
  return RunRequest(e_Fn_Update, UpdateBody, hSession, hSdp, fnResult, hAuthToken, user);
}

T_Qor_Status Qor_QosReleaseResources(T_Qor_QosSession hSession) {
  if (hSession == nullptr) return Fail(e_Fn_Release, e_Qor_Status_InvalidHandle);
  // Wi-Fi is best effort, so there is no bearer to give back.
  if (hSession->eLinkType == e_Qor_QosLinkWiFi) return e_Qor_Status_Success;
  T_Qor_BearerManager hManager = hSession->hManager;
  Qor_MutexGuard guard(hManager->hMutex);
  // The media entries stay in the session, and an update that finds one without a bearer reserves
  // for it afresh.
  for (T_Qor_QosMedia* pMedia : hSession->media) {
    if (pMedia != nullptr && pMedia->pBearer != nullptr) ReleaseMedia(hSession, pMedia);
  }
  return e_Qor_Status_Success;
}
