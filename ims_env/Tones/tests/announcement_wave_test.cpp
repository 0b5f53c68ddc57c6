// The start-up sound: which ".wav" files play, which are skipped and which
// are refused as corrupt, and what each means for the provider's start.
#include <cstring>

#include "qor_announcement_private.h"
#include "qor_string.h"
#include "tones_test_support.h"

namespace {

// Builds small WAVE images in memory, writes each to a temporary directory as startup.wav, and
// checks the returned status and whether sound came out. One table of cases drives two tests: the
// first hands the file to the play function, the second creates a provider on the directory. Sound
// is judged by the shared count of non-zero samples that the base fixture's tap keeps, so each
// case clears it first.
void PutLe(std::vector<unsigned char>* pBytes, size_t at, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) (*pBytes)[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// A canonical 44-byte RIFF/WAVE header and 16-bit samples of a square wave.
std::vector<unsigned char> MakeWave(uint32_t samples, uint16_t formatTag = 1) {
  // For 800 samples this is 1644 bytes, so the RIFF size field holds 1636 and the data length
  // 1600.
  std::vector<unsigned char> bytes(44 + samples * 2);
  std::memcpy(&bytes[0], "RIFF", 4);
  PutLe(&bytes, 4, static_cast<uint32_t>(bytes.size() - 8), 4);
  std::memcpy(&bytes[8], "WAVEfmt ", 8);
  PutLe(&bytes, 16, 16, 4);
  PutLe(&bytes, 20, formatTag, 2);
  PutLe(&bytes, 22, 1, 2);
  PutLe(&bytes, 24, 8000, 4);
  PutLe(&bytes, 28, 16000, 4);
  PutLe(&bytes, 32, 2, 2);
  PutLe(&bytes, 34, 16, 2);
  std::memcpy(&bytes[36], "data", 4);
  PutLe(&bytes, 40, samples * 2, 4);
  // Ten samples at one level, then ten at the other, give 400 Hz at 8000 samples a second. Neither
  // level is zero, so the tap counts each sample that plays.
  for (uint32_t i = 0; i < samples; ++i)
    PutLe(&bytes, 44 + 2 * i, (i / 10) % 2 ? 0x1000 : 0xF000, 2);
  return bytes;
}

// A skipped file has a success status with played false; a corrupt one has a failure status.
struct WaveCase {
  const char* name;
  std::vector<unsigned char> bytes;
  T_Qor_Status status;
  bool played;
};

std::vector<WaveCase> WaveCases() {
  std::vector<WaveCase> cases;
  cases.push_back({"canonical PCM", MakeWave(800), e_Qor_Status_Success, true});
  std::vector<unsigned char> riffTooLong = MakeWave(800);
  // Writes 1644 where 1636 is right, leaving out the 8 bytes that the RIFF size does not count.
  PutLe(&riffTooLong, 4, static_cast<uint32_t>(riffTooLong.size()), 4);
  cases.push_back({"RIFF size disagrees with the file", riffTooLong, e_Qor_Status_Success, false});
  cases.push_back({"not PCM", MakeWave(800, 3), e_Qor_Status_Success, false});
  std::vector<unsigned char> dataPastEnd = MakeWave(800);
  PutLe(&dataPastEnd, 40, 1u << 30, 4);
  cases.push_back(
      {"data length beyond the file", dataPastEnd, e_Qor_Status_IllegalArgument, false});
  std::vector<unsigned char> notWave = MakeWave(800);
  std::memcpy(&notWave[8], "AVI ", 4);
  cases.push_back({"not a WAVE file", notWave, e_Qor_Status_IllegalArgument, false});
  std::vector<unsigned char> truncated = MakeWave(0);
  // Twenty bytes end just after the format chunk's length, before any of its fields.
  truncated.resize(20);
  cases.push_back({"shorter than its header", truncated, e_Qor_Status_IllegalArgument, false});
  return cases;
}

class StartupSound : public SilentOutputs {
 protected:
  void SetUp() override {
    SilentOutputs::SetUp();
    ASSERT_EQ(Qor_TimerServiceCreate(&timers_), e_Qor_Status_Success);
  }
  void TearDown() override {
    Qor_TimerServiceDestroy(&timers_);
    SilentOutputs::TearDown();
  }
  // The caller owns the handle and must release it with Qor_StringDestroy.
  T_Qor_HString Path(const std::string& path) {
    T_Qor_HString h = nullptr;
    Qor_StringCreateFromUtf8(path.c_str(), &h);
    return h;
  }

  ToneDir dir_;
  T_Qor_TimerService timers_ = nullptr;
};

TEST_F(StartupSound, OnlyAWellFormedPcmFilePlaysAndOnlyACorruptOneFails) {
  for (const WaveCase& c : WaveCases()) {
    SCOPED_TRACE(c.name);
    g_counters.samplesPlayed = 0;
    // Opening the file for output truncates it, so nothing of a longer earlier case remains behind
    // a shorter one.
    dir_.WriteBytes("startup.wav", c.bytes);
    T_Qor_HString hPath = Path(dir_.File("startup.wav"));
    EXPECT_EQ(Qor_AnnouncementProvider_PlayWaveFile(hPath), c.status);
    Qor_StringDestroy(&hPath);
    // Read without waiting, so samples must have reached the tap before the call returns.
    EXPECT_EQ(g_counters.samplesPlayed.load() > 0, c.played);
  }
}

TEST_F(StartupSound, AMissingFileIsAFailure) {
  T_Qor_HString hPath = Path(dir_.File("absent.wav"));
  EXPECT_FALSE(Qor_IsSuccess(Qor_AnnouncementProvider_PlayWaveFile(hPath)));
  Qor_StringDestroy(&hPath);
  EXPECT_EQ(Qor_AnnouncementProvider_PlayWaveFile(nullptr), e_Qor_Status_InvalidHandle);
}

TEST_F(StartupSound, TheProviderPlaysItAtStartAndFailsToStartOnlyWhenItIsCorrupt) {
  for (const WaveCase& c : WaveCases()) {
    SCOPED_TRACE(c.name);
    g_counters.samplesPlayed = 0;
    dir_.WriteBytes("startup.wav", c.bytes);
    T_Qor_HString hDir = Path(dir_.Path());
    T_Qor_AnnouncementProvider provider = nullptr;
    T_Qor_Status status = Qor_AnnouncementProviderCreateIn(hDir, &provider);
    Qor_StringDestroy(&hDir);
    EXPECT_EQ(Qor_IsSuccess(status), Qor_IsSuccess(c.status));
    // A failed creation must leave the handle null.
    EXPECT_EQ(provider != nullptr, Qor_IsSuccess(c.status));
    EXPECT_EQ(g_counters.samplesPlayed.load() > 0, c.played);
    if (provider != nullptr) Qor_AnnouncementProviderDestroy(&provider);
  }
}

}  // namespace
