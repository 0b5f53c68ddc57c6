// A call end to end with baresip as the far end: the session manager calls
// it, it answers at once with the one codec we offer (G.711 mu-law or
// A-law, or octet-aligned AMR-NB), and the test plays the multimedia layer
// above both managers. baresip plays a rising sweep from a WAV file and
// dumps what it decodes; our null device speaks a falling sweep and keeps
// what playback gives. Each direction must carry the other side's sweep, and not its own:
// windows from the middle of what each side heard, each aligned on the sent
// sweep by cross-correlation, match it with a median normalised correlation
// above the codec's threshold.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio_correlation.h"
#include "baresip_peer.h"
#include "media_call.h"

// baresip needs an address that is not loopback: the program's own network
// namespace, with a veth pair made there.
testing::Environment* const g_network = testing::AddGlobalTestEnvironment(new PrivateNetwork);

namespace {

constexpr size_t kPeriod = 32000;  // 4 s: each stretch of a sweep occurs once in a period
// 0.125 s of sound a window. Our side plays on the device's clock: under
// a sanitizer build on two saturated cores its playback played silence
// every 70 to 180 ms (up to 59 gaps in 4.2 s heard, none on baresip's
// side, which dumps what it decodes), which left fewer than five
// quarter-second windows between the gaps while every one of them still
// matched at 1.000; windows of an eighth of a second fit between them.
constexpr size_t kWindow = 1000;
constexpr size_t kLeastWindows = 5;
// The other side's sweep matches windows this short at about 0.39 (any
// codec here, measured), the right one at 0.8 and above: a loop-back of a
// side's own sweep scores as high as the right one.
constexpr double kOwnSweepAtMost = 0.6;

// What our null device's microphone says, and what baresip's file holds.
T_Qor_Int16 OurSweep(size_t n) { return Sweep(n, 1800, 500, kPeriod); }
T_Qor_Int16 ItsSweep(size_t n) { return Sweep(n, 300, 1500, kPeriod); }

// One period and a window of a sweep: any window of it lies inside.
std::vector<int16_t> Reference(T_Qor_Int16 (*sweep)(size_t)) {
  std::vector<int16_t> samples(kPeriod + kWindow);
  for (size_t n = 0; n < samples.size(); ++n) samples[n] = sweep(n);
  return samples;
}

struct BaresipCodec {
  const char* pName;
  const char* pConfigured;  // our codec set: the one codec offered
  T_Qor_UInt8 ucCodecType;  // the one negotiated
  const char* pDecoder;     // baresip's words for the decoder it set
  // The least median correlation each way. G.711 keeps a sweep at about
  // 38 dB SNR: a window correlates at 0.9999. AMR 12.2 models speech, not
  // tones: its windows of a sweep correlate at 0.93 to 0.99 (both measured
  // on these calls). The thresholds sit below what the codec alone costs
  // and well above the other side's sweep (about 0.39 in windows this short).
  double dThreshold;
};

void PrintTo(const BaresipCodec& c, std::ostream* os) { *os << c.pName; }

class MediaCallWithBaresip : public MediaCallTest, public ::testing::WithParamInterface<BaresipCodec> {
 protected:
  MediaCallWithBaresip() : MediaCallTest(GetParam().pConfigured) {}
  void SetUp() override {
    if (!BaresipRefusal().empty()) GTEST_SKIP() << BaresipRefusal();
    ASSERT_TRUE(BaresipLinkUp());
    MediaCallTest::SetUp();
    speaker_.source = OurSweep;
    BaresipSetup setup;
    setup.usSipPort = peerPort_;
    setup.usControlPort = controlPort_;
    setup.source = dir_.File("sweep.wav");
    setup.codecs = {"g711", "amr"};
    setup.bDump = true;
    // 30 s: baresip ends the call when its file ends.
    std::vector<int16_t> file(8000 * 30);
    for (size_t n = 0; n < file.size(); ++n) file[n] = ItsSweep(n);
    ASSERT_TRUE(WriteWav(setup.source, file));
    peer_ = std::make_unique<BaresipPeer>(dir_.Path(), setup);
    Text proxy(kBaresipAddress);
    Qor_ServiceManagerSetLineProxyAddress(world_.manager, 0, proxy.h);
  }
  // What baresip decoded from us: its sndfile dump, named by the time of
  // the call ("dump-<time>-dec.wav").
  std::vector<int16_t> HeardThere() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("dump-", 0) == 0 && name.size() > 12 &&
          name.compare(name.size() - 8, 8, "-dec.wav") == 0)
        return ReadWav(entry.path().string());
    }
    return {};
  }

  uint16_t controlPort_ = FreeLoopbackPort();
  std::unique_ptr<BaresipPeer> peer_;
};

TEST_P(MediaCallWithBaresip, EachSideHearsTheOthersSweep) {
  auto baresip = peer_->Start("", 90);
  BaresipControl control(controlPort_);
  ASSERT_TRUE(control.Connected()) << peer_->Log();
  T_Qor_HSession h = Call(BaresipPeer::Uri(peerPort_));
  ASSERT_TRUE(heard_.Wait("connected")) << peer_->Log();
  T_Qor_AvmCodecParams codec{};
  T_Qor_AvmMedia hMedia = StartMedia(h, &codec);
  ASSERT_NE(hMedia, nullptr);
  // Six seconds of baresip's sound played here, and as long sent there.
  EXPECT_TRUE(WaitUntil([&] { return speaker_.Sound() >= 48000; }, std::chrono::seconds(30)));
  StopMedia(&hMedia);
  HangUp(h);
  EXPECT_TRUE(heard_.Wait("ended 3"));
  // baresip closes its dumps as the call closes.
  EXPECT_TRUE(control.WaitFor("CALL_CLOSED", 1)) << control.Heard();
  baresip->Stop();
  EXPECT_EQ(codec.ucCodecType, GetParam().ucCodecType);
  EXPECT_NE(peer_->Log().find(GetParam().pDecoder), std::string::npos) << peer_->Log();

  const SentSignal ours(Reference(OurSweep), kWindow), its(Reference(ItsSweep), kWindow);
  const std::vector<int16_t> heardHere = Sounding(speaker_.Played());
  const std::vector<int16_t> heardThere = Sounding(HeardThere());
  // Each side's sound against both sweeps: the other's, and its own.
  const auto [here, ownHere] = MedianMatches(its, ours, heardHere, kLeastWindows);
  const auto [there, ownThere] = MedianMatches(ours, its, heardThere, kLeastWindows);
  EXPECT_GE(here, GetParam().dThreshold)
      << heardHere.size() << " samples heard here, "
      << WindowsBetweenGaps(heardHere, kWindow).size() << " windows between gaps";
  EXPECT_GE(there, GetParam().dThreshold)
      << heardThere.size() << " samples heard there, "
      << WindowsBetweenGaps(heardThere, kWindow).size() << " windows between gaps";
  // Neither side hears its own sweep: no loop-back passes.
  EXPECT_LT(ownHere, kOwnSweepAtMost);
  EXPECT_LT(ownThere, kOwnSweepAtMost);
  RecordProperty("heard_here", std::to_string(here));
  RecordProperty("heard_there", std::to_string(there));
}

INSTANTIATE_TEST_SUITE_P(Codecs, MediaCallWithBaresip,
                         ::testing::Values(BaresipCodec{"Pcmu", "PCMU;", e_Qor_AudioCodec_Pcmu,
                                                        "Set audio decoder: PCMU 8000Hz", 0.9},
                                           BaresipCodec{"Pcma", "PCMA;", e_Qor_AudioCodec_Pcma,
                                                        "Set audio decoder: PCMA 8000Hz", 0.9},
                                           BaresipCodec{"AmrOctetAligned", "AMR;",
                                                        e_Qor_AudioCodec_AmrOctetAligned,
                                                        "Set audio decoder: AMR 8000Hz", 0.8}),
                         [](const ::testing::TestParamInfo<BaresipCodec>& info) {
                           return std::string(info.param.pName);
                         });

}  // namespace
