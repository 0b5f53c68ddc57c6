// Resident memory over page-mode MESSAGEs, the line signed in at kamailio
// and its application using the service API. Received: sipp (carol) sends
// them through kamailio to alice, in two kinds: plain texts, and CPIM
// texts in Latin-1 asking for delivery and display notifications, each of
// which the application says it displayed (two notifications go back for
// each, refused by kamailio: carol is not signed in). Sent: the
// application sends texts to bob (sipp behind kamailio) asking for their
// delivery notifications at 500 a second; bob answers each 200 and
// notifies its delivery back through kamailio. For each kind: a warm-up of
// 10,000, then 10,000 more; the process's resident memory after the
// warm-up and after the 10,000 (read when every message has reached the
// application, or every sent one was delivered and its notification came,
// the controller's lists are back to empty and every request has ended),
// its growth and the growth per message, the heap in use, and what the
// lists and requests in progress still hold.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ims_chat.h"
#include "page_mode_line.h"
#include "qor_im_pager.h"
#include "sipp_stats.h"
#include "temp_dir.h"

using namespace service_api_test;

namespace {

struct Kind {
  const char* name;
  const char* scenario;  // carol's, or bob's for the texts sent
  bool bDisplay;         // the application says each was displayed
  bool bSent;            // the application sends them
};

constexpr Kind kKinds[] = {
    {"plain texts", UAC_SCENARIO, false, false},
    {"CPIM texts asking for notifications", ASKING_SCENARIO, true, false},
    {"texts sent asking for delivery notifications", NOTIFIES_SCENARIO, false, true}};
constexpr int kSentPerSecond = 500;
// The warm-up is the measured run's twin: each request is held until its
// timer J (32 s) ends, so at 500 a second both hold the same number at
// their peak, and what the allocator keeps from that peak is kept by both.
constexpr int kWarmUp = 10000;
constexpr int kMeasured = 10000;

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Every message of every kind the controller lists, and its requests in progress.
size_t Listed() {
  T_Qor_MessagingController h = nullptr;
  Qor_MessagingControllerGet(&h);
  Qor_MutexGuard guard(Qor_ServiceManagerCurrentMutex());
  T_Qor_UInt32 requests = 0;
  if (h != nullptr) Qor_MessagingControllerGetRequestCount(h, &requests);
  size_t count = requests;
  for (T_Qor_Int32 kind = 0; kind < 7; ++kind) {
    const T_Qor_ImMessage* ph = nullptr;
    T_Qor_UInt32 n = 0;
    if (h != nullptr && Qor_IsSuccess(Qor_MessagingControllerGetMessages(h, kind, 0, &ph, &n)))
      count += n;
  }
  return count;
}

// The application: counts what it receives, its messages delivered and
// their notifications, and says each received was displayed when told to
// (tickets kept, told after the callback, as a window would).
struct Receiver {
  std::atomic<int> received{0};
  std::atomic<int> delivered{0};
  std::atomic<int> notified{0};
  std::atomic<bool> bDisplay{false};
  std::mutex lock;
  std::vector<void*> shown;
  static void OnText(void* p, const char*, const char*, const char*, void* hTicket) {
    auto* self = static_cast<Receiver*>(p);
    if (self->bDisplay) {
      std::lock_guard<std::mutex> guard(self->lock);
      self->shown.push_back(hTicket);
    }
    ++self->received;
  }
  static void OnState(void* p, void*, T_Qor_Int32 eState) {
    if (eState == e_Qor_ImMessageState_Delivered) ++static_cast<Receiver*>(p)->delivered;
  }
  static void OnReceipt(void* p, const char*, const char*, T_Qor_Int32, T_Qor_Int32) {
    ++static_cast<Receiver*>(p)->notified;
  }
  // How many of this kind's messages are done with.
  int Done(const Kind& kind) const {
    return kind.bSent ? std::min(delivered.load(), notified.load()) : received.load();
  }
  void Reset(const Kind& kind) {
    received = delivered = notified = 0;
    bDisplay = kind.bDisplay;
  }
  void Display() {
    std::vector<void*> tickets;
    {
      std::lock_guard<std::mutex> guard(lock);
      tickets.swap(shown);
    }
    for (void* hTicket : tickets) Ims_MessagingSendDisplayNotification(hTicket);
  }
};

// carol's run of count messages at 500 per second.
void Carol(const Kind& kind, int count) {
  RunSipp({std::string(kRegistrarAddress) + ":5060", "-sf", kind.scenario, "-s", "alice", "-m",
           std::to_string(count), "-r", "500", "-l", "200", "-i", "127.0.0.1", "-p",
           std::to_string(FreeLoopbackPort()), "-timeout", "120s", "-nostdin"});
}

// The application's run of count texts to bob at kSentPerSecond, bob
// answering and notifying each.
void ToBob(const Kind& kind, int count, uint16_t usBob) {
  std::thread bob([&] {
    RunSipp({"-sf", kind.scenario, "-m", std::to_string(count), "-i", "127.0.0.1", "-p",
             std::to_string(usBob), "-timeout", "120s", "-nostdin"});
  });
  if (WaitUntilListening(usBob, false)) {
    const char* to[] = {"sip:bob@ostrel.test", nullptr};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; i++) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / kSentPerSecond));
      Ims_MessagingSendMessageWith(kAliceUri, to, "a page-mode line of the benchmark", 0, nullptr,
                                   [](void*, T_Qor_Status) {}, nullptr, 0);
    }
  }
  bob.join();
}

// One run of count messages of the kind; whether all were done with
// (received, displayed as they come, or delivered and notified), once the
// lists emptied.
bool Run(const Kind& kind, int count, uint16_t usBob, Receiver* pApp) {
  pApp->Reset(kind);
  std::atomic<bool> bDone{false};
  std::thread display([&] {
    while (!bDone) {
      pApp->Display();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  if (kind.bSent) {
    ToBob(kind, count, usBob);
  } else {
    Carol(kind, count);
  }
  WaitUntil([&] { return pApp->Done(kind) >= count; }, std::chrono::seconds(60));
  // Each request ends a while after its answer (RFC 3261's timer J, 32 s):
  // what it holds until then is not kept.
  WaitUntil([&] { return pApp->Display(), Listed() == 0; }, std::chrono::seconds(90));
  bDone = true;
  display.join();
  return pApp->Done(kind) >= count;
}

}  // namespace

int main() {
  uint16_t usBob = 0;
  const auto world = PageModeLine(&usBob);
  if (world == nullptr) return 0;
  Receiver app;
  T_Ims_MessagingCallbacks table{};
  table.fpMessageReceived = Receiver::OnText;
  table.fpMessageStateChanged = Receiver::OnState;
  table.fpReceiptReceived = Receiver::OnReceipt;
  Ims_MessagingRegisterCallbacks(&table, &app, nullptr);
  Ims_MessagingRequestNotifications(e_Ims_Notify_Delivery);
  for (const Kind& kind : kKinds) {
    if (!Run(kind, kWarmUp, usBob, &app)) {
      std::printf("failed: %s: %d of %d warm-up messages done with\n", kind.name, app.Done(kind),
                  kWarmUp);
      return 1;
    }
    const long before = ResidentKiB();
    const size_t heapBefore = mallinfo2().uordblks;
    const bool bAll = Run(kind, kMeasured, usBob, &app);
    const long after = ResidentKiB();
    const size_t heapAfter = mallinfo2().uordblks;
    std::printf("%s: resident after %d warm-up %.1f MiB, after %d more %.1f MiB: growth %.2f MiB "
                "(%.0f bytes per message); heap in use %.1f MiB, then %.1f MiB; %d done "
                "with%s; messages listed and requests in progress now %zu\n",
                kind.name, kWarmUp, before / 1024.0, kMeasured, after / 1024.0,
                (after - before) / 1024.0, (after - before) * 1024.0 / kMeasured,
                heapBefore / 1048576.0, heapAfter / 1048576.0, app.Done(kind),
                bAll ? "" : " (not all)", Listed());
  }
  return 0;
}
