// Calls per second answered through the multimedia-session manager, against
// baresip and sipp's own UAS answering the same load, all without media: at
// each rate sipp places three seconds of calls to line 0 of a running
// adapter, where the manager makes each INVITE a session with one voice
// service (a state machine that makes no media), its owner accepts the
// offer at once, and the service goes once sipp's BYE ends the call; the
// peers answer the same calls with no audio of their own
// (bench/sipp_call_load.h). Prints one line per round and side, and per rate
// the ratios, min / median / max over the rounds.
#include <chrono>
#include <string>
#include <thread>

#include "controller_world.h"
#include "line_adapter.h"
#include "qor_event_manager.h"
#include "qor_ms_state_machine.h"
#include "qor_msmanager.h"
#include "qor_session_manager.h"
#include "qor_sip_call.h"
#include "qor_sip_subscription.h"
#include "session_call.h"
#include "sipp_call_load.h"

namespace {

using namespace call_load;

T_Qor_Bool LinkUp(T_Qor_UserData) { return 1; }

T_Qor_MSManager g_hManager = nullptr;

// The owner takes every service offered, as it is offered.
void AcceptAtOnce(T_Qor_UserData, T_Qor_Contact, T_Qor_Contact, const T_Qor_MSIncomingService* p,
                  T_Qor_UInt32 n) {
  T_Qor_MSIncomingService entries[4];
  for (T_Qor_UInt32 i = 0; i < n && i < 4; i++) {
    entries[i] = p[i];
    entries[i].bAccepted = 1;
  }
  Qor_MSManagerAcceptMedia(g_hManager, entries, n < 4 ? n : 4);
}

void Withdrawn(T_Qor_UserData, T_Qor_Contact, T_Qor_Contact, const T_Qor_MSIncomingService*,
               T_Qor_UInt32) {}

T_Qor_Status Ended(T_Qor_MSSessionStateMachine* phMachine, T_Qor_Int32, T_Qor_Int32) {
  return Qor_MSSessionStateMachineDestroy(phMachine);
}

T_Qor_Status MakeVoice(T_Qor_UserData, T_Qor_MSSession hSession, T_Qor_Contact, T_Qor_Contact,
                       T_Qor_UserData, T_Qor_MSSessionStateMachine* phService) {
  const T_Qor_Status status =
      Qor_MSSessionStateMachineCreate(phService, hSession, e_Qor_MSServiceKindVoice);
  if (Qor_IsSuccess(status)) (*phService)->m_fpOnEnded = Ended;
  return status;
}

// One round of sipp's load against a fresh line and managers.
Round Ours(const Load& load, const std::string& dir) {
  ResetOwnPeak();
  // The line takes calls from its proxy alone: sipp, from this port on our address, stands in for it.
  const uint16_t usPort = FreeLoopbackPort(), usSippPort = FreeLoopbackPort();
  controller_test::World world(LineAdapterConfig(usPort, usSippPort) +
                                   controller_test::PuidListEntry({"sip:bob@10.80.0.2"}) +
                                   controller_test::Entry("AudioCodecs", "PCMU;") +
                                   controller_test::Entry("ImsVoipEnabled", "YES;") +
                                   controller_test::IpCanEntry("WLAN"),
                               SessionNeighbours());
  Qor_SipCallInstallRouting();
  Qor_SipSubscriptionInstallRouting();
  LineAdapter line(world.manager, kOurAddress);
  if (line.Get() == nullptr) return Round{};
  Qor_SipAdapterUseLinkSource(line.Get(), LinkUp, nullptr);
  Qor_ServiceManagerSetLineNatType(world.manager, 0, 0);
  T_Qor_Mutex hMutex = nullptr;
  Qor_ServiceManagerGetMutex(world.manager, &hMutex);
  T_Qor_HSessionManager sessions = nullptr;
  T_Qor_HEventManager events = nullptr;
  if (Qor_SessionManagerCreate(&sessions) != e_Qor_Status_Success ||
      Qor_EventManagerCreate(&events) != e_Qor_Status_Success) {
    return Round{};
  }
  Qor_ServiceManagerSetEventManager(world.manager, events);
  if (Qor_MSManagerCreate(&g_hManager) != e_Qor_Status_Success ||
      Qor_MSManagerSetIncomingServiceCallbacks(g_hManager, AcceptAtOnce, Withdrawn, nullptr) !=
          e_Qor_Status_Success ||
      Qor_MSManagerSetServiceProvider(g_hManager, e_Qor_MSServiceKindVoice, MakeVoice, nullptr) !=
          e_Qor_Status_Success) {
    return Round{};
  }
  Round round = PlaceCalls(std::string(kOurAddress) + ":" + std::to_string(usPort), load, dir, usSippPort);
  round.lPeakKiB = PeakKiB("/proc/self/status");
  // Calls still ending go first: the stack may be handling their BYEs.
  for (int i = 0; i < 3000; i++) {
    T_Qor_Bool any = 0;
    Qor_MutexLock(hMutex);
    Qor_MSManagerHasSessions(g_hManager, &any);
    Qor_MutexUnlock(hMutex);
    if (any == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Qor_MSManagerDestroy(&g_hManager);
  Qor_MutexLock(hMutex);
  Qor_ServiceManagerSetEventManager(world.manager, nullptr);
  Qor_EventManagerDestroy(&events);
  Qor_MutexUnlock(hMutex);
  DestroySessionManager(hMutex, &sessions);
  line.Stop();
  return round;
}

}  // namespace

// Signalling alone on every side: sipp sends no RTP, our side makes no
// media, baresip has no audio source, sipp's UAS echoes nothing. The rates
// given on the command line, or 100 to 800 calls a second; three rounds.
int main(int argc, char** argv) {
  if (!EnterNetwork()) return 1;
  CompareSides({{"sessions", Ours}, BaresipSide(), SippUasSide()},
               SignallingLoads(argc, argv, {100, 200, 400, 800}), 3);
  return 0;
}
