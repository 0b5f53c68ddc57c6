// The session's medium: our side of it in the offer or the answer, and
// what the multimedia session reports of it afterwards. Established, the
// session is Connected and its MSRP session connects or listens by the
// a=setup pair; removed, the session ends.
#include <cstring>
#include <iterator>

#include "qor_im_chat_private.h"
#include "qor_line.h"
#include "qor_memory.h"
#include "qor_msrp_file.h"

namespace qor_im_chat {
namespace {

constexpr T_Qor_Int32 kReasonRemovedConnected = 2;
constexpr T_Qor_Int32 kReasonRemovedEarly = 1;
constexpr T_Qor_Int32 kReasonSetupFailed = 8;
// A chat line, a CPIM envelope or an IMDN is held whole until its end line
// comes: with no size set, a peer still may not make us hold more than this.
constexpr T_Qor_UInt32 kHeldMessageDefaultBound = 1u << 20;

T_Qor_Status Assign(T_Qor_HString* phText, const char* pText) {
  Qor_StringDestroy(phText);
  return Qor_StringCreateFromUtf8(pText, phText);
}

// A list of types into a side's array (any old one released first).
template <typename Count, typename Types>
T_Qor_Status SetTypes(T_Qor_HString** pphTypes, Count* pCount, const Types& types) {
  for (Count i = 0; i < *pCount; i++) Qor_StringDestroy(&(*pphTypes)[i]);
  Qor_Free(pphTypes);
  *pCount = 0;
  T_Qor_Status status = Qor_AllocT(std::size(types) * sizeof(T_Qor_HString), pphTypes);
  for (const char* pType : types) {
    if (Qor_IsFailure(status)) break;
    status = Assign(&(*pphTypes)[*pCount], pType);
    if (Qor_IsSuccess(status)) ++*pCount;
  }
  return status;
}

// A chat takes lines in CPIM envelopes (RFC 3862), and bare as our earlier
// releases send them; inside an envelope also notifications (RFC 5438).
// A group chat's lines travel in envelopes.
T_Qor_Status SetAcceptTypes(T_Qor_MsrpMediaDescription* pSide, T_Qor_Int32 eKind) {
  static constexpr const char* kAnything[] = {"*", "message/CPIM"};
  if (eKind != e_Qor_ImSessionKind_Chat)
    return SetTypes(&pSide->phAcceptTypes, &pSide->ucAcceptTypeCount, kAnything);
  T_Qor_Status status = SetTypes(&pSide->phAcceptTypes, &pSide->ucAcceptTypeCount, kChatAcceptTypes);
  if (Qor_IsSuccess(status))
    status = SetTypes(&pSide->phWrappedTypes, &pSide->usWrappedTypeCount, kChatWrappedTypes);
  return status;
}

std::string PathOf(const std::string& address, T_Qor_UInt32 uiPort, const std::string& sessionId) {
  const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  return "msrp://" + host + ":" + std::to_string(uiPort) + "/" + sessionId + ";tcp";
}

T_Qor_Status Offer(Record* p) {
  T_Qor_MediaDescription d{};
  T_Qor_Status status = DescribeLocal(p, &d);
  const T_Qor_MediaDescription* descriptions[] = {&d};
  if (Qor_IsSuccess(status))
    status = Qor_MSSessionStateMachineAddMedia(p->hMachine, 1, descriptions, &p->ucSlot);
  if (Qor_IsSuccess(status) && p->ucSlot == kNoSlot) status = e_Qor_Status_OutOfBounds;
  // A group chat's invited travel beside the SDP (the INVITE's body is multipart).
  if (Qor_IsSuccess(status) && p->hInvitedList != nullptr)
    status = Qor_MSSessionStateMachineAddBodies(p->hMachine, 1, &p->hInvitedList);
  Qor_SipBodyDestroy(&p->hInvitedList);
  Qor_SessionManagerFreeMsrpSide(&d.part.msrp[0]);
  return status;
}

bool Established(Record* p) {
  // A chat moved into a focus's dialog was connected all along: it joins
  // the conference as a new one does.
  if (p->eState == e_Qor_ImSessionState_Idle || p->bMoving != 0) {
    if (p->eState == e_Qor_ImSessionState_Idle) {
      p->eState = e_Qor_ImSessionState_Connected;
      TellState(p, p->eState, kReasonOrdinary);
    }
    p->bMoving = 0;
    JoinConference(p);
    StartComposingTick(p);
    FileTransferConnected(p);
  }
  if (p->bMsrpStarted != 0) return true;
  T_Qor_MediaDescription* pMedia = nullptr;
  T_Qor_Status status =
      Qor_MSSessionStateMachineGetMediaDescriptions(p->hMachine, 1, &p->ucSlot, &pMedia);
  if (Qor_IsSuccess(status)) status = StartMsrp(p, pMedia);
  Qor_SessionManagerFreeMediaDescription(&pMedia);
  if (Qor_IsSuccess(status)) return true;
  Qor_ErrorReportCleanup(kModule, __LINE__, fnConnect, status);
  return false;
}

}  // namespace

// Our side goes into the offered medium; a listening side listens at once,
// before the peer, who has our answer, tries to connect.
T_Qor_Status Answer(Record* p) {
  T_Qor_MediaDescription* pMedia = nullptr;
  T_Qor_Status status =
      Qor_MSSessionStateMachineGetMediaDescriptions(p->hMachine, 1, &p->ucSlot, &pMedia);
  if (Qor_IsSuccess(status)) status = DescribeLocal(p, pMedia);
  const T_Qor_MediaDescription* descriptions[] = {pMedia};
  if (Qor_IsSuccess(status))
    status = Qor_MSSessionStateMachineModifyMedia(p->hMachine, 1, descriptions, &p->ucSlot);
  T_Qor_Int32 iRole = 0;
  if (Qor_IsSuccess(status))
    status = Qor_ImSessionResolveSetupRole(pMedia->part.msrp[0].hSetup, pMedia->part.msrp[1].hSetup,
                                           p->bIncoming, &iRole);
  if (Qor_IsSuccess(status) && iRole == e_Qor_MsrpSetup_Passive) status = StartMsrp(p, pMedia);
  Qor_SessionManagerFreeMediaDescription(&pMedia);
  return status;
}

T_Qor_Status DescribeLocal(Record* p, T_Qor_MediaDescription* pMedia) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_HString hAddress = nullptr;
  T_Qor_UInt32 uiPort = 0;
  T_Qor_UInt32 uiMaxSize = 0;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetLineLocalAddress(hManager, 0, &hAddress);
  if (Qor_IsSuccess(status)) status = Qor_MessagingUtilChoosePort(hAddress, &uiPort);
  T_Qor_MsrpMediaDescription* pLocal = &pMedia->part.msrp[0];
  if (Qor_IsSuccess(status))
    status = Assign(&pLocal->hPath, PathOf(TextOf(hAddress), uiPort, TextOf(p->hSessionId)).c_str());
  Qor_StringDestroy(&hAddress);
  const char* pSetup = "active";
  if (p->bIncoming != 0) pSetup = Qor_ImSessionAnswerSetup(pMedia->part.msrp[1].hSetup);
  if (Qor_IsSuccess(status) && pSetup != nullptr) status = Assign(&pLocal->hSetup, pSetup);
  if (Qor_IsSuccess(status)) status = SetAcceptTypes(pLocal, p->eKind);
  if (Qor_IsSuccess(status))
    Qor_MessagingUtilReadNumericParam(p->hLocal, e_Qor_Configuration_ImMaxMessageSize, 0, &uiMaxSize);
  pLocal->uiMaxSize = uiMaxSize;
  pLocal->bTls = 0;
  pMedia->eKind = e_Qor_MediaKind_MessageMsrp;
  pMedia->eLocalDirection = e_Qor_MediaDirection_SendRecv;
  // A large message travels one way: the sender's send-only, the receiver's receive-only.
  if (p->eKind == e_Qor_ImSessionKind_LargeMessage)
    pMedia->eLocalDirection =
        p->bIncoming != 0 ? e_Qor_MediaDirection_RecvOnly : e_Qor_MediaDirection_SendOnly;
  pMedia->eProtocol = 2;  // TCP/MSRP
  pMedia->usLocalPort = static_cast<T_Qor_UInt16>(uiPort);
  if (Qor_IsSuccess(status) && IsFileKind(p->eKind)) FileDescribe(p, pMedia);
  return status;
}

T_Qor_Status StartMsrp(Record* p, const T_Qor_MediaDescription* pMedia) {
  T_Qor_MsrpMediaDescription local = pMedia->part.msrp[0];
  // A received file's bound: MSRP refuses (413) any chunk that reaches past it.
  if (IsFileKind(p->eKind) && p->bIncoming != 0) local.uiMaxSize = FileReceiveBound(p);
  else if (local.uiMaxSize == 0) local.uiMaxSize = kHeldMessageDefaultBound;
  T_Qor_MsrpMediaDescription remote = pMedia->part.msrp[1];
  T_Qor_Int32 iRole = 0;
  T_Qor_HString hFixed = nullptr;
  T_Qor_Status status =
      Qor_ImSessionResolveSetupRole(local.hSetup, remote.hSetup, p->bIncoming, &iRole);
  if (Qor_IsSuccess(status)) {
    p->iMsrpRole = iRole;
    status = Qor_ImSessionFixRemotePath(remote.hPath, pMedia->hRemoteAddress, pMedia->usRemotePort,
                                        &hFixed);
  }
  remote.hPath = hFixed;
  NotePeerTypes(p, pMedia->part.msrp[1]);
  if (Qor_IsSuccess(status))
    status = Qor_MsrpManagerConnectSession(p->pMsrpManager, p->pMsrp, &remote, &local, iRole);
  Qor_StringDestroy(&hFixed);
  if (Qor_IsSuccess(status)) p->bMsrpStarted = 1;
  return status;
}

T_Qor_Status OnStart(T_Qor_MSSessionStateMachine hMachine) {
  Record* p = FindByMachine(hMachine);
  if (p == nullptr) return QOR_FAIL(kModule, fnStart, e_Qor_Status_InvalidHandle);
  if (p->bMoving != 0) {
    const T_Qor_Status moved = SetUpMoved(p);
    if (Qor_IsSuccess(moved)) return moved;
    Terminate(p, kReasonSetupFailed);
    return QOR_FAIL(kModule, fnStart, moved);
  }
  T_Qor_Status status = e_Qor_Status_Success;
  if (IsFileKind(p->eKind)) status = FileTransferStart(p);
  if (Qor_IsSuccess(status)) status = p->bIncoming != 0 ? Answer(p) : Offer(p);
  if (Qor_IsSuccess(status)) return status;
  Terminate(p, kReasonSetupFailed);
  return QOR_FAIL(kModule, fnStart, status);
}

T_Qor_Status OnServiceEvents(T_Qor_MSSessionStateMachine hMachine, const T_Qor_UInt8* pucIndexes,
                             const T_Qor_Int32* piEvents, T_Qor_UInt32 uiCount, T_Qor_UInt16,
                             T_Qor_HString, T_Qor_UInt32, T_Qor_Bool* pbHandled) {
  Record* p = FindByMachine(hMachine);
  if (p == nullptr) return QOR_FAIL(kModule, fnEvents, e_Qor_Status_InvalidHandle);
  const T_Qor_UInt32 uiId = p->uiId;
  for (T_Qor_UInt32 i = 0; i < uiCount && Find(uiId) != nullptr; i++) {
    if (pucIndexes[i] != p->ucSlot) continue;
    if (piEvents[i] == e_Qor_MSServiceEventMediaEstablished) {
      if (!Established(p)) Terminate(p, kReasonSetupFailed);
    } else if (piEvents[i] == e_Qor_MSServiceEventMediaRemoved) {
      Terminate(p, p->eState == e_Qor_ImSessionState_Idle ? kReasonRemovedEarly
                                                          : kReasonRemovedConnected);
    } else {
      continue;
    }
    if (pbHandled != nullptr) *pbHandled = 1;
  }
  return e_Qor_Status_Success;
}

}  // namespace qor_im_chat
