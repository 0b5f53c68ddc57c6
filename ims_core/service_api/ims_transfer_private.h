// Inside file transfer and image share: one service built twice, each kind
// with tables of its own, and the pieces the tests reach. A session record
// is shared: a lookup hands out a reference, so a record removed by
// Terminated or an end on another thread stays whole for whoever still
// uses it (a callback, the sender thread).
#ifndef IMS_TRANSFER_PRIVATE_H
#define IMS_TRANSFER_PRIVATE_H

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ims_file_transfer.h"
#include "qor_im_chat.h"
#include "qor_im_file_transfer.h"

namespace ims_api {

enum : T_Qor_UInt16 {
  fnTransferRegister = 100,
  fnTransferInitiate = 101,
  fnTransferAccept = 102,
  fnTransferReject = 103,
  fnTransferEnd = 104,
  fnTransferOffer = 105,
  fnTransferEvent = 106,
  fnTransferSend = 107,
};

// The six callbacks both kinds' tables start with.
struct TransferCallbacks {
  T_Ims_TransferOfferFn fpIncomingOffer = nullptr;
  T_Ims_TransferCancelledFn fpOfferCancelled = nullptr;
  T_Ims_TransferCompleteFn fpTransferComplete = nullptr;
  T_Ims_TransferResultFn fpTransferResult = nullptr;
  T_Ims_TransferProgressFn fpTransferProgress = nullptr;
  T_Ims_TransferStateFn fpSessionState = nullptr;
};
template <typename Table>
TransferCallbacks CallbacksOf(const Table& table) {
  return {table.fpIncomingOffer,    table.fpOfferCancelled,   table.fpTransferComplete,
          table.fpTransferResult,   table.fpTransferProgress, table.fpSessionState};
}

struct TransferRegistration {
  bool bKeyed = false;
  std::string key;
  void* pController = nullptr;
  TransferCallbacks callbacks;
  T_Qor_UInt16 usId = 0;  // its incoming-service registration's
  uintptr_t uiKey = 0;    // what its offers carry: never reused
};

struct TransferSession {
  T_Qor_UInt32 hService = 0;  // the application's id of the IM session
  T_Qor_ImSession hMachine = nullptr;
  void* pController = nullptr;
  TransferCallbacks callbacks;
  std::atomic<T_Qor_UInt16> usListenerId{0};
  std::atomic<bool> bAnswered{false};    // an offer accepted (or a transfer we started)
  std::atomic<bool> bSenderOn{false};    // its sender thread was started
  std::string filePath;                  // outgoing: the file to send; incoming: empty
  T_Qor_UInt8 bNewSession = 1;           // as offered
};
using TransferSessionRef = std::shared_ptr<TransferSession>;

class TransferTables;

// What tells the two kinds apart.
struct TransferKind {
  const char* pszName;          // for traces
  T_Qor_UInt32 uiServiceFlag;   // of its offers
  T_Qor_Int32 eImKind;          // of its IM sessions
  T_Qor_UInt32 eSwitch;         // its configuration switch
  bool bAlwaysNew;              // its sessions are never shared
  bool bQuoteDisplay;           // a destination's display part goes in quotes
  TransferTables* pTables;
};
const TransferKind& FileTransferKind();
const TransferKind& ImageShareKind();

// ---- The service (ims_transfer.cpp) ----
T_Qor_Status TransferRegister(const TransferKind& kind, const TransferCallbacks* pCallbacks,
                              const char* pszKey, void* pController, T_Qor_UInt16* pusId);
// A kind's own table registered (null: the registration of *pusId removed).
template <typename Table>
T_Qor_Status TransferRegisterTable(const TransferKind& kind, const Table* pTable,
                                   void* pController, T_Qor_UInt16* pusId) {
  if (pTable == nullptr) return TransferRegister(kind, nullptr, nullptr, pController, pusId);
  const TransferCallbacks callbacks = CallbacksOf(*pTable);
  return TransferRegister(kind, &callbacks, pTable->pKey, pController, pusId);
}
T_Qor_Status TransferAccept(const TransferKind& kind, T_Qor_UInt32 hService);
T_Qor_Status TransferReject(const TransferKind& kind, T_Qor_UInt32 hService,
                            T_Qor_Int32 iReasonCode, const char* pszReasonText);
T_Qor_Status TransferInitiate(const TransferKind& kind, const char* pszTo, const char* pszFrom,
                              bool bReuse, const T_Ims_FileDescription* pDescription,
                              const char* pszKey, void* pController, T_Qor_UInt32* phService);
T_Qor_Status TransferEnd(const TransferKind& kind, T_Qor_UInt32 hService);
// The destination as the kind offers to it: "display"<address> when it
// quotes display parts and one is given, else the address alone.
std::string TransferDestination(const TransferKind& kind, const std::string& text);
// The name a path offers its file under: its last "/" element; empty when none.
std::string OfferedName(const std::string& path);

// ---- Tables (ims_transfer_table.cpp) ----
T_Qor_Status TransferKeyFind(const TransferKind& kind, uintptr_t uiKey, TransferRegistration* pFound);
// The registration of a key (null: the unkeyed one); 30 none.
T_Qor_Status TransferNamedFind(const TransferKind& kind, const char* pszKey,
                               TransferRegistration* pFound);
// Adds the registration, or when its key has one already gives that one
// the new controller and callbacks: *pbNew says which, *pExisting the one kept.
void TransferRegistrationPut(const TransferKind& kind, const TransferRegistration& registration,
                             bool* pbNew, TransferRegistration* pExisting);
// For the key's registration: 30 unknown, 22 when its id is not usId.
T_Qor_Status TransferRegistrationUpdate(const TransferKind& kind, const char* pszKey,
                                        T_Qor_UInt16 usId, void* pController,
                                        const TransferCallbacks& callbacks);
uintptr_t TransferNewKey(const TransferKind& kind);
// Whether the kind listens to the messaging controller of this framework.
std::atomic<bool>& TransferListening(const TransferKind& kind);
// The kind's first registration; 30 (12 without tables) when it has none.
T_Qor_Status TransferFirstRegistration(const TransferKind& kind, TransferRegistration* pFound);
T_Qor_Status TransferRegistrationRemove(const TransferKind& kind, T_Qor_UInt16 usId, bool* pbLast,
                                        std::vector<TransferSessionRef>* pSessions);
T_Qor_Status TransferSessionAdd(const TransferKind& kind, const TransferSessionRef& session);
TransferSessionRef TransferSessionFind(const TransferKind& kind, T_Qor_UInt32 hService);
TransferSessionRef TransferSessionRemove(const TransferKind& kind, T_Qor_UInt32 hService);
std::vector<TransferSessionRef> TransferSessionTakeAll(const TransferKind& kind);

// ---- Events (ims_transfer_events.cpp) ----
// The listeners the service puts on each of its IM sessions; their user
// data is the session's id.
T_Qor_Status ListenToTransfer(const TransferKind& kind, const TransferSession& session,
                              T_Qor_UInt16* pusListener);
// Their parts: the state listener and the three transfer reports.
const T_Qor_ImSessionListener& TransferStateListener(const TransferKind& kind);
struct TransferReports {
  T_Qor_FileTransferProgress fpProgress;
  T_Qor_FileTransferResult fpResult;
  T_Qor_FileTransferCompleted fpCompleted;
};
TransferReports TransferReportsOf(const TransferKind& kind);
// The incoming-service registration's offer and withdrawal for each kind;
// user data is the registration's key.
T_Ims_IncomingServiceFn TransferOfferFn(const TransferKind& kind);
T_Ims_IncomingServiceFn TransferCancelFn(const TransferKind& kind);
// The milliseconds a sender waits after Connected before the file goes.
constexpr T_Qor_UInt32 kSenderPauseMs = 1000;

}  // namespace ims_api

#endif
