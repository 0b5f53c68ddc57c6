// Voice calls with baresip through kamailio, as the user makes them: the
// line's proxy is kamailio, where baresip registers; calls go both ways
// with G.711 and AMR, either side hangs up, and the user's DTMF digits
// reach baresip as its DTMF events. baresip plays a tone from a WAV file
// and dumps what it decodes; our null device speaks and keeps what
// playback gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "baresip_peer.h"
#include "qor_voip_call_private.h"
#include "sipp_callee.h"
#include "temp_dir.h"
#include "voice_world.h"

// baresip needs an address that is not loopback: the program's own network
// namespace, with a veth pair made there.
testing::Environment* const g_network = testing::AddGlobalTestEnvironment(new PrivateNetwork);

namespace {

// kamailio: baresip's registrar; calls to bob go to our line, to dave to
// the port given, to a registered user to where it registered; in-dialog
// requests follow the route.
std::string ProxyConfig(uint16_t usLinePort, uint16_t usDavePort) {
  return KamailioRoute(
      "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"rr.so\"\nloadmodule \"pv.so\"\n"
      "loadmodule \"siputils.so\"\nloadmodule \"textops.so\"\nloadmodule \"usrloc.so\"\n"
      "loadmodule \"registrar.so\"\nmodparam(\"usrloc\", \"db_mode\", 0)\n",
      "  if (is_method(\"REGISTER\")) { save(\"location\"); exit; }\n"
      "  if (is_method(\"CANCEL\")) { if (t_check_trans()) t_relay(); exit; }\n"
      "  if (has_totag()) { loose_route(); t_relay(); exit; }\n"
      "  record_route();\n"
      "  if ($rU == \"bob\") { $du = \"sip:127.0.0.1:" +
          std::to_string(usLinePort) +
          "\"; t_relay(); exit; }\n"
          "  if ($rU == \"dave\") { $du = \"sip:127.0.0.1:" +
          std::to_string(usDavePort) +
          "\"; t_relay(); exit; }\n"
          "  if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not here\"); exit; }\n"
          "  t_relay();\n");
}

// The sound samples (not zero) of a 16-bit WAV file after its header.
size_t SoundIn(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t sound = 0;
  for (size_t i = 44; i + 1 < bytes.size(); i += 2) sound += bytes[i] != 0 || bytes[i + 1] != 0;
  return sound;
}

struct Codec {
  const char* pName;
  const char* pConfigured;  // our codec set
  const char* pDecoder;     // baresip's words for the decoder it set
};
void PrintTo(const Codec& c, std::ostream* os) { *os << c.pName; }

// The owner of incoming calls: the user, who listens to each call offered
// and answers it.
struct Owner {
  T_Qor_MSManager hManager = nullptr;
  User* pUser = nullptr;
  std::atomic<T_Qor_MSSessionStateMachine> hCall{nullptr};
  static void Offered(T_Qor_UserData u, T_Qor_Contact, T_Qor_Contact,
                      const T_Qor_MSIncomingService* p, T_Qor_UInt32 n);
  static void Withdrawn(T_Qor_UserData, T_Qor_Contact, T_Qor_Contact,
                        const T_Qor_MSIncomingService*, T_Qor_UInt32) {}
};

class VoiceCallsWithBaresip : public VoiceWorld, public ::testing::WithParamInterface<Codec> {
 protected:
  VoiceCallsWithBaresip() : VoiceWorld(GetParam().pConfigured) {}
  void SetUp() override {
    if (!BaresipRefusal().empty()) GTEST_SKIP() << BaresipRefusal();
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    ASSERT_TRUE(BaresipLinkUp());
    VoiceWorld::SetUp();
    kamailio_ = std::make_unique<KamailioPeer>(dir_.Path(), peerPort_, ProxyConfig(port_, davePort_));
    ASSERT_TRUE(kamailio_->Listening());
    const std::string tone = dir_.File("tone.wav");
    ASSERT_EQ(
        std::system(("sox -n -r 8000 -c 1 -b 16 " + tone + " synth 30 sine 440 vol 0.5 2>/dev/null")
                        .c_str()),
        0);
    BaresipSetup setup;
    setup.usSipPort = baresipPort_;
    setup.usControlPort = controlPort_;
    setup.source = tone;
    setup.codecs = {"g711", "amr"};
    setup.bDump = true;
    setup.outbound = "sip:127.0.0.1:" + std::to_string(peerPort_);
    peer_ = std::make_unique<BaresipPeer>(dir_.Path(), setup);
    baresip_ = peer_->Start("", 90);
    control_ = std::make_unique<BaresipControl>(controlPort_);
    ASSERT_TRUE(control_->Connected()) << peer_->Log();
    // Registered at kamailio (it may be before the control port took us).
    ASSERT_TRUE(WaitUntil([&] { return peer_->Log().find("[1 binding]") != std::string::npos; },
                          std::chrono::seconds(15)))
        << peer_->Log();
    owner_.hManager = manager_;
    owner_.pUser = &user_;
    ASSERT_EQ(Qor_MSManagerSetIncomingServiceCallbacks(manager_, Owner::Offered, Owner::Withdrawn,
                                                       &owner_),
              e_Qor_Status_Success);
    Qor_ContactProviderReleaseContact(provider_, &remote_);
    remote_ = Contact(
        ("sip:carol@" + std::string(kBaresipAddress) + ":" + std::to_string(baresipPort_)).c_str());
  }
  void TearDown() override {
    control_.reset();
    if (baresip_ != nullptr) baresip_->Stop();
    VoiceWorld::TearDown();
  }
  // The call connected, by us or by baresip.
  // `pPlaced` learns our call's handle as soon as it is made.
  T_Qor_MSSessionStateMachine Connect(
      bool bWeCall, std::atomic<T_Qor_MSSessionStateMachine>* pPlaced = nullptr) {
    T_Qor_MSSessionStateMachine hCall = nullptr;
    if (bWeCall) {
      T_Qor_VoipCallParams params{};
      params.m_bTelephoneEvent = 1;
      hCall = Place(params, &user_);
      if (pPlaced != nullptr) *pPlaced = hCall;
    } else {
      EXPECT_TRUE(control_->Send("dial", "sip:bob@127.0.0.1:" + std::to_string(peerPort_)));
      EXPECT_TRUE(
          WaitUntil([&] { return owner_.hCall.load() != nullptr; }, std::chrono::seconds(15)))
          << control_->Heard() << peer_->Log();
      hCall = owner_.hCall.load();
    }
    EXPECT_TRUE(user_.WaitFor(e_Ims_ServiceEvent_Connected)) << user_.Names() << peer_->Log();
    return hCall;
  }
  std::string DecodedThere() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("dump-", 0) == 0 && name.find("-dec.wav") != std::string::npos) {
        return entry.path().string();
      }
    }
    return "";
  }

  TempDir dir_;
  uint16_t baresipPort_ = FreeLoopbackPort();
  uint16_t controlPort_ = FreeLoopbackPort();
  uint16_t davePort_ = FreeLoopbackPort();
  std::unique_ptr<KamailioPeer> kamailio_;
  std::unique_ptr<BaresipPeer> peer_;
  std::unique_ptr<PeerProcess> baresip_;
  std::unique_ptr<BaresipControl> control_;
  User user_;
  Owner owner_;
};

void Owner::Offered(T_Qor_UserData u, T_Qor_Contact, T_Qor_Contact,
                    const T_Qor_MSIncomingService* p, T_Qor_UInt32 n) {
  auto* self = static_cast<Owner*>(u);
  std::vector<T_Qor_MSIncomingService> entries(p, p + n);
  for (T_Qor_MSIncomingService& e : entries) {
    e.bAccepted = 1;
    if (e.eKind != e_Qor_MSServiceKindVoice) continue;
    Qor_VoipCallAddEventListener(e.hService, User::Hear, self->pUser);
    Qor_VoipCallSetMediaControlCallback(e.hService, User::Result, self->pUser);
    self->hCall = e.hService;
  }
  Qor_MSManagerAcceptMedia(self->hManager, entries.data(),
                           static_cast<T_Qor_UInt32>(entries.size()));
}

// Watches the call's media from its making until capture runs: capture
// may run only while playback runs (or waits for its device), never
// before. True when capture ran and never alone.
bool CaptureFollowsPlayback(const std::function<T_Qor_MSSessionStateMachine()>& call,
                            std::string* pWhy) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    T_Qor_MSSessionStateMachine hCall = call();
    if (hCall != nullptr) {
      qor_voip::CallScope scope(hCall);
      if (scope.Call() == nullptr) break;
      const T_Qor_VoipCall h = scope.Call();
      const bool playing = h->m_bPlaybackRunning != 0 || h->m_bPlaybackWaiting != 0;
      if (h->m_bCaptureRunning != 0 && !playing) {
        *pWhy = "capture ran before playback";
        return false;
      }
      if (h->m_bCaptureRunning != 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  *pWhy = "capture never ran";
  return false;
}

// Who calls and who hangs up; either way the user hears the call connect
// (ours rings first) and end as a plain hang-up, each side hears the
// other, and our capture starts only once playback runs.
TEST_P(VoiceCallsWithBaresip, CallsBothWaysEndedByEitherSide) {
  const struct {
    const char* name;
    bool bWeCall;
    bool bWeHangUp;
  } kCases[] = {{"we call, they hang up", true, false}, {"they call, we hang up", false, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ears_.heard = 0;
    std::atomic<T_Qor_MSSessionStateMachine> placed{nullptr};
    std::string why;
    bool ordered = false;
    std::thread watch([&] {
      ordered = CaptureFollowsPlayback(
          [&] { return c.bWeCall ? placed.load() : owner_.hCall.load(); }, &why);
    });
    T_Qor_MSSessionStateMachine hCall = Connect(c.bWeCall, &placed);
    watch.join();
    EXPECT_TRUE(ordered) << why;
    // baresip's tone reaches our speaker.
    EXPECT_TRUE(WaitUntil([&] { return ears_.heard.load() > 8000; }, std::chrono::seconds(15)))
        << user_.Names();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (c.bWeHangUp) {
      EXPECT_EQ(Qor_VoipCallHangUp(hCall), e_Qor_Status_Success);
    } else {
      EXPECT_TRUE(control_->Send("hangup"));
    }
    EXPECT_TRUE(user_.WaitEnd()) << user_.Names();
    EXPECT_TRUE(control_->WaitFor("CALL_CLOSED", c.bWeCall ? 1 : 2)) << control_->Heard();
    const auto events = user_.Events();
    ASSERT_FALSE(events.empty());
    // The user takes an incoming call once it is offered, after its "Created".
    const std::vector<T_Qor_UInt32> opening =
        c.bWeCall ? std::vector<T_Qor_UInt32>{e_Ims_ServiceEvent_Created,
                                              e_Ims_ServiceEvent_RemoteRinging,
                                              e_Ims_ServiceEvent_Connected}
                  : std::vector<T_Qor_UInt32>{e_Ims_ServiceEvent_Connected};
    ASSERT_GE(events.size(), opening.size()) << user_.Names();
    EXPECT_TRUE(std::equal(opening.begin(), opening.end(), events.begin())) << user_.Names();
    EXPECT_EQ(events.back(), e_Ims_ServiceEvent_Disconnected) << user_.Names();
    EXPECT_EQ(user_.uiReason, 2u);
    EXPECT_TRUE(NoSessionsLeft());
    {
      std::lock_guard<std::mutex> guard(user_.lock);
      user_.events.clear();
    }
    owner_.hCall = nullptr;
  }
  // What we captured reached baresip's decoder.
  EXPECT_GT(SoundIn(DecodedThere()), 8000u) << DecodedThere();
  EXPECT_NE(peer_->Log().find(GetParam().pDecoder), std::string::npos) << peer_->Log();
}

// How often the text shows in the log.
size_t Count(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
  return n;
}

// One telephone-event packet as tshark reads it.
struct EventPacket {
  int iMarker, iEvent, iEnd, iDuration;
  unsigned long ulTimestamp;
  double dSentS;  // when the capture saw it
};

std::vector<EventPacket> EventsOnTheWire(LoopbackCapture* pCapture, int iPayloadType) {
  std::vector<EventPacket> packets;
  for (const std::string& line :
       pCapture->Fields("rtpevent",
                        {"rtp.marker", "rtpevent.event_id", "rtpevent.end_of_event",
                         "rtpevent.duration", "rtp.timestamp", "frame.time_relative"},
                        {"-o", "rtp.heuristic_rtp:TRUE", "-d",
                         "rtp.pt==" + std::to_string(iPayloadType) + ",rtpevent"})) {
    EventPacket p{};
    std::istringstream in(line);
    std::string marker;
    in >> marker >> p.iEvent >> p.iEnd >> p.iDuration >> p.ulTimestamp >> p.dSentS;
    p.iMarker = marker == "True" || marker == "1" ? 1 : 0;
    packets.push_back(p);
  }
  return packets;
}

// Every key of the pad, pressed in turn: baresip hears each digit once, in
// order; on the wire each digit is a marked first update, durations rising
// by the packet time, a final update and two end packets, all on the
// digit's timestamp. Then a key held on and on: it stops by itself after
// 129 updates, with its final update and two ends.
TEST_P(VoiceCallsWithBaresip, DigitsReachBaresipInOrder) {
  LoopbackCapture capture(dir_.Path(), "udp and dst host " + std::string(kBaresipAddress));
  ASSERT_TRUE(capture.Capturing());
  T_Qor_MSSessionStateMachine hCall = Connect(true);
  // Digits ride on the RTP clock of the voice we send.
  ASSERT_TRUE(WaitUntil([&] { return ears_.spoken.load() > 1600; })) << user_.Names();
  int iPayloadType = 0, iStep = 0;
  {
    qor_voip::CallScope scope(hCall);
    ASSERT_NE(scope.Call(), nullptr);
    iPayloadType = scope.Call()->m_ucRemoteTePayloadType;
    iStep = scope.Call()->m_ucTePacketMs * 8;  // 8 kHz
  }
  const std::string keys = "0123456789*#";
  for (size_t i = 0; i < keys.size(); i++) {
    EXPECT_EQ(Qor_VoipCallStartDtmf(hCall, static_cast<T_Qor_UInt8>(i)), e_Qor_Status_Success);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(Qor_VoipCallStopDtmf(hCall), e_Qor_Status_Success);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  constexpr int kHeld = 5;
  EXPECT_EQ(Qor_VoipCallStartDtmf(hCall, kHeld), e_Qor_Status_Success);
  EXPECT_TRUE(control_->WaitFor("CALL_DTMF_END", keys.size() + 1, std::chrono::seconds(30)))
      << control_->Heard();
  // baresip reports the held digit's end at its first end packet; the
  // second leaves at our next tick, which a hang-up now would cancel.
  EXPECT_TRUE(WaitUntil([&] {
    qor_voip::CallScope scope(hCall);
    return scope.Call() != nullptr && !qor_voip::DtmfTicking(&scope.Call()->m_stDtmf);
  }));
  std::string heard;
  const std::regex start("\"type\":\"CALL_DTMF_START\"[^}]*\"param\":\"([^\"]*)\"");
  const std::string& text = control_->Heard();
  for (std::sregex_iterator it(text.begin(), text.end(), start), end; it != end; ++it) {
    heard += (*it)[1].str();
  }
  EXPECT_EQ(heard, keys + "5") << text;
  EXPECT_EQ(Qor_VoipCallHangUp(hCall), e_Qor_Status_Success);
  EXPECT_TRUE(user_.WaitEnd());

  // The wire, digit by digit (a digit is the run of packets on one timestamp).
  const std::vector<EventPacket> wire = EventsOnTheWire(&capture, iPayloadType);
  std::vector<std::vector<EventPacket>> digits;
  for (const EventPacket& p : wire) {
    if (digits.empty() || digits.back().front().ulTimestamp != p.ulTimestamp) digits.push_back({});
    digits.back().push_back(p);
  }
  ASSERT_EQ(digits.size(), keys.size() + 1) << wire.size() << " packets";
  const std::vector<EventPacket>& held = digits.back();
  EXPECT_EQ(held.size(), 129u + 4u) << "129 updates, the final update, three ends";
  EXPECT_EQ(std::count_if(held.begin(), held.end(), [](const EventPacket& p) { return p.iEnd; }), 3);
  for (const EventPacket& p : held) EXPECT_EQ(p.iEvent, kHeld);
  for (size_t d = 0; d < keys.size(); d++) {
    SCOPED_TRACE("digit " + std::to_string(d));
    const std::vector<EventPacket>& packets = digits[d];
    // A digit stopped before its first tick (a loaded machine's timer runs
    // late) has only its final update and three ends; that update is then
    // the event's first packet, marked like any first.
    ASSERT_GE(packets.size(), 4u);
    const size_t n = packets.size();
    for (const EventPacket& p : packets) EXPECT_EQ(p.iEvent, static_cast<int>(d));
    EXPECT_EQ(packets[0].iMarker, 1);
    for (size_t i = 1; i < n; i++) EXPECT_EQ(packets[i].iMarker, 0);
    // Updates every packet time (a late tick reports the time it is), then
    // the final update, then three ends.
    for (size_t i = 0; i + 4 < n; i++) {
      EXPECT_EQ(packets[i].iEnd, 0);
      if (i > 0) {
        EXPECT_GT(packets[i].iDuration, packets[i - 1].iDuration);
      }
    }
    if (n > 5) {
      // Updates leave at most once a packet time, and each carries the time
      // the digit has lasted: a loaded machine's late tick sends fewer
      // updates with longer steps, never a duration the wire contradicts.
      // Durations read the media's clock, which moves by captured frames; a
      // loaded machine hands those over late, a few at once, so the clock
      // may trail the wire by some frames (and its steps be short while it
      // trails): the updates' spacing is read on the wire.
      const double span = packets[n - 5].iDuration - packets[0].iDuration;
      const double wireSpan = (packets[n - 5].dSentS - packets[0].dSentS) * 8000.0;
      EXPECT_GE(wireSpan / double(n - 5), iStep / 2.0);
      EXPECT_NEAR(span, wireSpan, 4.0 * iStep);
    }
    EXPECT_EQ(packets[n - 4].iEnd, 0);
    if (n > 4) {
      EXPECT_GE(packets[n - 4].iDuration, packets[n - 5].iDuration);
    }
    // However soon it was let go, a key lasts 100 ms on the wire.
    EXPECT_GE(packets[n - 4].iDuration, 800);
    EXPECT_EQ(packets[n - 3].iEnd, 1);
    EXPECT_EQ(packets[n - 2].iEnd, 1);
    EXPECT_EQ(packets[n - 1].iEnd, 1);
    EXPECT_EQ(packets[n - 3].iDuration, packets[n - 4].iDuration);
    EXPECT_EQ(packets[n - 2].iDuration, packets[n - 4].iDuration);
    EXPECT_EQ(packets[n - 1].iDuration, packets[n - 4].iDuration);
  }
}

// Our hold reaches baresip as a send-only offer; its answer makes the call
// "LocalHold", and our resume brings it back to "Connected". baresip's own
// hold makes it "RemoteHold", its resume "Connected" again.
TEST_P(VoiceCallsWithBaresip, OurHoldAndResumeWithBaresip) {
  LoopbackCapture capture(dir_.Path(), "udp and dst host " + std::string(kBaresipAddress));
  ASSERT_TRUE(capture.Capturing());
  T_Qor_MSSessionStateMachine hCall = Connect(true);
  // Both devices run: no media operation stands in the way of a change.
  ASSERT_TRUE(WaitUntil([&] { return ears_.heard.load() > 800 && ears_.spoken.load() > 1600; },
                        std::chrono::seconds(15)))
      << user_.Names();
  const auto accepted = [](const std::function<T_Qor_Status()>& request) {
    return WaitUntil([&] { return request() == e_Qor_Status_Success; }, std::chrono::seconds(5));
  };
  ASSERT_TRUE(accepted([&] { return Qor_VoipCallHold(hCall); }));
  ASSERT_TRUE(user_.WaitFor(e_Ims_ServiceEvent_LocalHold)) << user_.Names() << peer_->Log();
  ASSERT_TRUE(accepted([&] { return Qor_VoipCallResume(hCall); }));
  EXPECT_TRUE(WaitUntil([&] {
    const auto events = user_.Events();
    return events.size() >= 2 && events.back() == e_Ims_ServiceEvent_Connected &&
           events[events.size() - 2] == e_Ims_ServiceEvent_LocalHold;
  })) << user_.Names();
  // Now baresip holds and resumes: "RemoteHold", then "Connected" again.
  const size_t before = user_.Events().size();
  ASSERT_TRUE(control_->Send("hold")) << control_->Heard();
  ASSERT_TRUE(user_.WaitFor(e_Ims_ServiceEvent_RemoteHold)) << user_.Names() << peer_->Log();
  ASSERT_TRUE(control_->Send("resume")) << control_->Heard();
  EXPECT_TRUE(WaitUntil([&] {
    const auto events = user_.Events();
    return events.size() == before + 2 && events.back() == e_Ims_ServiceEvent_Connected;
  })) << user_.Names() << peer_->Log();
  EXPECT_EQ(Qor_VoipCallHangUp(hCall), e_Qor_Status_Success);
  EXPECT_TRUE(user_.WaitEnd()) << user_.Names();
  // What baresip was offered: the call, the hold, the resume.
  std::string directions;
  for (const std::string& line :
       capture.Fields("sip.Method == \"INVITE\"", {"sdp.media_attr"}, {})) {
    directions += line.find("sendonly") != std::string::npos ? "sendonly " : "other ";
  }
  EXPECT_EQ(directions, "other sendonly other ") << directions;
}

// Whether the events are those of two calls, each in its own order.
bool Interleaved(const std::vector<T_Qor_UInt32>& events, const std::vector<T_Qor_UInt32>& first,
                 const std::vector<T_Qor_UInt32>& second, size_t i = 0, size_t j = 0) {
  const size_t k = i + j;
  if (k == events.size()) return i == first.size() && j == second.size();
  const auto next = [&](const std::vector<T_Qor_UInt32>& call, size_t at) {
    return at < call.size() && call[at] == events[k];
  };
  return (next(first, i) && Interleaved(events, first, second, i + 1, j)) ||
         (next(second, j) && Interleaved(events, first, second, i, j + 1));
}

// We transfer baresip, which called us, by our REFER back to our line:
// baresip follows it, so a new call from baresip reaches us, and the first
// call hears "Transferring" and "Transferred" and ends; we hang up the new
// one.
TEST_P(VoiceCallsWithBaresip, BaresipFollowsOurTransfer) {
  const T_Qor_MSSessionStateMachine hFirst = Connect(false);
  T_Qor_Contact hTarget = Contact(("sip:bob@127.0.0.1:" + std::to_string(peerPort_)).c_str());
  EXPECT_EQ(Qor_VoipCallTransfer(hFirst, hTarget), e_Qor_Status_Success);
  EXPECT_TRUE(user_.WaitFor(e_Ims_ServiceEvent_Transferred))
      << user_.Names() << control_->Heard() << peer_->Log();
  EXPECT_TRUE(WaitUntil([&] {
    const auto events = user_.Events();
    return std::count(events.begin(), events.end(), T_Qor_UInt32{e_Ims_ServiceEvent_Connected}) >=
           2;
  })) << user_.Names();
  const T_Qor_MSSessionStateMachine hSecond = owner_.hCall.load();
  EXPECT_NE(hSecond, hFirst);
  EXPECT_EQ(Qor_VoipCallHangUp(hSecond), e_Qor_Status_Success);
  EXPECT_TRUE(control_->WaitFor("CALL_CLOSED", 2)) << control_->Heard();
  EXPECT_TRUE(NoSessionsLeft());
  // The first call: connected, transferring, transferred, ended; the
  // second: connected, ended. Baresip reports the transfer's outcome once
  // the new call is up, so the two calls' reports may cross.
  EXPECT_TRUE(Interleaved(user_.Events(), {2, 20, 21, 3}, {2, 3})) << user_.Names();
  Qor_ContactProviderReleaseContact(provider_, &hTarget);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VoiceCallsWithBaresip,
                         ::testing::Values(Codec{"Pcma", "PCMA;", "Set audio decoder: PCMA 8000Hz"},
                                           Codec{"Pcmu", "PCMU;", "Set audio decoder: PCMU 8000Hz"},
                                           Codec{"Amr", "AMR;", "Set audio decoder: AMR 8000Hz"}),
                         [](const ::testing::TestParamInfo<Codec>& info) {
                           return std::string(info.param.pName);
                         });

// A second call to baresip while our first is up finds the first call's
// session to join (same parties, connected), but the voice service takes
// one call at a time: the second is refused there (75, the request's
// answer), and nothing reaches baresip. The session it would have joined keeps its call,
// which talks on until we hang up.
class SecondCallToBaresip : public VoiceCallsWithBaresip {};

TEST_P(SecondCallToBaresip, IsRefusedAndLeavesTheFirstCallAsItWas) {
  const std::string baresipSip = std::to_string(baresipPort_);
  LoopbackCapture capture(
      dir_.Path(), "udp and host " + std::string(kBaresipAddress) + " and port " + baresipSip);
  ASSERT_TRUE(capture.Capturing());
  const T_Qor_MSSessionStateMachine hFirst = Connect(true);
  ASSERT_TRUE(WaitUntil([&] { return ears_.heard.load() > 800; }, std::chrono::seconds(15)))
      << user_.Names();
  User second;
  T_Qor_VoipCallParams params{};
  second.Listen(&params);
  T_Qor_MSServiceRequest request{e_Qor_MSServiceKindVoice, nullptr, &params};
  T_Qor_MSServiceRequest* requests[] = {&request};
  EXPECT_EQ(Qor_StatusCode(Qor_MSManagerCreateSession(manager_, remote_, local_, 0, 1, requests)),
            e_Qor_Status_AlreadyExists);
  EXPECT_EQ(request.hService, nullptr);
  EXPECT_EQ(second.Names(), "");
  // The first call still talks with baresip, and heard nothing of it.
  ears_.heard = 0;
  EXPECT_TRUE(WaitUntil([&] { return ears_.heard.load() > 4000; }, std::chrono::seconds(10)))
      << user_.Names();
  T_Qor_UInt32 eState = 0;
  EXPECT_EQ(Qor_VoipCallGetState(hFirst, &eState), e_Qor_Status_Success);
  EXPECT_EQ(eState, T_Qor_UInt32{e_Ims_ServiceEvent_Connected}) << user_.Names();
  EXPECT_EQ(Qor_VoipCallHangUp(hFirst), e_Qor_Status_Success);
  EXPECT_TRUE(user_.WaitEnd()) << user_.Names();
  EXPECT_EQ(user_.uiReason, 2u) << user_.Names();
  EXPECT_EQ(user_.Events(), (std::vector<T_Qor_UInt32>{1, 28, 2, 3})) << user_.Names();
  EXPECT_TRUE(control_->WaitFor("CALL_CLOSED", 1)) << control_->Heard();
  EXPECT_TRUE(NoSessionsLeft());
  // baresip got one INVITE, ours of the first call (a copy sent again is
  // the same request): no re-INVITE offered it a second medium.
  std::set<std::string> invites;
  for (const std::string& line :
       capture.Fields("sip.Method == \"INVITE\"", {"sip.Call-ID", "sip.CSeq.seq"},
                      {"-d", "udp.port==" + baresipSip + ",sip"})) {
    invites.insert(line);
  }
  EXPECT_EQ(invites.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Pcma, SecondCallToBaresip,
    ::testing::Values(Codec{"Pcma", "PCMA;", "Set audio decoder: PCMA 8000Hz"}),
    [](const ::testing::TestParamInfo<Codec>& info) { return std::string(info.param.pName); });

// baresip, which called us, transfers us to dave (sipp behind kamailio,
// answering with PCMA, the codec set of this suite, and echoing the RTP it
// gets): the user consents, the call reports "Transferring" and calls dave
// with baresip named as the referrer; dave answers, and the call hears
// "Transferred" and is "Connected" again, now to dave, while baresip hangs
// up its own call. The call lives on with dave until dave hangs up: our
// voice goes to dave's media port, and dave's echo of it is heard.
class BaresipTransfersUs : public VoiceCallsWithBaresip {};

TEST_P(BaresipTransfersUs, TheMovedCallGoesOnWithTheNewParty) {
  std::string scenario = ReadFile(kSippDir + "/callee.xml");
  scenario.replace(scenario.find("OFFER_CHECK"), 11, "m=audio");
  scenario.replace(scenario.find("ANSWER_STEPS"), 12, kRinging + kAnswer + Pause(6000) + Bye(1));
  const std::string path = dir_.File("dave.xml");
  std::ofstream(path) << scenario;
  const std::string log = dir_.File("dave.log");
  const std::vector<std::string> args = EchoingSippArgs(path, davePort_, log);
  const std::string daveMedia = *(std::find(args.begin(), args.end(), "-mp") + 1);
  LoopbackCapture capture(dir_.Path(), "udp and dst host 127.0.0.1 and dst port " + daveMedia);
  ASSERT_TRUE(capture.Capturing());
  // What reaches baresip's SIP port, our reports of the move among it (a
  // capture of its own: each keeps its file in its folder).
  const std::string baresipSip = std::to_string(baresipPort_);
  TempDir sipDir;
  LoopbackCapture toBaresip(sipDir.Path(), "udp and dst host " + std::string(kBaresipAddress) +
                                               " and dst port " + baresipSip);
  ASSERT_TRUE(toBaresip.Capturing());
  int exitCode = -1;
  std::thread dave([&] { exitCode = RunSipp(args); });
  ASSERT_TRUE(WaitUntilListening(davePort_, false));
  const T_Qor_MSSessionStateMachine hCall = Connect(false);
  Qor_VoipCallSetConsentCallback(
      hCall,
      [](T_Qor_UserData, T_Qor_MSSessionStateMachine, T_Qor_Contact, T_Qor_Contact,
         T_Qor_UInt8* pbAccept) { *pbAccept = 1; },
      nullptr);
  EXPECT_TRUE(control_->Send("transfer", "sip:dave@127.0.0.1"));
  EXPECT_TRUE(user_.WaitFor(e_Ims_ServiceEvent_Transferred))
      << user_.Names() << control_->Heard() << peer_->Log();
  EXPECT_TRUE(control_->WaitFor("CALL_CLOSED", 1)) << control_->Heard();
  // baresip is gone: what is heard now is dave's echo of our voice.
  ears_.heard = 0;
  EXPECT_TRUE(WaitUntil([&] { return ears_.heard.load() > 4000; }, std::chrono::seconds(4)))
      << ears_.heard.load() << " samples heard from dave\n" << user_.Names();
  T_Qor_UInt32 eState = 0;
  EXPECT_EQ(Qor_VoipCallGetState(hCall, &eState), e_Qor_Status_Success);
  EXPECT_EQ(eState, T_Qor_UInt32{e_Ims_ServiceEvent_Connected}) << user_.Names();
  EXPECT_TRUE(user_.WaitEnd()) << user_.Names();
  dave.join();
  EXPECT_EQ(exitCode, 0) << user_.Names() << "\n" << ReadFile(log);
  // Connected to baresip, moved, connected to dave, hung up by dave.
  const std::vector<T_Qor_UInt32> expected{2, 20, 21, 2, 3};
  EXPECT_EQ(user_.Events(), expected) << user_.Names();
  EXPECT_EQ(user_.uiReason, 2u) << user_.Names();
  EXPECT_NE(ReadFile(log).find("Referred-By: sip:carol@" + std::string(kBaresipAddress)),
            std::string::npos)
      << ReadFile(log);
  EXPECT_TRUE(NoSessionsLeft());
  // Our RTP reached dave's media port.
  EXPECT_GT(capture.Fields("rtp", {"rtp.p_type"}, {"-d", "udp.port==" + daveMedia + ",rtp"}).size(),
            25u);
  // baresip heard the move's progress: "100 Trying", then dave's "200 OK"
  // (a report sent again is one report).
  std::vector<std::string> reports;
  for (const std::string& line :
       toBaresip.Fields("sipfrag", {"sipfrag.line"}, {"-d", "udp.port==" + baresipSip + ",sip"})) {
    if (reports.empty() || reports.back() != line) reports.push_back(line);
  }
  EXPECT_EQ(reports, (std::vector<std::string>{"SIP/2.0 100 Trying", "SIP/2.0 200 OK"}));
}

// baresip transfers us, and the move does not happen: the user refuses
// (or gives no word at all), and baresip hears "603" at once while the call
// stays as it was; or the user consents and dave is busy: the call reports
// "Transferring", "TransferFailed" and is "Connected" to baresip again,
// which hears the 486. baresip (1.0) frees its call once told a transfer
// failed, so it hangs up then: the call ends by baresip's BYE, never by one
// of ours.
TEST_P(BaresipTransfersUs, ARefusedOrFailedMoveKeepsTheCallUntilBaresipHangsUp) {
  const struct {
    const char* name;
    int iConsent;  // -1: no consent callback
    bool bDaveBusy;
    const char* reported;  // what baresip's log shows of the final NOTIFY
    std::vector<T_Qor_UInt32> events;
  } kCases[] = {
      {"the user refuses", 0, false, "transfer failed: 603", {2, 3}},
      {"no word from the user", -1, false, "transfer failed: 603", {2, 3}},
      {"dave is busy", 1, true, "transfer failed: 486", {2, 20, 22, 2, 3}},
  };
  LoopbackCapture sip(dir_.Path(), peerPort_);
  ASSERT_TRUE(sip.Capturing());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string scenario = ReadFile(kSippDir + "/callee.xml");
    scenario.replace(scenario.find("OFFER_CHECK"), 11, "m=audio");
    scenario.replace(scenario.find("ANSWER_STEPS"), 12, kRinging + Refusal("486 Busy Here"));
    const std::string path = dir_.File(std::string("busy-dave-") + c.name + ".xml");
    std::ofstream(path) << scenario;
    int exitCode = -1;
    std::thread dave;
    if (c.bDaveBusy) {
      dave = std::thread([&] { exitCode = RunSipp(SippScenarioArgs(path, davePort_)); });
      ASSERT_TRUE(WaitUntilListening(davePort_, false));
    }
    const size_t failedBefore = Count(peer_->Log(), "transfer failed");
    const T_Qor_MSSessionStateMachine hCall = Connect(false);
    T_Qor_UInt8 bConsent = c.iConsent == 1 ? 1 : 0;
    if (c.iConsent >= 0) {
      Qor_VoipCallSetConsentCallback(
          hCall,
          [](T_Qor_UserData u, T_Qor_MSSessionStateMachine, T_Qor_Contact, T_Qor_Contact,
             T_Qor_UInt8* pbAccept) { *pbAccept = *static_cast<T_Qor_UInt8*>(u); },
          &bConsent);
    }
    EXPECT_TRUE(control_->Send("transfer", "sip:dave@127.0.0.1"));
    EXPECT_TRUE(WaitUntil([&] { return Count(peer_->Log(), "transfer failed") > failedBefore; },
                          std::chrono::seconds(15)))
        << user_.Names() << control_->Heard() << peer_->Log();
    EXPECT_NE(peer_->Log().find(c.reported), std::string::npos) << peer_->Log();
    if (c.bDaveBusy) {
      dave.join();
      EXPECT_EQ(exitCode, 0) << user_.Names();
    }
    EXPECT_TRUE(user_.WaitEnd()) << user_.Names();
    EXPECT_EQ(user_.Events(), c.events) << user_.Names();
    EXPECT_EQ(user_.uiReason, 2u) << user_.Names();
    EXPECT_TRUE(NoSessionsLeft());
    {
      std::lock_guard<std::mutex> guard(user_.lock);
      user_.events.clear();
    }
    owner_.hCall = nullptr;
  }
  // Each call was ended by baresip's BYE through kamailio; we sent none.
  const auto byesFrom = [&](uint16_t usPort) {
    return sip.Fields("sip.Method == \"BYE\" && udp.srcport == " + std::to_string(usPort),
                      {"sip.Call-ID"}, {})
        .size();
  };
  EXPECT_EQ(byesFrom(baresipPort_), 3u);
  EXPECT_EQ(byesFrom(port_), 0u);
}

INSTANTIATE_TEST_SUITE_P(Pcma, BaresipTransfersUs,
                         ::testing::Values(Codec{"Pcma", "PCMA;",
                                                 "Set audio decoder: PCMA 8000Hz"}),
                         [](const ::testing::TestParamInfo<Codec>& info) {
                           return std::string(info.param.pName);
                         });


}  // namespace
