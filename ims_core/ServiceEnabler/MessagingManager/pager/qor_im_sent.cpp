// The user's own sent messages: those the controller made for a send of
// its own, or loaded from the store, whose handles nobody outside holds.
// Each leaves the list once it is final, so that a user who writes
// standalone message after message for weeks holds only what is still
// under way:
//  - taken by the peer (2xx) once the notifications it asked for came from
//    the party it went to, or were awaited long enough; at most so many
//    are awaited at once, the oldest given up first;
//  - failed: kept for the application to send again or let go, by the
//    message's ticket (a number never used again, so a late word about a
//    message gone reaches no other); at most so many are kept, the oldest
//    forgotten first.
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "qor_datetime.h"
#include "qor_im_pager_private.h"
#include "qor_timer.h"

namespace {

enum SentFunction : T_Qor_UInt16 {
  fnAgain = 80,
  fnLetGo,
};

// Failed messages kept for the application: more than a person resends.
constexpr size_t kMostFailedKept = 64;
// Messages awaiting their notifications at once, and for how long: a
// display notification may come hours later, when the peer reads it; the
// application still hears of it by its id, the message is not needed.
constexpr size_t kMostAwaiting = 256;
constexpr T_Qor_UInt32 kNotificationWaitMs = 120000;

enum Heard : T_Qor_UInt32 {
  kHeardDelivery = 1,
  kHeardDisplay = 2,
};

struct Sent {
  T_Qor_ImMessage hMessage = nullptr;
  std::string imdnId;  // what its notifications name
  std::string peer;    // the party they must come from
  T_Qor_UInt32 uiHeard = 0;
  T_Qor_UInt64 uiAwaitUntilMs = 0;  // 0 until its request was taken
  bool bAwaitOver = false;
  T_Qor_UInt64 uiFailedOrder = 0;  // its place among the failed ones kept; 0: not kept
  bool bLetGo = false;
};

using Queue = std::set<std::pair<T_Qor_UInt64, T_Qor_UInt64>>;  // (order, serial)

struct SentMessages {
  std::unordered_map<T_Qor_UInt64, Sent> bySerial;
  std::unordered_map<std::string, T_Qor_UInt64> byImdnId;
  Queue awaiting;    // by the time the wait ends, soonest first
  Queue failedKept;  // by the time it failed, oldest first
  T_Qor_UInt64 uiLastFailed = 0;
  T_Qor_Timer hTimer = nullptr;
  T_Qor_UInt64 uiTimerDueMs = 0;  // 0 while the timer is not running
  size_t mostFailedKept = kMostFailedKept;
  size_t mostAwaiting = kMostAwaiting;
  T_Qor_UInt32 waitMs = kNotificationWaitMs;
};

SentMessages& TheSent() {
  static SentMessages sent;
  return sent;
}

Sent* Find(T_Qor_UInt64 uiSerial) {
  const auto found = TheSent().bySerial.find(uiSerial);
  return found != TheSent().bySerial.end() ? &found->second : nullptr;
}

// The record of a listed message (made when it has none) and its serial;
// null for a message not listed.
Sent* RecordOf(T_Qor_ImMessage hMessage, T_Qor_UInt64* puiSerial) {
  *puiSerial = QorImpTicketOf(hMessage);
  if (*puiSerial == 0) return nullptr;
  Sent& sent = TheSent().bySerial[*puiSerial];
  sent.hMessage = hMessage;
  return &sent;
}

T_Qor_UInt64 NowMs() {
  T_Qor_UInt64 now = 0;
  Qor_DatetimeGetMonotonicMilliseconds(&now);
  return now;
}

void Unkeep(T_Qor_UInt64 uiSerial, Sent* p) {
  TheSent().failedKept.erase({p->uiFailedOrder, uiSerial});
  p->uiFailedOrder = 0;
}

void Unawait(T_Qor_UInt64 uiSerial, const Sent& s) {
  TheSent().awaiting.erase({s.uiAwaitUntilMs, uiSerial});
}

// Its end is no longer waited for; a stored copy goes with it.
void LetGo(T_Qor_UInt64 uiSerial, Sent* p) {
  p->bLetGo = true;
  Unkeep(uiSerial, p);
  Unawait(uiSerial, *p);
  T_Qor_MessagingController h = nullptr;
  Qor_MessagingControllerGet(&h);
  if (h != nullptr) Qor_MessagingControllerUnstoreMessage(h, p->hMessage);
}

// Beyond the bound the oldest of a queue are given up (mark), and leave
// when nothing else holds them; the message being settled (current)
// answers for itself.
template <typename Mark>
void KeepBounded(Queue* pQueue, size_t most, T_Qor_UInt64 current, Mark mark) {
  while (pQueue->size() > most) {
    const T_Qor_UInt64 serial = pQueue->begin()->second;
    pQueue->erase(pQueue->begin());
    Sent* p = Find(serial);
    if (p == nullptr) continue;
    mark(serial, p);
    if (serial != current) QorImpRetireIfDone(p->hMessage);
  }
}

void OnWaitOver(T_Qor_UserData, T_Qor_Status);

void ArmTimer() {
  SentMessages& s = TheSent();
  if (s.awaiting.empty()) return;
  const T_Qor_UInt64 due = s.awaiting.begin()->first;
  if (s.uiTimerDueMs != 0 && s.uiTimerDueMs <= due) return;
  if (s.hTimer == nullptr && Qor_IsFailure(Qor_TimerCreate(&s.hTimer))) return;
  const T_Qor_UInt64 now = NowMs();
  Qor_TimerStop(s.hTimer);
  if (Qor_IsSuccess(Qor_TimerStart(s.hTimer, OnWaitOver, nullptr,
                                   static_cast<T_Qor_UInt32>(due > now ? due - now : 0))))
    s.uiTimerDueMs = due;
}

// The waits that ended give their messages up.
void OnWaitOver(T_Qor_UserData, T_Qor_Status) {
  Qor_MutexGuard guard(QorImpMutex());
  SentMessages& s = TheSent();
  s.uiTimerDueMs = 0;
  const T_Qor_UInt64 now = NowMs();
  while (!s.awaiting.empty() && s.awaiting.begin()->first <= now) {
    const T_Qor_UInt64 serial = s.awaiting.begin()->second;
    s.awaiting.erase(s.awaiting.begin());
    Sent* p = Find(serial);
    if (p == nullptr) continue;
    p->bAwaitOver = true;
    QorImpRetireIfDone(p->hMessage);
  }
  ArmTimer();
}

T_Qor_UInt32 Asked(T_Qor_ImMessage hMessage) {
  return (Qor_ImMessageAsksDeliveryNotification(hMessage) ? T_Qor_UInt32{kHeardDelivery} : 0u) |
         (Qor_ImMessageAsksDisplayNotification(hMessage) ? T_Qor_UInt32{kHeardDisplay} : 0u);
}

// A failed message waits for the application, within the bound.
bool FailedOver(T_Qor_UInt64 uiSerial, Sent* p) {
  SentMessages& s = TheSent();
  if (p->uiFailedOrder == 0) {
    p->uiFailedOrder = ++s.uiLastFailed;
    s.failedKept.insert({p->uiFailedOrder, uiSerial});
    KeepBounded(&s.failedKept, s.mostFailedKept, uiSerial,
                [](T_Qor_UInt64 serial, Sent* pOld) { LetGo(serial, pOld); });
  }
  return p->bLetGo;
}

// A message the peer took is over once its notifications came, or the
// wait for them ended.
bool TakenOver(T_Qor_UInt64 uiSerial, Sent* p) {
  if ((Asked(p->hMessage) & ~p->uiHeard) == 0 || p->bAwaitOver) return true;
  SentMessages& s = TheSent();
  if (p->uiAwaitUntilMs == 0) {
    p->uiAwaitUntilMs = NowMs() + s.waitMs;
    s.awaiting.insert({p->uiAwaitUntilMs, uiSerial});
    ArmTimer();
    KeepBounded(&s.awaiting, s.mostAwaiting, uiSerial,
                [](T_Qor_UInt64, Sent* pOld) { pOld->bAwaitOver = true; });
  }
  return p->bAwaitOver;
}

}  // namespace

void QorImpSentMade(T_Qor_ImMessage hMessage) {
  Qor_MutexGuard guard(QorImpMutex());
  T_Qor_UInt64 serial = 0;
  Sent* p = RecordOf(hMessage, &serial);
  if (p == nullptr) return;
  p->imdnId = Qor_ImMessageKnownImdnId(hMessage);
  T_Qor_Contact hPeer = nullptr;
  Qor_ImMessageGetRemoteUri(hMessage, &hPeer);
  p->peer = QorImpUriOf(hPeer);
  QorImpRelease(&hPeer);
  if (!p->imdnId.empty()) TheSent().byImdnId[p->imdnId] = serial;
}

void QorImpSentLetGo(T_Qor_ImMessage hMessage) {
  Qor_MutexGuard guard(QorImpMutex());
  T_Qor_UInt64 serial = 0;
  Sent* p = RecordOf(hMessage, &serial);
  if (p == nullptr) return;
  LetGo(serial, p);
  QorImpRetireIfDone(hMessage);
}

bool QorImpSentOver(T_Qor_ImMessage hMessage, T_Qor_UInt64 uiSerial) {
  Sent* p = Find(uiSerial);
  if (p == nullptr || p->hMessage != hMessage) return false;
  if (p->bLetGo) return true;
  T_Qor_Int32 state = e_Qor_ImMessageState_New;
  Qor_ImMessageGetState(hMessage, &state);
  if (state == e_Qor_ImMessageState_Failed) return FailedOver(uiSerial, p);
  if (p->uiFailedOrder != 0) Unkeep(uiSerial, p);  // sent again meanwhile
  if (state == e_Qor_ImMessageState_Delivered || state == e_Qor_ImMessageState_Sent)
    return TakenOver(uiSerial, p);
  return false;
}

// Only the party the message went to may tell of it: a stranger naming
// its id ends no wait.
void QorImpSentNotified(T_Qor_ImMessage hReport) {
  T_Qor_HString hId = nullptr;
  T_Qor_Contact hFrom = nullptr;
  T_Qor_Int32 disposition = e_Qor_ImdnDisposition_None;
  Qor_ImMessageGetImdnMessageId(hReport, &hId);
  Qor_ImMessageGetFromUri(hReport, &hFrom);
  Qor_ImMessageGetImdnDisposition(hReport, &disposition);
  std::string id;
  if (hId != nullptr) Qor_StringConvertStringToUtf8Text(hId, &id);
  Qor_StringDestroy(&hId);
  const std::string sender = QorImpUriOf(hFrom);
  QorImpRelease(&hFrom);
  Qor_MutexGuard guard(QorImpMutex());
  const auto found = TheSent().byImdnId.find(id);
  Sent* p = found != TheSent().byImdnId.end() ? Find(found->second) : nullptr;
  if (p == nullptr || p->peer != sender) return;
  if (disposition == e_Qor_ImdnDisposition_Delivery) p->uiHeard |= kHeardDelivery;
  if (disposition == e_Qor_ImdnDisposition_Read) p->uiHeard |= kHeardDisplay;
  QorImpRetireIfDone(p->hMessage);
}

void QorImpSentForget(T_Qor_UInt64 uiSerial) {
  Sent* p = Find(uiSerial);
  if (p == nullptr) return;
  Unkeep(uiSerial, p);
  Unawait(uiSerial, *p);
  const auto named = TheSent().byImdnId.find(p->imdnId);
  if (named != TheSent().byImdnId.end() && named->second == uiSerial)
    TheSent().byImdnId.erase(named);
  TheSent().bySerial.erase(uiSerial);
}

void QorImpSentForgetAll() {
  SentMessages& s = TheSent();
  Qor_TimerDestroy(&s.hTimer);
  SentMessages fresh;
  fresh.mostFailedKept = s.mostFailedKept;
  fresh.mostAwaiting = s.mostAwaiting;
  fresh.waitMs = s.waitMs;
  s = std::move(fresh);
}

void QorImpLimitSent(size_t uiFailedKept, size_t uiAwaiting, T_Qor_UInt32 uiWaitMs) {
  Qor_MutexGuard guard(QorImpMutex());
  TheSent().mostFailedKept = uiFailedKept;
  TheSent().mostAwaiting = uiAwaiting;
  TheSent().waitMs = uiWaitMs;
}

bool QorImpSentAwaits(T_Qor_UInt64 uiTicket) {
  Qor_MutexGuard guard(QorImpMutex());
  const Sent* p = Find(uiTicket);
  return p != nullptr && p->uiAwaitUntilMs != 0 && !p->bAwaitOver;
}

T_Qor_Status Qor_MessagingControllerSendAgain(T_Qor_MessagingController h, T_Qor_UInt64 uiTicket) {
  if (h == nullptr) return QOR_CATCH(kImpModule, fnAgain, e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(QorImpMutex());
  const T_Qor_ImMessage hMessage = QorImpListedByTicket(uiTicket);
  Sent* p = Find(uiTicket);
  if (hMessage == nullptr || (p != nullptr && p->bLetGo))
    return QOR_FAIL(kImpModule, fnAgain, e_Qor_Status_NotFound);
  T_Qor_Int32 state = e_Qor_ImMessageState_New;
  Qor_ImMessageGetState(hMessage, &state);
  if (state != e_Qor_ImMessageState_Failed)
    return QOR_FAIL(kImpModule, fnAgain, e_Qor_Status_IllegalState);
  if (p != nullptr) Unkeep(uiTicket, p);
  return Qor_MessagingControllerSubmitMessage(h, hMessage);
}

T_Qor_Status Qor_MessagingControllerLetGo(T_Qor_MessagingController h, T_Qor_UInt64 uiTicket) {
  if (h == nullptr) return QOR_CATCH(kImpModule, fnLetGo, e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(QorImpMutex());
  const T_Qor_ImMessage hMessage = QorImpListedByTicket(uiTicket);
  T_Qor_Bool bOutgoing = 0;
  T_Qor_Int32 state = e_Qor_ImMessageState_New;
  if (hMessage != nullptr) {
    Qor_ImMessageIsOutgoing(hMessage, &bOutgoing);
    Qor_ImMessageGetState(hMessage, &state);
  }
  if (bOutgoing == 0 || Qor_ImMessageIsReport(hMessage))
    return QOR_FAIL(kImpModule, fnLetGo, e_Qor_Status_NotFound);
  if (state == e_Qor_ImMessageState_Sending)
    return QOR_FAIL(kImpModule, fnLetGo, e_Qor_Status_IllegalState);
  QorImpSentLetGo(hMessage);
  return e_Qor_Status_Success;
}
