// AMR-WB voice activity detector: a twelve-band sub-band energy detector on
// the 12.8 kHz signal, with background-noise estimates per band, a threshold
// adapted to the noise and speech levels, and a burst/hangover counter.
#include <algorithm>
#include <cmath>
#include <new>

#include "amrwb_enc_internal.h"
#include "amrwb_enc_state.h"

namespace {

constexpr float kK5a = 0.670013011f;
constexpr float kK5b = 0.195006996f;
constexpr float kK3 = 0.407806009f;
constexpr int16_t kBit14 = 0x4000;

// Filter memories that decay towards zero become exactly zero instead of lingering as tiny or
// denormal values.
float Flush(float v) { return std::fabs(static_cast<double>(v)) <= 1e-10 ? 0.0f : v; }

// Splits a sample pair into two half bands in place. Each input passes a first-order all-pass
// section with its own memory; half the sum is the low band (a) and half the difference the high
// band (b).
void Filter5(float* a, float* b, float* m) {
  const float t = *a - kK5a * m[0];
  const float u = m[0] + kK5a * t;
  m[0] = Flush(t);
  const float t2 = *b - kK5b * m[1];
  const float v = m[1] + kK5b * t2;
  m[1] = Flush(t2);
  *a = 0.5f * (u + v);
  *b = 0.5f * (u - v);
}

// A split with a single all-pass section, on b alone. b is written before a because both results
// need the old *a.
void Filter3(float* a, float* b, float* m) {
  const float t = *b - kK3 * *m;
  const float u = *m + kK3 * t;
  *m = Flush(t);
  *b = 0.5f * (*a - u);
  *a = 0.5f * (*a + u);
}

// The samples of a band are y[step * i + offset] for i below last; those below first are the
// frame's first quarter. last * scale is 16 in each row, so bands of 8 to 64 samples give
// comparable levels.
struct Band {
  int first, last, step, offset;
  float scale;
};
// Band 0 (lowest) to 11.
constexpr Band kBands[kAmrWbVadBands] = {
    {2, 8, 32, 0, 2.0f},   {2, 8, 32, 16, 2.0f}, {2, 8, 32, 24, 2.0f}, {2, 8, 32, 8, 2.0f},
    {4, 16, 16, 12, 1.0f}, {4, 16, 16, 4, 1.0f}, {4, 16, 16, 6, 1.0f}, {4, 16, 16, 14, 1.0f},
    {8, 32, 8, 2, 0.5f},   {8, 32, 8, 3, 0.5f},  {8, 32, 8, 7, 0.5f},  {16, 64, 4, 1, 0.25f},
};

float Level(const float* y, const Band& band, float* carry) {
  float t1 = 0.0f;
  for (int i = band.first; i < band.last; ++i) t1 += std::fabs(y[band.step * i + band.offset]);
  t1 *= 2.0f;
  // The old carry has to be read here before it is replaced. The result covers the previous
  // frame's last three quarters and the whole current frame.
  float t2 = t1 + *carry / band.scale;
  *carry = t1 * band.scale;
  float early = 0.0f;
  for (int i = 0; i < band.first; ++i) early += std::fabs(y[band.step * i + band.offset]);
  t2 += 2.0f * early;
  return t2 * band.scale;
}

// Each stage splits the outputs of the stage before it in place, so the loops can't be reordered,
// and each splitter needs its own memory. Decimating a high band reverses its spectrum, which is
// why kBands lists offset 24 before 8 and 12 before 4.
void FilterBank(AmrWbVadState* st, const float* x, float* levels) {
  float y[kAmrWbFrame];
  for (int i = 0; i < kAmrWbFrame; ++i) y[i] = 0.5f * x[i];
  float(*m5)[2] = st->filterMemory5;
  float* m3 = st->filterMemory3;
  for (int i = 0; i < 128; ++i) Filter5(&y[2 * i], &y[2 * i + 1], m5[0]);
  for (int i = 0; i < 64; ++i) {
    Filter5(&y[4 * i], &y[4 * i + 2], m5[1]);
    Filter5(&y[4 * i + 1], &y[4 * i + 3], m5[2]);
  }
  for (int i = 0; i < 32; ++i) {
    Filter5(&y[8 * i], &y[8 * i + 4], m5[3]);
    Filter5(&y[8 * i + 2], &y[8 * i + 6], m5[4]);
    Filter3(&y[8 * i + 3], &y[8 * i + 7], &m3[0]);
  }
  for (int i = 0; i < 16; ++i) {
    Filter3(&y[16 * i], &y[16 * i + 8], &m3[1]);
    Filter3(&y[16 * i + 4], &y[16 * i + 12], &m3[2]);
    Filter3(&y[16 * i + 6], &y[16 * i + 14], &m3[3]);
  }
  for (int i = 0; i < 8; ++i) {
    Filter3(&y[32 * i], &y[32 * i + 16], &m3[4]);
    Filter3(&y[32 * i + 8], &y[32 * i + 24], &m3[5]);
  }
  for (int b = 0; b < kAmrWbVadBands; ++b) levels[b] = Level(y, kBands[b], &st->levelCarry[b]);
}

void Stationarity(AmrWbVadState* st, const float* levels) {
  // Five tone bits in a row, or eight inactive decisions including the current one, restart the
  // count.
  if ((st->toneRegister & 0x7C00) == 0x7C00 || (st->decisionRegister & 0x7F80) == 0) {
    st->stationaryCount = 20;
  } else {
    float ratio = 0.0f;
    for (int b = 0; b < kAmrWbVadBands; ++b) {
      const float level = std::max(levels[b], 184.0f);
      const float average = std::max(st->averageLevel[b], 184.0f);
      // Identical spectra add up to 12 * 64 = 768, so the limit of 1000 allows an average ratio of
      // about 1.3.
      ratio += 64.0f * std::max(level, average) / std::min(level, average);
    }
    if (ratio > 1000.0f)
      st->stationaryCount = 20;
    else if ((st->decisionRegister & kBit14) && st->stationaryCount != 0)
      --st->stationaryCount;
  }
  const float alpha =
      st->stationaryCount == 20 ? 1.0f : ((st->decisionRegister & kBit14) ? 0.100000024f : 0.5f);
  for (int b = 0; b < kAmrWbVadBands; ++b)
    st->averageLevel[b] += alpha * (levels[b] - st->averageLevel[b]);
}

void NoiseUpdate(AmrWbVadState* st, const float* levels) {
  Stationarity(st, levels);
  // With these defaults an estimate can fall but not rise. Rising takes four inactive decisions in
  // a row or a stationaryCount of 0, so Stationarity has to run first.
  float up = 0.0f, down = 0.0500000119f, add = 0.0f;
  if ((st->decisionRegister & 0x7800) == 0) {
    up = 0.0500000119f, down = 0.0640000105f, add = 2.0f;
  } else if (st->stationaryCount == 0) {
    up = 0.0149999857f, down = 0.0569999814f, add = 2.0f;
  }
  for (int b = 0; b < kAmrWbVadBands; ++b) {
    float& noise = st->noiseEstimate[b];
    // The estimate follows the previous frame's level. After four inactive decisions, an estimate
    // of 150 and a level of 250 give 150 + 5 + 2 = 157; a level of 100 gives 150 - 3.2 - 2 =
    // 144.8.
    const float d = st->previousLevel[b] - noise;
    if (d >= 0.0f)
      noise = std::min(noise + up * d + add, 20000.0f);
    else
      noise = std::max(noise + down * d - 2.0f, 40.0f);
    st->previousLevel[b] = levels[b];
  }
}

// Low power ends burst and hangover at once, even if the current decision bit is set. Otherwise a
// burst must last burstThreshold frames before it arms the hangover, whose frames still return 1.
int Hangover(AmrWbVadState* st, bool lowPower, int hangoverLength, int burstThreshold) {
  if (lowPower) {
    st->burstLength = st->vadHangover = 0;
    return 0;
  }
  if (st->decisionRegister & kBit14) {
    ++st->burstLength;
    if (st->burstLength >= burstThreshold) st->vadHangover = static_cast<int16_t>(hangoverLength);
    return 1;
  }
  st->burstLength = 0;
  if (st->vadHangover > 0) {
    --st->vadHangover;
    return 1;
  }
  return 0;
}

int Decision(AmrWbVadState* st, const float* levels, double powerSum) {
  float snr = 0.0f;
  for (int b = 0; b < kAmrWbVadBands; ++b) {
    const float r = levels[b] / st->noiseEstimate[b];
    snr += r * r;
  }
  float sum = 0.0f;
  for (int b = 1; b < kAmrWbVadBands; ++b) sum += st->noiseEstimate[b];
  const double noise = 0.0625 * static_cast<double>(sum);
  double subtracted = noise;
  // Raising the speech level to the noise would leave a difference of zero; the 1e-8 keeps the
  // log2 argument positive, and speechTerm then clamps to -96.
  if (st->speechLevel <= noise) {
    st->speechLevel = static_cast<float>(noise);
    subtracted = noise - 1e-8;
  }
  const double noiseLog = -1024.0 * std::log2(noise * std::ldexp(1.0, -31));
  const double speechLog =
      -1024.0 * std::log2((st->speechLevel - subtracted) * std::ldexp(1.0, -31));
  const float noiseTerm = static_cast<float>((noiseLog - 31744.0) * 0.0460277647 + 768.0);
  const float speechTerm =
      std::clamp(static_cast<float>(-96.0 - (speechLog - 22527.0) * 0.040894568), -96.0f, 96.0f);
  const float threshold = std::max(noiseTerm + speechTerm, 204.8f);

  st->decisionRegister = static_cast<int16_t>(st->decisionRegister >> 1);
  // Levels equal to the noise give snr = 12, below the lowest possible limit of 204.8 * 0.09375 =
  // 19.2.
  if (snr > threshold * 0.09375f)
    st->decisionRegister = static_cast<int16_t>(st->decisionRegister | kBit14);
  const bool lowPower = powerSum < 30000.0;
  // Runs after the register shift, because it reads the current decision, and after snr, so that a
  // frame is judged against estimates from before its own update.
  NoiseUpdate(st, levels);
  // A lower threshold means a longer hangover and a shorter qualifying burst: 11 and 2 frames at
  // 204.8, but 2 and 7 at 768.
  const int hangoverLength =
      std::max(static_cast<int>((threshold - 217.6f) * -0.0339673907f - 0.5f + 12.0f), 2);
  const int burstThreshold = static_cast<int>((threshold - 768.0f) * 0.009084302f - 0.5f + 8.0f);
  return Hangover(st, lowPower, hangoverLength, burstThreshold);
}

void SpeechLevel(AmrWbVadState* st, float m) {
  // More than 55 uncounted frames discard the window. Once 25 frames count, the level moves 15 %
  // towards half the peak: from 2050 with a peak of 5000 it goes to 2050 + 0.15 * 450 = 2117.5.
  if (st->speechWindowActive - st->speechWindowFrames < -55) {
    st->speechWindowFrames = st->speechWindowActive = 0;
    st->speechMax = 0.0f;
  }
  ++st->speechWindowFrames;
  if (((st->decisionRegister & kBit14) || m > st->speechLevel) && m > 129.150009f) {
    st->speechMax = std::max(st->speechMax, m);
    if (++st->speechWindowActive >= 25) {
      const float h = 0.5f * st->speechMax;
      if (h > 410.0f) st->speechLevel += 0.149999976f * (h - st->speechLevel);
      st->speechMax = 0.0f;
      st->speechWindowActive = st->speechWindowFrames = 0;
    }
  }
}

}  // namespace

int AmrWbVadCreate(AmrWbVadState** st) {
  if (st == nullptr) return -1;
  *st = new (std::nothrow) AmrWbVadState;
  if (*st == nullptr) return -1;
  AmrWbVadReset(*st);
  return 0;
}

int AmrWbVadReset(AmrWbVadState* st) {
  if (st == nullptr) return -1;
  *st = AmrWbVadState{};
  // Decision divides by the noise estimates, so they must not start at zero.
  std::fill_n(st->noiseEstimate, kAmrWbVadBands, 150.0f);
  std::fill_n(st->averageLevel, kAmrWbVadBands, 150.0f);
  std::fill_n(st->previousLevel, kAmrWbVadBands, 150.0f);
  st->speechLevel = 2050.0f;
  return 0;
}

int AmrWbVad(AmrWbVadState* st, const float* x) {
  double power = 0.0;
  for (int i = 0; i < kAmrWbFrame; ++i) power += static_cast<double>(x[i]) * x[i];
  power *= 2.0;
  const double powerSum = power + st->previousPower;
  st->previousPower = power;
  // Clearing bits 13 and 14 breaks the five-bit tone pattern before Stationarity tests it through
  // Decision.
  if (powerSum < 686080.0) st->toneRegister = static_cast<int16_t>(st->toneRegister & 0x1FFF);
  float levels[kAmrWbVadBands];
  FilterBank(st, x, levels);
  const int flag = Decision(st, levels, powerSum);
  float sum = 0.0f;
  for (int b = 1; b < kAmrWbVadBands; ++b) sum += levels[b];
  // Runs after Decision, so a changed speech level first affects the next frame's threshold. Band
  // 0 is left out and the sum scaled by 1/16, as for the noise level there.
  SpeechLevel(st, sum * 0.0625f);
  return flag;
}

void AmrWbVadToneUpdate(AmrWbVadState* st, float gain) {
  st->toneRegister = static_cast<int16_t>(st->toneRegister >> 1);
  if (gain > 0.65f) st->toneRegister = static_cast<int16_t>(st->toneRegister | kBit14);
}
