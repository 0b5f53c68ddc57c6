// File transfer and image share for applications: registrations by key,
// offers accepted or refused, files offered to a peer, and sessions ended.
// Every entry asks the kind's switch first; a session is known by the id
// of its IM session, and its record is looked up again on every use.
#include <sys/stat.h>

#include "ims_service_api_private.h"
#include "ims_transfer_private.h"
#include "qor_im_file_transfer.h"
#include "qor_name_addr.h"
#include "qor_string.h"

namespace ims_api {

namespace {

constexpr T_Qor_Status kAlreadyAnswered = 112;
// The offer writes the size as a 32-bit count: more would wrap.
constexpr T_Qor_UInt64 kMaxOfferedSize = 0xFFFFFFFFull;

T_Qor_Status ServiceOn(const TransferKind& kind) {
  T_Qor_UInt8 bOn = 0;
  const T_Qor_Status status = BothSwitchesOn(kind.eSwitch, &bOn);
  if (Qor_IsFailure(status)) return status;
  return bOn != 0 ? T_Qor_Status{e_Qor_Status_Success} : T_Qor_Status{e_Qor_Status_ServiceDisabled};
}

T_Qor_Status Failed(T_Qor_UInt16 function, T_Qor_Status status) {
  return Qor_IsSuccess(status) ? status : Fail(function, status);
}

// The session and everything that points at it go: listener, id, IM session.
void EndRecorded(const TransferSession& session) {
  Qor_ImSessionRemoveListener(session.hMachine, session.usListenerId);
  const T_Qor_Status status = Qor_ImSessionEnd(session.hMachine);
  HandleRemove(session.hService);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnTransferEnd, status);
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The checks of a file to send, before anything goes out.
T_Qor_Status CheckDescription(const T_Ims_FileDescription& description, std::string* pName) {
  if (description.pFilePath == nullptr || description.pContentType == nullptr)
    return e_Qor_Status_InvalidHandle;
  if (description.uiFileSize > kMaxOfferedSize) return e_Qor_Status_SizeLimitation;
  *pName = OfferedName(description.pFilePath);
  if (pName->empty()) return e_Qor_Status_InvalidHandle;
  if (!FileExists(description.pFilePath)) return e_Qor_Status_UnknownFailure;
  return e_Qor_Status_Success;
}

T_Qor_Status Offer(const TransferKind& kind, T_Qor_MSManager hMS, const Parties& parties,
                   bool bReuse, const std::string& name, const T_Ims_FileDescription& description,
                   T_Qor_ImSession* phMachine) {
  T_Qor_ImSessionDescriptor descriptor{kind.eImKind, e_Qor_ImSessionTransport_Tcp, nullptr, nullptr,
                                       nullptr, description.uiFileSize, nullptr};
  T_Qor_Status status = Qor_StringCreateFromUtf8(name.c_str(), &descriptor.hFileName);
  if (Qor_IsSuccess(status))
    status = Qor_StringCreateFromUtf8(description.pContentType, &descriptor.hFileType);
  if (Qor_IsSuccess(status) && description.pExtra != nullptr && *description.pExtra != '\0')
    status = Qor_StringCreateFromUtf8(description.pExtra, &descriptor.hSubject);
  if (Qor_IsSuccess(status))
    status = StartImSession(hMS, parties, bReuse && !kind.bAlwaysNew, descriptor, phMachine);
  Qor_StringDestroy(&descriptor.hFileName);
  Qor_StringDestroy(&descriptor.hFileType);
  Qor_StringDestroy(&descriptor.hSubject);
  return status;
}

// Records a transfer we started and listens to it; on a failure the
// session, which has sent its INVITE already, ends.
T_Qor_Status KeepStarted(const TransferKind& kind, T_Qor_ImSession hMachine,
                         const TransferRegistration& reg, void* pController,
                         const std::string& path, T_Qor_UInt32* phService) {
  auto session = std::make_shared<TransferSession>();
  session->hMachine = hMachine;
  session->pController = pController;
  session->callbacks = reg.callbacks;
  session->bAnswered = true;
  session->filePath = path;
  T_Qor_Status status = HandleAddNew(hMachine, &session->hService);
  if (Qor_IsSuccess(status)) status = TransferSessionAdd(kind, session);
  T_Qor_UInt16 usListener = 0;
  if (Qor_IsSuccess(status)) status = ListenToTransfer(kind, *session, &usListener);
  if (Qor_IsSuccess(status)) {
    session->usListenerId = usListener;
    *phService = session->hService;
    return status;
  }
  TransferSessionRemove(kind, session->hService);
  HandleRemove(session->hService);
  Qor_ImSessionEnd(hMachine);
  return status;
}

// An offer not answered yet, taken for an answer; 112 when it was answered
// already. The caller holds a SessionLockHold.
T_Qor_Status Answerable(const TransferKind& kind, T_Qor_UInt32 hService, TransferSessionRef* pSession) {
  *pSession = CurrentSession(TransferSessionFind(kind, hService));
  if (*pSession == nullptr) return e_Qor_Status_NotFound;
  if ((*pSession)->bAnswered.exchange(true)) return kAlreadyAnswered;
  return e_Qor_Status_Success;
}

T_Qor_Status Unregister(const TransferKind& kind, T_Qor_UInt16* pusId) {
  if (*pusId == 0) return e_Qor_Status_Success;
  bool bLast = false;
  std::vector<TransferSessionRef> sessions;
  T_Qor_Status status = TransferRegistrationRemove(kind, *pusId, &bLast, &sessions);
  if (Qor_IsFailure(status)) return status;
  // The tables went with the last one: each session ends, and one whose
  // end fails is dropped all the same.
  for (const TransferSessionRef& session : sessions) EndRecorded(*session);
  return Ims_MSRegisterIncomingService(nullptr, nullptr, nullptr, 0, nullptr, pusId);
}

// Registrations hold only while the messaging controller is Online: an
// application registers again when it comes back, so offers never reach a
// table that was left behind by a line that went away. The steps on the
// way to Online keep them: an application registers when the line is
// Online, which the controller may follow a moment later.
void OnMessagingState(T_Qor_UserData user, T_Qor_MessagingController, T_Qor_Int32 eState) {
  if (eState == e_Qor_MessagingState_Online || eState == e_Qor_MessagingState_OfflineToOnline ||
      eState == e_Qor_MessagingState_EmergencyToOnline)
    return;
  const TransferKind& kind = *static_cast<const TransferKind*>(user);
  TransferRegistration reg;
  while (Qor_IsSuccess(TransferFirstRegistration(kind, &reg))) {
    T_Qor_UInt16 usId = reg.usId;
    const T_Qor_Status status = Unregister(kind, &usId);
    if (Qor_IsFailure(status)) {
      Qor_ErrorReportCleanup(kModule, __LINE__, fnTransferEvent, status);
      return;
    }
  }
}

// Once per framework; without a controller yet the next registration tries again.
void ListenToController(const TransferKind& kind) {
  if (TransferListening(kind).load()) return;
  T_Qor_MessagingListener listener{};
  listener.m_fpStateChanged = OnMessagingState;
  T_Qor_UInt16 usId = 0;
  const T_Qor_Status status = WithMessagingController([&](T_Qor_MessagingController h) {
    return Qor_MessagingControllerAddListener(
        h, &listener, const_cast<T_Qor_UserData>(static_cast<const void*>(&kind)), &usId);
  });
  if (Qor_IsSuccess(status)) TransferListening(kind) = true;
}

T_Qor_Status RegisterNew(const TransferKind& kind, const TransferCallbacks& callbacks,
                         const char* pszKey, void* pController, T_Qor_UInt16* pusId) {
  TransferRegistration reg, existing;
  reg.bKeyed = pszKey != nullptr;
  if (reg.bKeyed) reg.key = pszKey;
  reg.pController = pController;
  reg.callbacks = callbacks;
  // A key registered already keeps its one incoming-service registration.
  bool bNew = false;
  T_Qor_Status status = TransferNamedFind(kind, pszKey, &existing);
  if (Qor_IsSuccess(status)) {
    TransferRegistrationPut(kind, reg, &bNew, &existing);
    *pusId = existing.usId;
    return status;
  }
  reg.uiKey = TransferNewKey(kind);
  status = Ims_MSRegisterIncomingService(TransferOfferFn(kind), TransferCancelFn(kind),
                                         reinterpret_cast<void*>(reg.uiKey), kind.uiServiceFlag,
                                         pszKey, &reg.usId);
  if (Qor_IsFailure(status)) return status;
  TransferRegistrationPut(kind, reg, &bNew, &existing);
  *pusId = bNew ? reg.usId : existing.usId;
  return status;
}

}  // namespace

std::string OfferedName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TransferDestination(const TransferKind& kind, const std::string& text) {
  if (!kind.bQuoteDisplay) return text;
  const NameAddrParts parts = SplitNameAddr(text);
  return Qor_NameAddrWrite(parts.display, parts.uri);
}

T_Qor_Status TransferRegister(const TransferKind& kind, const TransferCallbacks* pCallbacks,
                              const char* pszKey, void* pController, T_Qor_UInt16* pusId) {
  if (pusId == nullptr) return Fail(fnTransferRegister, e_Qor_Status_InvalidHandle);
  // Leaving needs no service: an application must be able to go while
  // the service is off, or offers would still reach its table after it went.
  if (pCallbacks == nullptr) return Failed(fnTransferRegister, Unregister(kind, pusId));
  T_Qor_Status status = ServiceOn(kind);
  if (Qor_IsSuccess(status)) ListenToController(kind);
  if (Qor_IsSuccess(status) && *pusId != 0)
    status = TransferRegistrationUpdate(kind, pszKey, *pusId, pController, *pCallbacks);
  else if (Qor_IsSuccess(status)) status = RegisterNew(kind, *pCallbacks, pszKey, pController, pusId);
  return Failed(fnTransferRegister, status);
}

T_Qor_Status TransferAccept(const TransferKind& kind, T_Qor_UInt32 hService) {
  TransferSessionRef session;
  T_Qor_Status status = ServiceOn(kind);
  const SessionLockHold hold;
  if (Qor_IsSuccess(status)) status = Answerable(kind, hService, &session);
  if (Qor_IsFailure(status)) return Fail(fnTransferAccept, status);
  status = AcceptListened(
      session->hMachine, session->bNewSession,
      [&](T_Qor_UInt16* pusListener) { return ListenToTransfer(kind, *session, pusListener); },
      &session->usListenerId);
  if (Qor_IsSuccess(status)) return status;
  session->bAnswered = false;
  return Fail(fnTransferAccept, status);
}

T_Qor_Status TransferReject(const TransferKind& kind, T_Qor_UInt32 hService,
                            T_Qor_Int32 iReasonCode, const char* pszReasonText) {
  T_Qor_Status status = ServiceOn(kind);
  if (Qor_IsFailure(status)) return Fail(fnTransferReject, status);
  if (iReasonCode < 401 || iReasonCode > 699) return Fail(fnTransferReject, e_Qor_Status_IllegalArgument);
  TransferSessionRef session;
  const SessionLockHold hold;
  status = Answerable(kind, hService, &session);
  if (Qor_IsFailure(status)) return Fail(fnTransferReject, status);
  T_Qor_MSManager hMS = nullptr;
  T_Qor_HString hReason = nullptr;
  status = RunningMSManager(&hMS);
  if (Qor_IsSuccess(status) && pszReasonText != nullptr)
    status = Qor_StringCreateFromUtf8(pszReasonText, &hReason);
  if (Qor_IsSuccess(status)) {
    const T_Qor_MSIncomingService entry{e_Qor_MSServiceKindMessaging, session->hMachine, 0,
                                        session->bNewSession};
    status = Qor_MSManagerRejectMedia(hMS, &entry, 1, static_cast<T_Qor_UInt16>(iReasonCode),
                                      hReason);
  }
  Qor_StringDestroy(&hReason);
  if (Qor_IsFailure(status)) {
    session->bAnswered = false;
    return Fail(fnTransferReject, status);
  }
  TransferSessionRemove(kind, hService);
  HandleRemove(hService);
  return status;
}

T_Qor_Status TransferInitiate(const TransferKind& kind, const char* pszTo, const char* pszFrom,
                              bool bReuse, const T_Ims_FileDescription* pDescription,
                              const char* pszKey, void* pController, T_Qor_UInt32* phService) {
  T_Qor_Status status = ServiceOn(kind);
  if (Qor_IsFailure(status)) return Fail(fnTransferInitiate, status);
  if (pszTo == nullptr || pDescription == nullptr || phService == nullptr)
    return Fail(fnTransferInitiate, e_Qor_Status_InvalidHandle);
  std::string name;
  status = CheckDescription(*pDescription, &name);
  if (Qor_IsFailure(status)) return Fail(fnTransferInitiate, status);
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_MSManager hMS = nullptr;
  TransferRegistration reg;
  Parties parties;
  status = CurrentManager(&hManager);
  if (Qor_IsSuccess(status)) status = RunningMSManager(&hMS);
  // The registration first: nothing goes out for events nobody would hear.
  if (Qor_IsSuccess(status)) status = TransferNamedFind(kind, pszKey, &reg);
  if (Qor_StatusCode(status) == e_Qor_Status_NotFound) status = TransferNamedFind(kind, nullptr, &reg);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetContactProvider(hManager, &parties.hContacts);
  if (Qor_IsSuccess(status)) status = LocalParty(hManager, pszFrom, &parties.hLocal);
  if (Qor_IsSuccess(status))
    status = ContactOfText(hManager, TransferDestination(kind, pszTo), &parties.hRemote);
  T_Qor_ImSession hMachine = nullptr;
  const SessionLockHold hold;
  if (Qor_IsSuccess(status)) status = hold.Status();
  if (Qor_IsSuccess(status))
    status = Offer(kind, hMS, parties, bReuse, name, *pDescription, &hMachine);
  if (Qor_IsSuccess(status))
    status = KeepStarted(kind, hMachine, reg, pController, pDescription->pFilePath, phService);
  return Failed(fnTransferInitiate, status);
}

T_Qor_Status TransferEnd(const TransferKind& kind, T_Qor_UInt32 hService) {
  T_Qor_Status status = ServiceOn(kind);
  if (Qor_IsFailure(status)) return Fail(fnTransferEnd, status);
  const SessionLockHold hold;
  if (CurrentSession(TransferSessionFind(kind, hService)) == nullptr)
    return Fail(fnTransferEnd, e_Qor_Status_NotFound);
  const TransferSessionRef session = TransferSessionRemove(kind, hService);
  if (session == nullptr) return Fail(fnTransferEnd, e_Qor_Status_NotFound);
  EndRecorded(*session);
  return e_Qor_Status_Success;
}

// The sessions went with the controller; each registration goes with its
// incoming-service registration, so that offers of a later framework are
// not handed to an application that registered with this one.
void DropTransferRegistrations() {
  for (const TransferKind* pKind : {&FileTransferKind(), &ImageShareKind()}) {
    TransferListening(*pKind) = false;  // its controller goes with the framework
    TransferSessionTakeAll(*pKind);
    TransferRegistration reg;
    while (Qor_IsSuccess(TransferFirstRegistration(*pKind, &reg))) {
      bool bLast = false;
      std::vector<TransferSessionRef> sessions;
      if (Qor_IsFailure(TransferRegistrationRemove(*pKind, reg.usId, &bLast, &sessions))) break;
      T_Qor_UInt16 usId = reg.usId;
      Ims_MSRegisterIncomingService(nullptr, nullptr, nullptr, 0, nullptr, &usId);
    }
  }
}

}  // namespace ims_api
