// Voice calls per second answered by a freshly started core, against
// baresip doing the same work: at each rate (25 to 800 calls/s, or the
// rates given on the command line) sipp places three seconds of calls (at
// least 200) offering PCMU (INVITE, 200, ACK, BYE) to line 0 of a core made
// for that rate alone: the SIP adapter, the session, event and
// multimedia-session managers, the voice service registered on a media
// manager with its engine, the codec engine, the RTP adapter and the null
// sound device.
// The owner accepts each call as it is offered; the call makes its media,
// sends G.711 from the device's capture and plays what comes back, and
// ends with sipp's BYE. Then the same load goes to a baresip started for it
// (answermode=auto), which codes G.711 from a tone file and records what it
// hears into another. sipp echoes every RTP packet to its sender, and a
// capture counts the RTP each side sent. Prints one line per rate and side
// (the set-up medians of the first and the next 100 calls, the rate the
// calls were answered at, the RTP packets a call), what our calls and the
// device did, the media held while the load ran (made and not yet freed:
// live calls', and ended calls' still winding down or letting go, most of
// them holding engine channels, of which there are six of a kind), the
// ratio, and both capacities.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qor_msmanager.h"
#include "qor_voip_call.h"
#include "sipp_call_load.h"
#include "voice_core.h"

namespace {

using namespace call_load;

// The null device's two ends: the microphone speaks a tone, the speaker
// counts what it is given; and what the calls told their owner.
struct Owner {
  T_Qor_MSManager hManager = nullptr;
  std::atomic<size_t> captured{0}, played{0};
  std::atomic<unsigned> offered{0};
  std::atomic<unsigned> events[e_Ims_ServiceEvent_RemoteRinging + 1] = {};  // by event code

  static void Speak(void* pUser, int16_t* p, size_t n) {
    auto* self = static_cast<Owner*>(pUser);
    const size_t first = self->captured.fetch_add(n);
    // 500 Hz at 8 kHz: a period of 16 samples, a triangle of a quarter of full scale.
    for (size_t i = 0; i < n; ++i) {
      const int phase = static_cast<int>((first + i) % 16);
      p[i] = static_cast<int16_t>((phase < 8 ? phase : 16 - phase) * 2048 - 8192);
    }
  }
  static void Hear(void* pUser, const int16_t*, size_t n) {
    static_cast<Owner*>(pUser)->played += n;
  }
  static void Event(T_Qor_UserData u, T_Qor_MSSessionStateMachine, T_Qor_UInt32 eEvent) {
    auto* self = static_cast<Owner*>(u);
    if (eEvent <= e_Ims_ServiceEvent_RemoteRinging) ++self->events[eEvent];
  }
  // Every service offered is taken as it is offered.
  static void Offered(T_Qor_UserData u, T_Qor_Contact, T_Qor_Contact,
                      const T_Qor_MSIncomingService* p, T_Qor_UInt32 n) {
    auto* self = static_cast<Owner*>(u);
    ++self->offered;
    std::vector<T_Qor_MSIncomingService> entries(p, p + n);
    for (T_Qor_MSIncomingService& e : entries) {
      e.bAccepted = 1;
      if (e.eKind == e_Qor_MSServiceKindVoice) Qor_VoipCallAddEventListener(e.hService, Event, self);
    }
    Qor_MSManagerAcceptMedia(self->hManager, entries.data(), n);
  }
  static void Withdrawn(T_Qor_UserData, T_Qor_Contact, T_Qor_Contact,
                        const T_Qor_MSIncomingService*, T_Qor_UInt32) {}
};

// The core of one round, made as the voice call tests make it; every call
// offered is taken.
class VoiceLine {
 public:
  explicit VoiceLine(uint16_t usPort)
      : m_core("PCMU;", VoiceCoreConfig(usPort, FreeLoopbackPort(), "sip:bob@10.80.0.2", "YES;")) {
    m_bReady = m_core.Start(kOurAddress, {Owner::Speak, Owner::Hear, &m_owner}).empty();
    m_owner.hManager = m_core.msManager;
    m_bReady = m_bReady && Qor_MSManagerSetIncomingServiceCallbacks(
                               m_owner.hManager, Owner::Offered, Owner::Withdrawn, &m_owner) ==
                               e_Qor_Status_Success;
  }
  // Calls still ending go before the core: the stack may be handling their BYEs.
  ~VoiceLine() {
    if (m_owner.hManager != nullptr) m_core.NoSessionsLeft(std::chrono::seconds(60));
  }
  VoiceLine(const VoiceLine&) = delete;
  VoiceLine& operator=(const VoiceLine&) = delete;

  bool Ready() const { return m_bReady; }
  const Owner& Calls() const { return m_owner; }
  // The media made and not yet freed.
  T_Qor_UInt32 MediaHeld() const { return Qor_AvmManagerCountMedia(m_core.avm); }

 private:
  Owner m_owner;
  VoiceCore m_core;
  bool m_bReady = false;
};

// One round of sipp's load against a fresh core.
Round Ours(const Load& load) {
  const uint16_t usPort = FreeLoopbackPort();
  VoiceLine line(usPort);
  if (!line.Ready()) return Round{};
  // The media held, looked at every millisecond while the load runs.
  std::atomic<bool> placing{true};
  double dHeldSum = 0;
  unsigned uiLooks = 0, uiPeak = 0;
  JoiningThread looker(std::thread([&] {
    for (; placing; ++uiLooks, std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
      const T_Qor_UInt32 uiHeld = line.MediaHeld();
      dHeldSum += uiHeld;
      uiPeak = std::max<unsigned>(uiPeak, uiHeld);
    }
  }));
  Round round = PlaceCalls(std::string(kOurAddress) + ":" + std::to_string(usPort), load);
  placing = false;
  looker.join();
  const Owner& calls = line.Calls();
  round.note = std::to_string(calls.offered.load()) + " calls offered; events heard:";
  for (T_Qor_UInt32 e = 0; e <= e_Ims_ServiceEvent_RemoteRinging; e++) {
    if (calls.events[e] > 0)
      round.note += " " + std::to_string(calls.events[e].load()) + " " + Qor_VoipCallEventName(e);
  }
  char text[128];
  std::snprintf(text, sizeof text,
                "; the device %.1f s captured, %.1f s played; media held %.2f on average, %u at most",
                calls.captured.load() / 8000.0, calls.played.load() / 8000.0,
                uiLooks > 0 ? dHeldSum / uiLooks : 0.0, uiPeak);
  round.note += text;
  return round;
}

}  // namespace

// From 25 calls/s on, so a side that loses calls at 100 still shows what
// it carries; the rates given on the command line instead, when any.
int main(int argc, char** argv) {
  std::vector<int> rates{25, 50, 100, 200, 400, 800};
  if (argc > 1) rates.clear();
  for (int i = 1; i < argc; i++) {
    rates.push_back(std::atoi(argv[i]));
    if (rates.back() <= 0) {
      std::fprintf(stderr, "usage: %s [calls per second]...\n", argv[0]);
      return 2;
    }
  }
  return CompareWithBaresip("voice", Ours, true, rates);
}
