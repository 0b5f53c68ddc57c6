// An outgoing session that ends lets its MSRP session finish what it was
// sending: lines the owner sent just before the end, or the '#' that
// interrupts a file, still go out, and their answers come in. It closes as soon as nothing is left to write or answer,
// or its connection is lost, at the latest 128 s after the end; at once
// when the peer removed the session, and when the MSRP manager stops or is
// suspended. Nobody hears its events any more, but one already on its way
// on an MSRP thread may still arrive: a file's transfer record, which those
// events reach by address, is held until the MSRP session is closed.
#include <cstdint>
#include <map>

#include "qor_im_chat_private.h"

namespace qor_im_chat {
namespace {

constexpr T_Qor_UInt32 kLingerMs = 128000;
constexpr T_Qor_UInt32 kPollMs = 50;

struct Lingering {
  T_Qor_MsrpManager* pManager;
  T_Qor_MsrpSession* pMsrp;
  T_Qor_Timer hTimer;
  T_Qor_UInt32 uiPollsLeft;
  T_Qor_FileTransfer* pTransfer;  // the record's holding, taken over
};

// By number, under the ServiceManager mutex: a poll whose session closed
// meanwhile finds nothing.
std::map<T_Qor_UInt32, Lingering>& All() {
  static std::map<T_Qor_UInt32, Lingering> all;
  return all;
}
T_Qor_UInt32 g_uiLast = 0;

void Close(T_Qor_MsrpManager* pManager, T_Qor_MsrpSession** ppMsrp) {
  const T_Qor_Status status = Qor_MsrpManagerCloseSession(pManager, ppMsrp);
  if (Qor_IsFailure(status)) Qor_ErrorReportCleanup(kModule, __LINE__, fnEnd, status);
}

void Close(std::map<T_Qor_UInt32, Lingering>::iterator it) {
  Lingering l = it->second;
  All().erase(it);
  Qor_TimerDestroy(&l.hTimer);
  Close(l.pManager, &l.pMsrp);
  FileTransferDrop(&l.pTransfer);
}

bool Finished(const Lingering& l) {
  T_Qor_Int32 eState = e_Qor_MsrpConnState_Closed;
  T_Qor_Bool bSettled = 0;
  if (Qor_IsFailure(Qor_MsrpSessionGetConnState(l.pMsrp, &eState)) ||
      Qor_IsFailure(Qor_MsrpSessionIsSettled(l.pMsrp, &bSettled)))
    return true;
  return eState != e_Qor_MsrpConnState_Connected || bSettled != 0 || l.uiPollsLeft == 0;
}

void OnPoll(T_Qor_UserData user, T_Qor_Status) {
  Scope scope;
  if (Qor_IsFailure(scope.status)) return;
  const auto it = All().find(static_cast<T_Qor_UInt32>(reinterpret_cast<uintptr_t>(user)));
  if (it == All().end()) return;
  if (Finished(it->second)) {
    Close(it);
    return;
  }
  it->second.uiPollsLeft--;
  if (Qor_IsFailure(Qor_TimerStart(it->second.hTimer, OnPoll, user, kPollMs))) Close(it);
}

// The MSRP session's events reach nobody from now on; 10 once it lingers.
T_Qor_Status Linger(Record* p) {
  T_Qor_Status status = Qor_MsrpSessionDetach(p->pMsrp);
  Lingering l{p->pMsrpManager, p->pMsrp, nullptr, kLingerMs / kPollMs, p->pTransfer};
  if (Qor_IsSuccess(status)) status = Qor_TimerCreate(&l.hTimer);
  const T_Qor_UInt32 uiId = ++g_uiLast;
  if (Qor_IsSuccess(status))
    status = Qor_TimerStart(l.hTimer, OnPoll,
                            reinterpret_cast<T_Qor_UserData>(static_cast<uintptr_t>(uiId)), 0);
  if (Qor_IsFailure(status)) {
    Qor_TimerDestroy(&l.hTimer);
    return status;
  }
  All()[uiId] = l;
  p->pMsrp = nullptr;
  p->pTransfer = nullptr;
  return status;
}

}  // namespace

void EndMsrp(Record* p) {
  if (p->pMsrp == nullptr) return;
  const bool bMayLinger = p->bIncoming == 0 && p->bMsrpStarted != 0 && p->bPeerRemoved == 0;
  if (bMayLinger && Qor_IsSuccess(Linger(p))) return;
  Close(p->pMsrpManager, &p->pMsrp);
}

void CloseLingering() {
  while (!All().empty()) Close(All().begin());
}

}  // namespace qor_im_chat
