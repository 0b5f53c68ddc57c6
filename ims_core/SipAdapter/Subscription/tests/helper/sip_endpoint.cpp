// A second SIP endpoint of ours for the tests that need two: the kit runs one
// stack per process, so the test starts this program beside itself. It
// brings up line 0 on 127.0.0.1 (its SIP port, its outbound proxy's port
// and user from the command line), registers sip:USER@ostrel.test with
// Digest (password "pw"), and then serves until it is stopped:
//   answer  - answers every call (180, 200) and every BYE;
//   hangup  - answers every call and hangs it up itself 300 ms later;
//   notify  - takes every SUBSCRIBE: 200 and NOTIFY "active"; a refresh
//             gets 200 and a NOTIFY, an un-SUBSCRIBE 200 and "terminated".
// What happens goes to stdout, one line each ("registered", "call",
// "bye", "subscribe", "refresh", "unsubscribe"), which the test reads.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "controller_world.h"
#include "line_adapter.h"
#include "qor_sip_call.h"
#include "qor_sip_reg_client.h"
#include "qor_sip_subscription.h"

namespace {

std::atomic<bool> g_stop{false};
std::string g_mode;

void Say(const char* pcWhat) {
  std::printf("%s\n", pcWhat);
  std::fflush(stdout);
}

T_Qor_Bool LinkUp(T_Qor_UserData) { return 1; }

T_Qor_Status OnRequest(T_Qor_UserData, T_Qor_HSipCall hCall, T_Qor_Int32 iKind, T_Qor_HSipMessage) {
  if (iKind == e_Qor_SipCallRequest_Bye) {
    Qor_SipCallSendResponse(hCall, iKind, 200, 0);
    Say("bye");
  }
  return e_Qor_Status_Success;
}

T_Qor_Status OnResponse(T_Qor_UserData, T_Qor_HSipCall, T_Qor_Int32 iKind, T_Qor_HSipMessage) {
  if (iKind == e_Qor_SipCallRequest_Bye) Say("bye answered");
  return e_Qor_Status_Success;
}

const T_Qor_SipCallObserver kCallTable{nullptr,   nullptr, nullptr, OnResponse,
                                       OnRequest, nullptr, nullptr, nullptr};

T_Qor_HSipCall g_hangUp = nullptr;  // the call to hang up (ServiceManager mutex)

void OnNewCall(T_Qor_UserData, void* hSipCall, T_Qor_HSipMessage) {
  auto hCall = static_cast<T_Qor_HSipCall>(hSipCall);
  T_Qor_UInt16 usId = 0;
  Qor_SipCallAddObserver(hCall, nullptr, &kCallTable, &usId);
  Qor_SipCallSendResponse(hCall, e_Qor_SipCallRequest_Invite, 180, 0);
  Qor_SipCallSendResponse(hCall, e_Qor_SipCallRequest_Invite, 200, 0);
  if (g_mode == "hangup") g_hangUp = hCall;
  Say("call");
}

void OnRefresh(T_Qor_UserData, T_Qor_HSipSubscription hSub, T_Qor_HSipMessage) {
  Qor_SipSubscriptionSendResponse(hSub, 200);
  Qor_SipSubscriptionSendNotify(hSub, 1, 0, 600);
  Say("refresh");
}

void OnUnsubscribe(T_Qor_UserData, T_Qor_HSipSubscription hSub, T_Qor_HSipMessage) {
  Qor_SipSubscriptionSendResponse(hSub, 200);
  Qor_SipSubscriptionSendNotify(hSub, 3, 1, 0);
  Say("unsubscribe");
}

void OnNewSubscription(T_Qor_UserData, void* hSubscription, T_Qor_HSipMessage) {
  auto hSub = static_cast<T_Qor_HSipSubscription>(hSubscription);
  T_Qor_SipSubscriptionListener listener{};
  listener.m_fpRefreshReceived = OnRefresh;
  listener.m_fpUnsubscribeReceived = OnUnsubscribe;
  Qor_SipSubscriptionSetNotifierCallbacks(hSub, nullptr, &listener);
  Qor_SipSubscriptionSendResponse(hSub, 200);
  Qor_SipSubscriptionSendNotify(hSub, 1, 0, 600);
  Say("subscribe");
}

void OnRegistered(T_Qor_UserData, T_Qor_Status status, T_Qor_UInt16 usCode, T_Qor_HString*,
                  T_Qor_UInt32) {
  std::printf("%s %u\n", Qor_IsSuccess(status) ? "registered" : "not registered", usCode);
  std::fflush(stdout);
}

// With the ServiceManager mutex, as every core thread calls in.
template <typename Work>
void Locked(T_Qor_ServiceManager hManager, Work work) {
  T_Qor_Mutex hMutex = nullptr;
  Qor_ServiceManagerGetMutex(hManager, &hMutex);
  Qor_MutexLock(hMutex);
  work();
  Qor_MutexUnlock(hMutex);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s SIP-PORT PROXY-PORT USER answer|hangup|notify\n", argv[0]);
    return 2;
  }
  const auto usPort = static_cast<uint16_t>(std::atoi(argv[1]));
  const auto usProxyPort = static_cast<uint16_t>(std::atoi(argv[2]));
  const std::string user = argv[3];
  g_mode = argv[4];
  signal(SIGTERM, [](int) { g_stop = true; });
  controller_test::World world(LineAdapterConfig(usPort, usProxyPort) +
                               controller_test::PuidListEntry({"sip:" + user + "@ostrel.test"}));
  Qor_SipCallInstallRouting();
  Qor_SipSubscriptionInstallRouting();
  LineAdapter line(world.manager);
  T_Qor_HSipAdapter hAdapter = line.Get();
  if (hAdapter == nullptr) return 3;
  Qor_SipAdapterUseLinkSource(hAdapter, LinkUp, nullptr);
  T_Qor_SipListener xListener{nullptr, OnNewCall, OnNewSubscription};
  T_Qor_UInt16 usListener = 0;
  Qor_SipAdapterAddListener(hAdapter, &xListener, nullptr, 0, &usListener);
  T_Qor_HSipRegClient hClient = nullptr;
  Locked(world.manager, [&] {
    Text identity("sip:" + user + "@ostrel.test"), registrar("ostrel.test");
    Qor_SipRegClientCreate(&hClient, hAdapter);
    Qor_SipRegClientSetLineId(hClient, 0);
    Qor_SipRegClientPrepare(hClient, identity.h, identity.h, registrar.h);
    Qor_SipRegClientSetExpires(hClient, 600);
    Qor_SipRegClientSendRegister(hClient, OnRegistered, nullptr, nullptr);
  });
  while (!g_stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Locked(world.manager, [&] {
      T_Qor_Int32 iState = 0;
      if (g_hangUp == nullptr || Qor_IsFailure(Qor_SipCallGetState(g_hangUp, &iState)) ||
          iState != e_Qor_SipCallState_Established)
        return;  // hung up once its ACK came
      if (Qor_IsSuccess(Qor_SipCallSendRequest(g_hangUp, e_Qor_SipCallRequest_Bye))) Say("hung up");
      g_hangUp = nullptr;
    });
  }
  Locked(world.manager, [&] { Qor_SipRegClientDestroy(&hClient); });
  line.Stop();
  return 0;
}
