// Playback streams on the null device: their life reported on the output
// task, the packets they take and hand back, and the audio they play.
#include <atomic>
#include <deque>
#include <memory>

#include "amrnb.h"
#include "amrwb.h"
#include "audio_test_support.h"
#include "qor_codec_payload.h"
#include "testing/silk_packet_builder.h"
#include "testing/silk_stream_file.h"

namespace {

using namespace audio_test;

struct Packet {
  std::vector<T_Qor_UInt8> bytes;
  T_Qor_UInt32 frames;
  T_Qor_UInt8 codecType;
};

struct Release {
  T_Qor_UInt32 bytes, frames;
  bool operator==(const Release& other) const {
    return bytes == other.bytes && frames == other.frames;
  }
};

// The media manager's side of a playback stream.
struct PlaybackPeer {
  StateLog log;
  Monitor monitor;
  std::deque<std::unique_ptr<Packet>> queue;
  std::vector<std::unique_ptr<Packet>> inHand;
  std::vector<Release> releases;
  size_t calls = 0;

  void Add(Packet packet) {
    monitor.Update([&] { queue.push_back(std::make_unique<Packet>(std::move(packet))); });
  }
  static T_Qor_Status GetFrame(T_Qor_UserData pUser, T_Qor_UInt32, T_Qor_UInt8** ppPacket,
                               T_Qor_UInt32* puiLength, T_Qor_UInt32* puiFrames,
                               T_Qor_UInt8* pucType) {
    PlaybackPeer* pPeer = static_cast<PlaybackPeer*>(pUser);
    T_Qor_Status status = 11;
    pPeer->monitor.Update([&] {
      ++pPeer->calls;
      if (pPeer->queue.empty()) return;
      pPeer->inHand.push_back(std::move(pPeer->queue.front()));
      pPeer->queue.pop_front();
      Packet& packet = *pPeer->inHand.back();
      *ppPacket = packet.bytes.data();
      *puiLength = static_cast<T_Qor_UInt32>(packet.bytes.size());
      *puiFrames = packet.frames;
      *pucType = packet.codecType;
      status = 10;
    });
    return status;
  }
  static T_Qor_Status ReleaseFrame(T_Qor_UserData pUser, T_Qor_UInt8*, T_Qor_UInt32 bytes,
                                   T_Qor_UInt32 frames) {
    PlaybackPeer* pPeer = static_cast<PlaybackPeer*>(pUser);
    pPeer->monitor.Update([&] {
      ++pPeer->calls;
      pPeer->releases.push_back({bytes, frames});
    });
    return 10;
  }
  static T_Qor_Status StateChanged(T_Qor_UserData pUser, T_Qor_UInt32 state, T_Qor_UInt32 reason) {
    PlaybackPeer* pPeer = static_cast<PlaybackPeer*>(pUser);
    pPeer->monitor.Update([&] { ++pPeer->calls; });
    return StateLog::Record(&pPeer->log, state, reason);
  }
  T_Qor_PlaybackCallbacks Callbacks() { return {GetFrame, ReleaseFrame, StateChanged, this}; }
  // Until the stream has called back `count` more times (a stream with no
  // packet only asks for one, once a fill).
  bool CalledAgain(size_t count) {
    const size_t from = monitor.Read([&] { return calls; });
    return monitor.WaitUntil([&] { return calls >= from + count; });
  }
  std::vector<Release> ReleasesOnce(size_t count) {
    std::vector<Release> all;
    monitor.WaitUntil([&] {
      all = releases;
      return all.size() >= count;
    });
    return all;
  }
};

class PlaybackTest : public EngineTest {
 protected:
  T_Qor_PlaybackStream Create(const std::vector<T_Qor_CodecConfig>& codecs) {
    T_Qor_PlaybackStream hStream = nullptr;
    const T_Qor_PlaybackCallbacks callbacks = m_peer.Callbacks();
    EXPECT_EQ(Qor_CodecEnginePlaybackCreate(m_hEngine, codecs.data(),
                                            static_cast<T_Qor_UInt8>(codecs.size()), &callbacks,
                                            &hStream),
              10);
    return hStream;
  }
  T_Qor_PlaybackStream Running(const std::vector<T_Qor_CodecConfig>& codecs = {G711()}) {
    T_Qor_PlaybackStream hStream = Create(codecs);
    EXPECT_EQ(Qor_CodecEnginePlaybackStart(hStream), 10);
    EXPECT_TRUE(m_peer.log.WaitFor(2));
    EXPECT_EQ(m_peer.log.At(1), (StateReport{e_Qor_Stream_Running, 1}));
    return hStream;
  }
  void Destroy(T_Qor_PlaybackStream* phStream) {
    const size_t reports = m_peer.log.All().size();
    Qor_CodecEnginePlaybackDestroy(phStream);
    EXPECT_EQ(*phStream, nullptr);
    ASSERT_TRUE(m_peer.log.WaitFor(reports + 1));
    EXPECT_EQ(m_peer.log.At(reports), (StateReport{e_Qor_Stream_Destroying, 1}));
  }

  PlaybackPeer m_peer;
};

std::vector<T_Qor_UInt8> UlawRamp(size_t count, size_t start) {
  std::vector<T_Qor_UInt8> codes(count);
  for (size_t i = 0; i < count; ++i)
    codes[i] = static_cast<T_Qor_UInt8>((start + i) % 0x7F);  // never silence
  return codes;
}

std::vector<T_Qor_Int16> UlawDecoded(const std::vector<T_Qor_UInt8>& codes) {
  std::vector<T_Qor_Int16> samples(codes.size());
  T_Qor_UInt32 written = 0;
  Qor_G711UlawDecode(codes.data(), codes.size(), samples.data(), &written);
  return samples;
}

TEST_F(PlaybackTest, ItsLifeIsReportedOnTheOutputTask) {
  T_Qor_PlaybackStream hStream = Running();
  EXPECT_EQ(m_peer.log.At(0), (StateReport{e_Qor_Stream_Created, 1}));
  EXPECT_EQ(Qor_CodecEnginePlaybackStart(hStream), 14);
  ASSERT_EQ(Qor_CodecEnginePlaybackStop(hStream), 10);
  ASSERT_TRUE(m_peer.log.WaitFor(3));
  EXPECT_EQ(m_peer.log.At(2), (StateReport{e_Qor_Stream_Stopped, 1}));
  EXPECT_EQ(Qor_CodecEnginePlaybackStop(hStream), 14);
  ASSERT_EQ(Qor_CodecEnginePlaybackStart(hStream), 10);
  ASSERT_TRUE(m_peer.log.WaitFor(4));
  EXPECT_EQ(m_peer.log.At(3), (StateReport{e_Qor_Stream_Running, 1}));
  Destroy(&hStream);
  const auto threads = m_peer.log.monitor.Read([&] { return m_peer.log.threads; });
  for (const std::thread::id& id : threads) {
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(id, threads.front());
  }
}

// A stop hands back the buffer in play at once, as a reset of the host's
// sound device does: the stream is reported stopped before the device's own
// "done" of that buffer comes, so the call taking the speaker next does not
// wait for it to play out. The stop comes while the device's worker holds a
// chunk it has played; a job posted behind the events the stop caused then
// finds the stop reported.
TEST_F(PlaybackTest, AStopDoesNotWaitForTheBufferInPlay) {
  T_Qor_PlaybackStream hStream = Running();
  struct Probe {
    Monitor monitor;
    bool ran = false, stoppedBefore = false;
  };
  auto pProbe = std::make_shared<Probe>();
  auto pFired = std::make_shared<std::atomic<bool>>(false);
  const auto stopWhilePlaying = [this, hStream, pProbe, pFired] {
    if (pFired->exchange(true)) return;
    EXPECT_EQ(Qor_CodecEnginePlaybackStop(hStream), 10);
    EXPECT_TRUE(RunOnTask(m_hEngine, false, [] {}));  // the stop job has run
    PostToTask(m_hEngine, false, 1, [this, pProbe] {
      const size_t reports = m_peer.log.All().size();
      pProbe->monitor.Update([&] {
        pProbe->ran = true;
        pProbe->stoppedBefore = reports == 3;
      });
    });
  };
  m_audio.monitor.Update([&] { m_audio.onPlayed = stopWhilePlaying; });
  ASSERT_TRUE(pProbe->monitor.WaitUntil([&] { return pProbe->ran; }));
  EXPECT_TRUE(pProbe->stoppedBefore);
  ASSERT_TRUE(m_peer.log.WaitFor(3));
  EXPECT_EQ(m_peer.log.At(2), (StateReport{e_Qor_Stream_Stopped, 1}));
  Destroy(&hStream);
}

TEST_F(PlaybackTest, RequestsAreCheckedBeforeTheyArePosted) {
  const std::vector<T_Qor_CodecConfig> codecs = {G711()};
  T_Qor_PlaybackCallbacks callbacks = m_peer.Callbacks();
  EXPECT_EQ(Qor_CodecEnginePlaybackCreate(m_hEngine, codecs.data(), 1, &callbacks, nullptr), 22);
  T_Qor_PlaybackStream hStream = nullptr;
  callbacks.fnReleaseFrame = nullptr;
  EXPECT_EQ(Qor_CodecEnginePlaybackCreate(m_hEngine, codecs.data(), 1, &callbacks, &hStream), 18);
  EXPECT_EQ(hStream, nullptr);
  EXPECT_EQ(Qor_CodecEnginePlaybackStart(nullptr), 12);
  EXPECT_EQ(Qor_CodecEnginePlaybackStop(nullptr), 12);
  EXPECT_EQ(Qor_CodecEnginePlaybackAddCodec(nullptr, &codecs[0]), 12);
  EXPECT_EQ(Qor_CodecEnginePlaybackRemoveCodec(nullptr, 1), 12);
  Qor_CodecEnginePlaybackDestroy(&hStream);  // an empty handle is nothing to do
  Qor_CodecEnginePlaybackDestroy(nullptr);
}

TEST_F(PlaybackTest, AListKeepsAtMostThirtyTwoCodecs) {
  const std::vector<T_Qor_CodecConfig> codecs(40, G711());
  T_Qor_PlaybackStream hStream = Create(codecs);
  ASSERT_TRUE(m_peer.log.WaitFor(1));
  EXPECT_EQ(Qor_CodecEnginePlaybackAddCodec(hStream, &codecs[0]), 4);
  Destroy(&hStream);
}

// A codec the dispatch does not serve fails the creation job; the stream
// stays and a later start fails the same way.
TEST_F(PlaybackTest, ACodecWithoutDecoderFailsCreationAndStart) {
  T_Qor_PlaybackStream hStream = Create({G711(), G711(13)});
  ASSERT_TRUE(m_peer.log.WaitFor(1));
  EXPECT_EQ(m_peer.log.At(0), (StateReport{e_Qor_Stream_Created, 2}));
  ASSERT_EQ(Qor_CodecEnginePlaybackStart(hStream), 10);
  ASSERT_TRUE(m_peer.log.WaitFor(2));
  EXPECT_EQ(m_peer.log.At(1), (StateReport{e_Qor_Stream_Created, 2}));
  Destroy(&hStream);
}

TEST_F(PlaybackTest, PacketsPlayInOrderAndComeBackConsumed) {
  const auto first = UlawRamp(160, 1), second = UlawRamp(160, 40);
  m_peer.Add({first, 1, 1});
  m_peer.Add({second, 1, 1});
  T_Qor_PlaybackStream hStream = Running();
  std::vector<T_Qor_Int16> expected = UlawDecoded(first);
  const auto more = UlawDecoded(second);
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(m_audio.AudibleOnce(expected.size()), expected);
  EXPECT_EQ(m_peer.ReleasesOnce(2), (std::vector<Release>{{160, 1}, {160, 1}}));
  Destroy(&hStream);
}

// A G.711 packet longer than a whole wave-out buffer used to be decoded
// past the buffer's end; its samples now carry over, none lost.
TEST_F(PlaybackTest, AFrameLargerThanTheBufferCarriesOverToTheNext) {
  std::vector<T_Qor_Int16> expected;
  for (size_t start : {1, 30, 60}) {
    const auto codes = UlawRamp(1000, start);
    m_peer.Add({codes, 1, 1});
    const auto decoded = UlawDecoded(codes);
    expected.insert(expected.end(), decoded.begin(), decoded.end());
  }
  T_Qor_PlaybackStream hStream = Running();
  EXPECT_EQ(m_audio.AudibleOnce(expected.size()), expected);
  Destroy(&hStream);
}

// A frame without a decoder (an AMR comfort-noise frame here) is consumed
// whole and plays as silence; the next packet decodes normally.
TEST_F(PlaybackTest, AnUndecodableFrameIsConsumedAsSilence) {
  const auto codes = UlawRamp(160, 5);
  m_peer.Add({{0x44, 1, 2, 3, 4, 5}, 1, 3});
  m_peer.Add({codes, 1, 1});
  T_Qor_PlaybackStream hStream = Running();
  EXPECT_EQ(m_peer.ReleasesOnce(2), (std::vector<Release>{{6, 1}, {160, 1}}));
  EXPECT_EQ(m_audio.AudibleOnce(160), UlawDecoded(codes));
  Destroy(&hStream);
}

// AMR-NB frames of every kind reach the stream's decoder: SID frames play
// comfort noise, no-data frames and a frame cut short by its packet's end are
// concealed by the codec; the audio equals the decoder called directly.
TEST_F(PlaybackTest, AmrNbComfortNoiseAndLostFramesComeFromTheDecoder) {
  T_Qor_CodecConfig amr = G711(3, 20);
  T_Qor_CodecEncoderState hEncoder = nullptr;
  ASSERT_EQ(Qor_CodecEncoderInitialize(&hEncoder, &amr), 10);
  ASSERT_EQ(Qor_CodecSetAmrDtx(hEncoder, 1), 10);
  std::vector<std::vector<T_Qor_UInt8>> frames;
  for (int k = 0; k < 40; ++k) {
    std::vector<T_Qor_Int16> pcm(160);
    for (int i = 0; i < 160; ++i)
      pcm[i] =
          static_cast<T_Qor_Int16>(k < 15 ? 6000 * ((i / 20) % 2 ? 1 : -1) : (i * 7919 % 41) - 20);
    std::vector<T_Qor_UInt8> payload(32);
    T_Qor_UInt16 length = 32;
    ASSERT_EQ(Qor_CodecEncode(hEncoder, pcm.data(), 160, payload.data(), &length), 10);
    payload.resize(length);
    frames.push_back(payload);
  }
  Qor_CodecEncoderFinalize(&hEncoder);
  frames.push_back(
      std::vector<T_Qor_UInt8>(frames[3].begin(), frames[3].begin() + 5));  // cut short
  size_t sid = 0;
  for (const auto& frame : frames) sid += ((frame[0] >> 3) & 15) == 8;
  ASSERT_GT(sid, 0u);

  AmrNbDecoderState decoder;
  AmrNbDecoderInit(&decoder, &kAmrNbTables);
  std::vector<T_Qor_Int16> expected(frames.size() * 160);
  for (size_t k = 0; k < frames.size(); ++k) {
    AmrNbDecodePayload(&decoder, frames[k].data(), frames[k].size(), &expected[k * 160]);
    m_peer.Add({frames[k], 1, 3});
  }
  size_t first = 0;
  while (expected[first] == 0) ++first;
  T_Qor_PlaybackStream hStream = Running({amr});
  EXPECT_EQ(m_audio.AudibleOnce(expected.size() - first),
            std::vector<T_Qor_Int16>(expected.begin() + static_cast<long>(first), expected.end()));
  Destroy(&hStream);
}

// A SILK packet reaches its decoder whole, one frame or several, and plays
// as the decoder called directly decodes it.
TEST_F(PlaybackTest, SilkPacketsPlayWhole) {
  const std::vector<std::vector<T_Qor_UInt8>> packets = {silk_test::RandomPacket(31, 0, 3),
                                                         silk_test::RandomPacket(32, 0, 1),
                                                         silk_test::RandomPacket(33, 1, 2)};
  std::vector<T_Qor_Int16> expected = silk_test::DecodeStream(packets, 8000);
  for (const auto& packet : packets) m_peer.Add({packet, 1, 14});
  ASSERT_EQ(expected.size(), 6u * 160);
  size_t first = 0;
  while (expected[first] == 0) ++first;
  expected.erase(expected.begin(), expected.begin() + static_cast<long>(first));
  T_Qor_PlaybackStream hStream = Running({G711(14, 20)});
  EXPECT_EQ(m_audio.AudibleOnce(expected.size()), expected);
  EXPECT_EQ(m_peer.ReleasesOnce(3),
            (std::vector<Release>{{static_cast<T_Qor_UInt32>(packets[0].size()), 1},
                                  {static_cast<T_Qor_UInt32>(packets[1].size()), 1},
                                  {static_cast<T_Qor_UInt32>(packets[2].size()), 1}}));
  Destroy(&hStream);
}

// The octet-aligned AMR-WB payload of a frame packed from parameters.
std::vector<T_Qor_UInt8> AmrWbPayload(int frameMode, AmrWbTxType txType, T_Qor_UInt32 seed) {
  std::vector<int16_t> params(kAmrWbMaxParams);
  for (int i = 0; i < AmrWbParamCount(frameMode); ++i) {
    seed = seed * 1664525u + 1013904223u;
    params[i] = static_cast<int16_t>((seed >> 8) & ((1u << AmrWbParamWidth(frameMode, i)) - 1));
  }
  params[0] |= frameMode == kAmrWbModeSid ? 0 : 1;
  std::vector<T_Qor_UInt8> payload(kAmrWbMaxFrameBytes);
  payload.resize(
      static_cast<size_t>(AmrWbPackPayload(frameMode, params.data(), payload.data(), txType, 2)));
  return payload;
}

// AMR-WB frames of every kind reach the stream's decoder as well: SID
// frames play comfort noise, no-data, lost and cut-short frames are
// concealed; the audio equals the decoder called directly.
TEST_F(PlaybackTest, AmrWbComfortNoiseAndLostFramesComeFromTheDecoder) {
  std::vector<std::vector<T_Qor_UInt8>> frames;
  for (int k = 0; k < 6; ++k) frames.push_back(AmrWbPayload(2, kAmrWbTxSpeech, 10 + k));
  frames.push_back(AmrWbPayload(kAmrWbModeSid, kAmrWbTxSidFirst, 20));
  frames.push_back({kAmrWbNoData << 3 | 4});
  frames.push_back({kAmrWbNoData << 3 | 4});
  frames.push_back(AmrWbPayload(kAmrWbModeSid, kAmrWbTxSidUpdate, 21));
  frames.push_back({kAmrWbNoData << 3 | 4});
  frames.push_back({kAmrWbSpeechLost << 3 | 4});
  for (int k = 0; k < 3; ++k) frames.push_back(AmrWbPayload(2, kAmrWbTxSpeech, 30 + k));
  frames.push_back(
      std::vector<T_Qor_UInt8>(frames[1].begin(), frames[1].begin() + 9));  // cut short

  AmrWbDecoder decoder{};
  ASSERT_EQ(AMRWB_Decoder_Initialize(&decoder), 0);
  std::vector<T_Qor_Int16> expected(frames.size() * 320);
  for (size_t k = 0; k < frames.size(); ++k) {
    AmrWbDecodePayload(&decoder, frames[k].data(), frames[k].size(), &expected[k * 320]);
    m_peer.Add({frames[k], 1, 5});
  }
  AMRWB_Decoder_Finalize(&decoder);
  for (size_t k = 6; k < 12; ++k)  // the gap is filled by the decoder, not by silence
    EXPECT_NE(
        std::vector<T_Qor_Int16>(expected.begin() + 320 * k, expected.begin() + 320 * (k + 1)),
        std::vector<T_Qor_Int16>(320, 0))
        << "frame " << k;
  size_t first = 0;
  while (expected[first] == 0) ++first;
  T_Qor_CodecConfig wideband = G711(5, 20);
  wideband.clockRate = 16000;
  T_Qor_PlaybackStream hStream = Running({wideband});
  EXPECT_EQ(m_audio.AudibleOnce(expected.size() - first),
            std::vector<T_Qor_Int16>(expected.begin() + static_cast<long>(first), expected.end()));
  Destroy(&hStream);
}

TEST_F(PlaybackTest, APacketOfSeveralFramesIsHandedBackUntouched) {
  m_peer.Add({UlawRamp(320, 1), 2, 1});
  T_Qor_PlaybackStream hStream = Running();
  EXPECT_EQ(m_peer.ReleasesOnce(1), (std::vector<Release>{{0, 0}}));
  Destroy(&hStream);
}

TEST_F(PlaybackTest, RemovingACodecLeavesItsPacketsWithoutDecoder) {
  T_Qor_PlaybackStream hStream = Running({G711(1), G711(2)});
  ASSERT_EQ(Qor_CodecEnginePlaybackRemoveCodec(hStream, 1), 10);
  ASSERT_EQ(Qor_CodecEnginePlaybackRemoveCodec(hStream, 9), 10);  // not in the list: nothing
  // The removals run on the output task, before any fill that starts after
  // them; a fill already running there may still ask for a packet with the
  // old list, so the packets come once a second fill has asked.
  ASSERT_TRUE(m_peer.CalledAgain(2));
  const auto codes = UlawRamp(160, 7);
  m_peer.Add({codes, 1, 1});
  m_peer.Add({codes, 1, 2});
  ASSERT_EQ(m_peer.ReleasesOnce(2).size(), 2u);
  std::vector<T_Qor_Int16> alaw(160);
  T_Qor_UInt32 written = 0;
  Qor_G711AlawDecode(codes.data(), 160, alaw.data(), &written);
  EXPECT_EQ(m_audio.AudibleOnce(160), alaw);
  const T_Qor_CodecConfig ulaw = G711(1);
  ASSERT_EQ(Qor_CodecEnginePlaybackAddCodec(hStream, &ulaw), 10);
  Destroy(&hStream);
}

// Destroying a stream whose device still plays: the device's remaining
// events must not reach the freed stream, and its context is still freed
// (the sanitizer build checks both).
TEST_F(PlaybackTest, ADestroyedStreamIsNeverCalledAgain) {
  m_peer.Add({UlawRamp(160, 1), 1, 1});
  T_Qor_PlaybackStream hStream = Running();
  ASSERT_EQ(m_peer.ReleasesOnce(1).size(), 1u);
  Destroy(&hStream);
  const size_t calls = m_peer.monitor.Read([&] { return m_peer.calls; });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(m_peer.monitor.Read([&] { return m_peer.calls; }), calls);
}

}  // namespace
