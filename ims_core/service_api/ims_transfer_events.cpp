// What file transfer and image share hear and hand on: the offers and
// withdrawals the incoming-service registry sorts to them, the states and
// transfer reports of their IM sessions, each looked up by the session's
// id when it comes, so an event of a session that has gone reaches nobody;
// and the sender thread each outgoing file gets once its session is
// Connected. What a peer offers (name, type, size) is handed on whole, as
// the peer wrote it.
#include <system_error>
#include <thread>

#include "ims_service_api_private.h"
#include "ims_transfer_private.h"
#include "qor_im_file_transfer.h"
#include "qor_memory.h"
#include "qor_string.h"

namespace ims_api {

namespace {

using KindFn = const TransferKind& (*)();

constexpr T_Qor_Int32 kConnected = 1;
constexpr T_Qor_Int32 kTerminated = 3;

// The record behind an event: the id it was listened to under (and, when
// the event names one, the same IM session).
template <KindFn Kind>
TransferSessionRef SessionOf(T_Qor_UserData pUser, T_Qor_ImSession hMachine = nullptr) {
  TransferSessionRef session = TransferSessionFind(Kind(), ServiceIdOf(pUser));
  if (session == nullptr || (hMachine != nullptr && session->hMachine != hMachine)) {
    Fail(fnTransferEvent, e_Qor_Status_NotFound);
    return nullptr;
  }
  return session;
}

// The core's number of a transfer's IM session while the transfer goes
// on; false once it ended (also when a newer session took its address).
// Looked up as an application's call looks its session up, under the
// core's session lock: the number names that IM session and no later one,
// so the sender's task, which runs for the whole file outside the lock,
// cannot reach a session that took the address after the transfer ended.
template <KindFn Kind>
bool SessionNumber(T_Qor_UInt32 hService, T_Qor_UInt32* puiNumber) {
  const SessionLockHold hold;
  if (Qor_IsFailure(hold.Status())) return false;
  const TransferSessionRef session = CurrentSession(TransferSessionFind(Kind(), hService));
  return session != nullptr && Qor_IsSuccess(Qor_ImSessionGetNumber(session->hMachine, puiNumber));
}

// The sender: after its pause the file goes, unless the transfer ended
// meanwhile.
template <KindFn Kind>
void Send(T_Qor_UInt32 hService, const std::string& path) {
  Qor_Sleep(kSenderPauseMs);
  T_Qor_UInt32 uiNumber = 0;
  if (!SessionNumber<Kind>(hService, &uiNumber)) return;
  T_Qor_HString hPath = nullptr;
  T_Qor_Status status = Qor_StringCreateFromUtf8(path.c_str(), &hPath);
  if (Qor_IsSuccess(status)) status = Qor_FileTransferRunSendTaskOf(uiNumber, hPath);
  Qor_StringDestroy(&hPath);
  if (Qor_IsFailure(status)) Fail(fnTransferSend, status);
}

template <KindFn Kind>
void StartSender(const TransferSession& session) {
  try {
    std::thread(Send<Kind>, session.hService, session.filePath).detach();
  } catch (const std::system_error&) {
    Fail(fnTransferSend, e_Qor_Status_UnknownFailure);
  }
}

template <KindFn Kind>
void OnState(T_Qor_UserData pUser, T_Qor_ImSession h, T_Qor_Int32 eState, T_Qor_Int32 iReason) {
  Qor_TraceMessage2Values(e_Qor_Level_Cleanup, kModule, __LINE__, fnTransferEvent, 0, eState,
                          iReason);
  const TransferSessionRef session = SessionOf<Kind>(pUser, h);
  if (session == nullptr) return;
  if (session->callbacks.fpSessionState != nullptr)
    session->callbacks.fpSessionState(session->pController, session->hService, eState, iReason, 0);
  // Received transfers have no sender, and one sender per file.
  if (eState == kConnected && !session->filePath.empty() && !session->bSenderOn.exchange(true))
    StartSender<Kind>(*session);
  if (eState != kTerminated) return;
  TransferSessionRemove(Kind(), session->hService);
  HandleRemove(session->hService);
}

template <KindFn Kind>
void OnProgress(T_Qor_Int32 iPercent, T_Qor_UserData pUser) {
  const TransferSessionRef session = SessionOf<Kind>(pUser);
  if (session == nullptr || session->callbacks.fpTransferProgress == nullptr || iPercent < 0) return;
  session->callbacks.fpTransferProgress(session->hService, static_cast<T_Qor_UInt32>(iPercent),
                                        session->pController);
}

template <KindFn Kind>
void OnResult(T_Qor_Int32 iStatus, T_Qor_UserData pUser) {
  const TransferSessionRef session = SessionOf<Kind>(pUser);
  if (session == nullptr || session->callbacks.fpTransferResult == nullptr) return;
  session->callbacks.fpTransferResult(session->hService, iStatus, session->pController);
}

template <KindFn Kind>
void OnComplete(T_Qor_UserData pUser) {
  const TransferSessionRef session = SessionOf<Kind>(pUser);
  if (session == nullptr || session->callbacks.fpTransferComplete == nullptr) return;
  session->callbacks.fpTransferComplete(session->hService, session->pController);
}

template <KindFn Kind>
const T_Qor_ImSessionListener& StateListener() {
  // Only the state slot: the other slots serve chats.
  static const T_Qor_ImSessionListener kListener = {OnState<Kind>, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr,       nullptr, nullptr, nullptr,
                                                    nullptr,       nullptr};
  return kListener;
}

// Both listeners or neither: a transfer whose state nobody follows must
// not go on reporting its progress and result under the session's id.
template <KindFn Kind>
T_Qor_Status Listen(const TransferSession& session, T_Qor_UInt16* pusListener) {
  T_Qor_Status status = Qor_FileTransferAddListener(session.hMachine, OnProgress<Kind>,
                                                    OnResult<Kind>, OnComplete<Kind>,
                                                    UserOf(session.hService));
  if (Qor_IsFailure(status)) return status;
  status = Qor_ImSessionAddListener(session.hMachine, &StateListener<Kind>(),
                                    UserOf(session.hService), pusListener);
  if (Qor_IsFailure(status))
    Qor_FileTransferAddListener(session.hMachine, nullptr, nullptr, nullptr, nullptr);
  return status;
}

// The offered file as the peer described it, whole.
struct OfferTexts {
  std::string name, type, path;
  bool bTyped = false;
  T_Qor_UInt64 uiSize = 0;
};

T_Qor_Status ReadOffer(T_Qor_ImSession hMachine, const char* pszPath, OfferTexts* pTexts) {
  T_Qor_HString hName = nullptr, hType = nullptr;
  T_Qor_Bool bSized = 0;
  T_Qor_Status status = Qor_ImSessionGetOfferedFileName(hMachine, &hName);
  if (Qor_IsSuccess(status)) status = Qor_ImSessionGetOfferedFileType(hMachine, &hType);
  if (Qor_IsSuccess(status)) status = Qor_ImSessionGetOfferedFileSize(hMachine, &pTexts->uiSize, &bSized);
  pTexts->name = TextOf(hName);
  pTexts->type = TextOf(hType);
  pTexts->bTyped = hType != nullptr;
  pTexts->path = pszPath != nullptr ? pszPath : "";
  Qor_StringDestroy(&hName);
  Qor_StringDestroy(&hType);
  return status;
}

// One offered transfer of the kind into the registration's table.
template <KindFn Kind>
T_Qor_Status TakeOffer(const TransferRegistration& reg, const T_Ims_IncomingServiceEntry& entry,
                       const char* pszRemote) {
  void* pMachine = nullptr;
  T_Qor_Status status = HandleFind(entry.hService, &pMachine);
  auto session = std::make_shared<TransferSession>();
  session->hService = entry.hService;
  session->hMachine = static_cast<T_Qor_ImSession>(pMachine);
  session->pController = reg.pController;
  session->callbacks = reg.callbacks;
  session->bNewSession = entry.aucFlags[1];
  OfferTexts texts;
  if (Qor_IsSuccess(status)) status = ReadOffer(session->hMachine, entry.pszFilePath, &texts);
  if (Qor_IsSuccess(status)) status = TransferSessionAdd(Kind(), session);
  if (Qor_IsFailure(status)) return status;
  const T_Ims_FileOffer offer{texts.path.c_str(), texts.uiSize, texts.name.c_str(),
                              texts.bTyped ? texts.type.c_str() : nullptr};
  reg.callbacks.fpIncomingOffer(entry.hService, &offer, pszRemote, reg.pController);
  return e_Qor_Status_Success;
}

template <KindFn Kind>
T_Qor_Status OnOffer(void* pUserData, const char*, const char* pszRemote,
                     T_Ims_IncomingServiceEntry* pEntries, T_Qor_UInt32 uiCount, const char*,
                     uintptr_t) {
  T_Qor_UInt8 bOn = 0;
  T_Qor_Status status = BothSwitchesOn(Kind().eSwitch, &bOn);
  // Declined while the service is off: the caller hears 480 at once.
  if (Qor_IsSuccess(status) && bOn == 0) status = e_Qor_Status_ServiceDisabled;
  TransferRegistration reg;
  if (Qor_IsSuccess(status))
    status = TransferKeyFind(Kind(), reinterpret_cast<uintptr_t>(pUserData), &reg);
  // A table without an offer entry does not take offers.
  if (Qor_IsSuccess(status) && reg.callbacks.fpIncomingOffer == nullptr)
    status = e_Qor_Status_UnknownFailure;
  for (T_Qor_UInt32 i = 0; Qor_IsSuccess(status) && i < uiCount; i++) {
    if (pEntries[i].uiServiceFlag == Kind().uiServiceFlag)
      status = TakeOffer<Kind>(reg, pEntries[i], pszRemote);
  }
  return Qor_IsSuccess(status) ? status : Fail(fnTransferOffer, status);
}

template <KindFn Kind>
T_Qor_Status OnWithdrawn(void*, const char*, const char* pszRemote,
                         T_Ims_IncomingServiceEntry* pEntries, T_Qor_UInt32 uiCount, const char*,
                         uintptr_t) {
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) {
    if (pEntries[i].uiServiceFlag != Kind().uiServiceFlag) continue;
    const TransferSessionRef session = TransferSessionRemove(Kind(), pEntries[i].hService);
    if (session == nullptr) return Fail(fnTransferOffer, e_Qor_Status_NotFound);
    HandleRemove(session->hService);
    if (session->callbacks.fpOfferCancelled != nullptr)
      session->callbacks.fpOfferCancelled(session->hService, nullptr, pszRemote, session->pController);
  }
  return e_Qor_Status_Success;
}

bool IsImageShare(const TransferKind& kind) { return &kind == &ImageShareKind(); }

}  // namespace

T_Qor_Status ListenToTransfer(const TransferKind& kind, const TransferSession& session,
                              T_Qor_UInt16* pusListener) {
  return IsImageShare(kind) ? Listen<ImageShareKind>(session, pusListener)
                            : Listen<FileTransferKind>(session, pusListener);
}

const T_Qor_ImSessionListener& TransferStateListener(const TransferKind& kind) {
  return IsImageShare(kind) ? StateListener<ImageShareKind>() : StateListener<FileTransferKind>();
}

TransferReports TransferReportsOf(const TransferKind& kind) {
  if (IsImageShare(kind))
    return {OnProgress<ImageShareKind>, OnResult<ImageShareKind>, OnComplete<ImageShareKind>};
  return {OnProgress<FileTransferKind>, OnResult<FileTransferKind>, OnComplete<FileTransferKind>};
}

T_Ims_IncomingServiceFn TransferOfferFn(const TransferKind& kind) {
  return IsImageShare(kind) ? OnOffer<ImageShareKind> : OnOffer<FileTransferKind>;
}

T_Ims_IncomingServiceFn TransferCancelFn(const TransferKind& kind) {
  return IsImageShare(kind) ? OnWithdrawn<ImageShareKind> : OnWithdrawn<FileTransferKind>;
}

}  // namespace ims_api
