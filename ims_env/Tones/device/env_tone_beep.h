// Beeps of the media player, synthesised as 16-bit PCM and played to their
// end on the calling thread through the audio layer's wave-out.
#ifndef ENV_TONE_BEEP_H
#define ENV_TONE_BEEP_H

#include <cstdint>

// Beep kinds of the media player: the call beep and the four system sounds.
enum e_Env_BeepKind : uint32_t {
  e_Env_Beep_Tone = 7,  // 480 Hz for 100 ms
  e_Env_Beep_Asterisk = 8,
  e_Env_Beep_Question = 9,
  e_Env_Beep_Exclamation = 10,
  e_Env_Beep_Hand = 11,
};

bool Env_ToneIsBeepKind(uint32_t kind);
bool Env_ToneBeepPlay(uint32_t kind);  // false for a kind without a sound or no output

#endif
