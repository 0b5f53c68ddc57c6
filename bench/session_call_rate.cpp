// Voice calls carried by a freshly started core, against baresip and sipp's
// own UAS doing the same work in the same run: sipp places calls offering
// PCMU (bench/sipp/uac_held_call.xml), each held two seconds (or --hold ms)
// after its ACK with RTP both ways for the whole hold: sipp plays a tone,
// our side sends the null device's capture and plays what comes, baresip
// codes a tone file and records what it hears, sipp's UAS echoes. Ours is
// line 0 of a core made for the round alone: the SIP adapter, the session,
// event and multimedia-session managers, the voice service registered on a
// media manager with its engine, the codec engine, the RTP adapter and the
// null sound device; the owner accepts each call as it is offered and takes
// as many calls at once as its sound channels carry (--most, which prints
// at the start; the newest call takes the sound devices and an older one
// waits on hold, which sipp answers 200 and keeps up for its whole time, as
// any peer would). A call beyond it is to be turned away with 503 as it
// arrives.
// baresip takes as many calls at once as ours (call_max_calls), so the two
// carry the same number of calls, and both meet the cap those lines set
// (lines over the hold: 6 over 2 s is 3 calls a second) at any rate
// beyond it. Unlike ours, baresip keeps media on all its calls, so the RTP
// is also counted a second of call not on hold;
// sipp's UAS takes every call and shows what the load offers. A line turns
// away a call arriving while its last call still runs however well it
// sheds, so each round also prints what as many lines as ours could carry
// of the round's own arrivals, each call taking a line for the side's
// median INVITE to BYE answered, and the share of that the side carried.
//
// First our capacity: the calls a second ours carries when offered more than
// it can take (--probe calls a second, 20 unless given; --capacity gives it
// instead). Then each side at 1x, 2x and 2.5x that capacity and at 100 and
// 400 calls a second (or the rates given on the command line), --rounds
// rounds each (3), the sides in turn. Prints one line per round and side
// (completed, refused and failed calls, calls carried a second, INVITE to 200
// median and p99 and to the refusal, the RTP each way a second of call and
// from the side a second of call it had not put on hold, INVITEs sent again
// and any answered under two To tags, the side's peak resident memory), what
// our calls and the device did with the media held while the load ran, and
// per rate each side's medians and our ratios against each peer, min /
// median / max over the rounds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qor_avm_media.h"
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
// offered is taken. Its line takes calls from its proxy alone: sipp, from
// usProxyPort on our address, stands in for it.
class VoiceLine {
 public:
  VoiceLine(uint16_t usPort, uint16_t usProxyPort)
      : m_core("PCMU;", VoiceCoreConfig(usPort, usProxyPort, "sip:bob@10.80.0.2", "YES;")) {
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
Round Ours(const Load& load, const std::string& dir) {
  ResetOwnPeak();
  const uint16_t usPort = FreeLoopbackPort(), usSippPort = FreeLoopbackPort();
  VoiceLine line(usPort, usSippPort);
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
  Round round = PlaceCalls(std::string(kOurAddress) + ":" + std::to_string(usPort), load, dir, usSippPort);
  placing = false;
  looker.join();
  round.lPeakKiB = PeakKiB("/proc/self/status");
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

struct Options {
  int iRounds = 3;
  int iHoldMs = 2000;
  int iSeconds = 10;    // of each rate's calls
  double dProbe = 20;   // calls a second beyond our capacity
  double dCapacity = 0;  // 0: probed
  int iMostCalls = static_cast<int>(Qor_AvmMostAudioCalls());  // voice calls a side takes at once
  std::string only;      // one side alone (a profile of it), or all
  std::vector<double> rates;
};

bool Parse(int argc, char** argv, Options* pOptions) {
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    const bool bValue = i + 1 < argc;
    if (arg == "--rounds" && bValue) pOptions->iRounds = std::atoi(argv[++i]);
    else if (arg == "--hold" && bValue) pOptions->iHoldMs = std::atoi(argv[++i]);
    else if (arg == "--seconds" && bValue) pOptions->iSeconds = std::atoi(argv[++i]);
    else if (arg == "--probe" && bValue) pOptions->dProbe = std::atof(argv[++i]);
    else if (arg == "--capacity" && bValue) pOptions->dCapacity = std::atof(argv[++i]);
    else if (arg == "--most" && bValue) pOptions->iMostCalls = std::atoi(argv[++i]);
    else if (arg == "--only" && bValue) pOptions->only = argv[++i];
    else if (std::atof(arg.c_str()) > 0) pOptions->rates.push_back(std::atof(arg.c_str()));
    else return false;
  }
  return pOptions->iRounds > 0 && pOptions->iHoldMs >= 1000 && pOptions->iSeconds > 0 &&
         pOptions->dProbe > 0 && pOptions->iMostCalls >= 1;
}

// A rate's calls, taken by each side (but sipp's UAS) as many at a time as
// ours takes them.
Load LoadOf(const Options& options, double dRate) {
  Load load = Load::Of(dRate, options.iSeconds, 20, options.iHoldMs, true);
  load.iLines = options.iMostCalls;
  return load;
}

// The calls a second ours carries offered more than it can take.
double ProbeCapacity(const Options& options) {
  const Load load = LoadOf(options, options.dProbe);
  TempDir dir;
  const Round round = Ours(load, dir.Path());
  std::printf("capacity probe: %.1f calls/s offered, %d of %d completed, %d refused: ours carries "
              "%.1f calls/s\n",
              load.dRate, round.iCompleted, load.iCalls, round.iRefused, round.Carried(load));
  return round.Carried(load);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s [--rounds N] [--hold ms (1000 or more)] [--seconds S] [--probe calls/s]"
                 " [--capacity calls/s] [--most calls at once] [--only voice|baresip|sipp-uas]"
                 " [calls per second]...\n",
                 argv[0]);
    return 2;
  }
  if (!EnterNetwork()) return 1;
  Qor_VoipCallSetMostCalls(static_cast<T_Qor_UInt32>(options.iMostCalls));
  std::printf("each side takes up to %d calls at once (ours carries %u)\n", options.iMostCalls,
              Qor_AvmMostAudioCalls());
  std::printf("what differs: ours gives the sound devices to its newest call and holds the older "
              "ones (sendonly, sending no RTP while held), as a softphone with one user does; "
              "baresip and sipp's UAS carry media on every call at once. Ours speaks and hears "
              "through the null device (a tone made in process, what it plays counted); baresip "
              "reads a WAV file and writes what it hears into another. Neither side's first RTP "
              "waits for a microphone: ours is its capture's lead-in of silence, sent as the "
              "capture starts; baresip's the first frame of its file, read at once; the second "
              "packet is each source's next 20 ms on its own clock\n");
  std::vector<Side> sides{{"voice", Ours}, BaresipSide(), SippUasSide()};
  if (!options.only.empty())
    sides.erase(std::remove_if(sides.begin(), sides.end(),
                               [&](const Side& side) { return side.name != options.only; }),
                sides.end());
  std::vector<double> rates = options.rates;
  if (rates.empty()) {
    const double dCapacity = options.dCapacity > 0 ? options.dCapacity : ProbeCapacity(options);
    rates = {dCapacity, 2 * dCapacity, 2.5 * dCapacity, 100, 400};
  }
  std::vector<Load> loads;
  for (double dRate : rates) loads.push_back(LoadOf(options, dRate));
  CompareSides(sides, loads, options.iRounds);
  return 0;
}
