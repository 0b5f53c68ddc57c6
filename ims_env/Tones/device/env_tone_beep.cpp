#include "env_tone_beep.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "env_audio_device.h"

namespace {

constexpr uint32_t kSampleRate = 8000;
constexpr double kAmplitude = 8000.0;
constexpr uint32_t kFadeSamples = 40;     // 5 ms ramps: no click at either end
constexpr uint32_t kPlayMarginMs = 2000;  // bound on the device beyond the beep's length

struct BeepSound {
  uint32_t kind;
  uint32_t frequencyHz;
  uint32_t durationMs;
};

// The system sounds have no fixed sound on this platform; each gets its own
// short tone so that a listener can tell them apart.
constexpr BeepSound kBeepSounds[] = {
    {e_Env_Beep_Tone, 480, 100},     {e_Env_Beep_Asterisk, 1200, 120},
    {e_Env_Beep_Question, 800, 160}, {e_Env_Beep_Exclamation, 1000, 200},
    {e_Env_Beep_Hand, 400, 250},
};

const BeepSound* FindBeep(uint32_t kind) {
  for (const BeepSound& sound : kBeepSounds)
    if (sound.kind == kind) return &sound;
  return nullptr;
}

std::vector<int16_t> Synthesise(const BeepSound& sound) {
  const uint32_t count = kSampleRate * sound.durationMs / 1000;
  std::vector<int16_t> samples(count);
  const double step = 2.0 * M_PI * sound.frequencyHz / kSampleRate;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t edge = std::min(i, count - 1 - i);
    const double gain = edge < kFadeSamples ? static_cast<double>(edge) / kFadeSamples : 1.0;
    samples[i] = static_cast<int16_t>(std::lround(kAmplitude * gain * std::sin(step * i)));
  }
  return samples;
}

}  // namespace

bool Env_ToneIsBeepKind(uint32_t kind) { return FindBeep(kind) != nullptr; }

bool Env_ToneBeepPlay(uint32_t kind) {
  const BeepSound* pSound = FindBeep(kind);
  if (pSound == nullptr) return false;
  const std::vector<int16_t> samples = Synthesise(*pSound);
  const Env_AudioFormat format{kSampleRate, 1, 16};
  return Env_AudioPlayBlocking(&format, samples.data(), samples.size() * sizeof(int16_t),
                               pSound->durationMs + kPlayMarginMs) == e_Env_AudioError_None;
}
