// Sessions per second answered by the session manager, against baresip: at
// each rate sipp places three seconds of calls to line 0 of a running
// adapter, where the session manager takes each INVITE, its owner accepts
// the session as it rings, and the session goes once sipp's BYE ends it;
// then the same load goes to baresip with answermode=auto. The 200 goes out
// as the owner accepts; the accept delay (125 ms at the default timeout
// scale) runs after it and ends with the ACK, so sipp's set-up time, INVITE
// to 200, holds none of it. Prints one line per rate and side (with the
// set-up medians of the first and the next 100 calls of a side just
// started), the ratio, and both capacities.
#include <cstdio>
#include <memory>
#include <string>

#include "controller_world.h"
#include "line_adapter.h"
#include "qor_session_manager.h"
#include "qor_sip_call.h"
#include "session_call.h"
#include "sipp_call_load.h"

namespace {

using namespace call_load;

T_Qor_Bool LinkUp(T_Qor_UserData) { return 1; }

// The owner: accepts each session as it rings, lets it go once ended.
T_Qor_SessionListener Owner() {
  T_Qor_SessionListener l{};
  l.fnAlerting = [](T_Qor_UserData, T_Qor_HSession h) { return Qor_SessionManagerAccept(h); };
  l.fnEnded = [](T_Qor_UserData, T_Qor_HSession h, T_Qor_Int32) {
    T_Qor_HSession hDone = h;
    Qor_SessionManagerDestroySession(&hDone);
    return T_Qor_Status{e_Qor_Status_Success};
  };
  return l;
}

T_Qor_Status TakeCall(T_Qor_UserData, T_Qor_HSession h, T_Qor_UInt8*, T_Qor_UInt8*,
                      T_Qor_UInt8* pbAccept, T_Qor_UInt16*) {
  const T_Qor_SessionListener listener = Owner();
  T_Qor_UInt16 id = 0;
  Qor_SessionManagerAddListener(h, nullptr, &listener, &id);
  *pbAccept = 1;
  return e_Qor_Status_Success;
}

// One round of sipp's load against a fresh line and session manager.
Round Ours(int iRate, const std::string& statFile) {
  const uint16_t usPort = FreeLoopbackPort();
  controller_test::World world(LineAdapterConfig(usPort, FreeLoopbackPort()) +
                                   controller_test::PuidListEntry({"sip:bob@10.80.0.2"}) +
                                   controller_test::Entry("AudioCodecs", "PCMU;") +
                                   controller_test::IpCanEntry("WLAN"),
                               SessionNeighbours());
  LineAdapter line(world.manager, kOurAddress);
  if (line.Get() == nullptr) return Round{};
  Qor_SipAdapterUseLinkSource(line.Get(), LinkUp, nullptr);
  Qor_ServiceManagerSetLineNatType(world.manager, 0, 0);
  T_Qor_Mutex hMutex = nullptr;
  Qor_ServiceManagerGetMutex(world.manager, &hMutex);
  T_Qor_HSessionManager manager = nullptr;
  T_Qor_UInt16 id = 0;
  if (Qor_SessionManagerCreate(&manager) != e_Qor_Status_Success ||
      Qor_SessionManagerRegisterHandler(manager, TakeCall, nullptr, nullptr, 0, nullptr, &id) !=
          e_Qor_Status_Success)
    return Round{};
  const Round round =
      PlaceCalls(std::string(kOurAddress) + ":" + std::to_string(usPort), iRate, statFile);
  Qor_MutexLock(hMutex);
  Qor_SessionManagerDestroy(&manager);
  Qor_MutexUnlock(hMutex);
  line.Stop();
  return round;
}

}  // namespace

int main() { return CompareWithBaresip("sessions", Ours); }
