// Calls per second answered through the SIP adapter, against baresip and
// sipp's own UAS answering the same load, all without media: at each rate
// sipp places three seconds of calls (INVITE, 200, ACK, BYE, 200) to line 0
// of a running adapter, whose listener rings and answers each call and
// releases it once its BYE is answered; the peers answer the same calls
// with no audio of their own (bench/sipp_call_load.h). The capture gives
// each call's INVITE to 200 on the wire. Prints one line per round and side,
// and per rate the ratios, min / median / max over the rounds.
#include <cstdio>
#include <memory>
#include <string>

#include "controller_world.h"
#include "line_adapter.h"
#include "qor_sip_call.h"
#include "sipp_call_load.h"

namespace {

using namespace call_load;

// The BYE answered, the call goes (inside the report: released once it returns).
T_Qor_Status OnRequest(T_Qor_UserData, T_Qor_HSipCall hCall, T_Qor_Int32 iKind, T_Qor_HSipMessage) {
  if (iKind != e_Qor_SipCallRequest_Bye) return e_Qor_Status_Success;
  Qor_SipCallSendResponse(hCall, iKind, 200, 0);
  Qor_SipCallDestroy(&hCall);
  return e_Qor_Status_Success;
}

const T_Qor_SipCallObserver kAnswerer{nullptr,   nullptr, nullptr, nullptr,
                                      OnRequest, nullptr, nullptr, nullptr};

void OnNewCall(T_Qor_UserData, void* hSipCall, T_Qor_HSipMessage) {
  auto hCall = static_cast<T_Qor_HSipCall>(hSipCall);
  T_Qor_UInt16 usId = 0;
  Qor_SipCallAddObserver(hCall, nullptr, &kAnswerer, &usId);
  Qor_SipCallSendResponse(hCall, e_Qor_SipCallRequest_Invite, 180, 0);
  Qor_SipCallSendResponse(hCall, e_Qor_SipCallRequest_Invite, 200, 0);
}

T_Qor_Bool LinkUp(T_Qor_UserData) { return 1; }

// One round of sipp's load against a fresh line that answers every call.
Round Ours(const Load& load, const std::string& dir) {
  ResetOwnPeak();
  // The line takes calls from its proxy alone: sipp, from this port on our address, stands in for it.
  const uint16_t usPort = FreeLoopbackPort(), usSippPort = FreeLoopbackPort();
  controller_test::World world(LineAdapterConfig(usPort, usSippPort) +
                               controller_test::PuidListEntry({"sip:bob@10.80.0.2"}));
  LineAdapter line(world.manager, kOurAddress);
  if (line.Get() == nullptr) return Round{};
  Qor_SipAdapterUseLinkSource(line.Get(), LinkUp, nullptr);
  T_Qor_SipListener xListener{nullptr, OnNewCall, nullptr};
  T_Qor_UInt16 usListener = 0;
  Qor_SipAdapterAddListener(line.Get(), &xListener, nullptr, 0, &usListener);
  Round round = PlaceCalls(std::string(kOurAddress) + ":" + std::to_string(usPort), load, dir, usSippPort);
  round.lPeakKiB = PeakKiB("/proc/self/status");
  line.Stop();
  return round;
}

}  // namespace

// Signalling alone on every side: sipp sends no RTP, our side makes no
// media, baresip has no audio source, sipp's UAS echoes nothing. The rates
// given on the command line, or 100 to 800 calls a second; three rounds.
int main(int argc, char** argv) {
  if (!EnterNetwork()) return 1;
  CompareSides({{"adapter", Ours}, BaresipSide(), SippUasSide()},
               SignallingLoads(argc, argv, {100, 200, 400, 800}), 3);
  return 0;
}
