// The host side of one sound device: a PortAudio blocking stream. The
// device core (env_audio_device.cpp) falls back to the null device, which
// needs no host stream, when none opens.
#ifndef ENV_AUDIO_BACKEND_H
#define ENV_AUDIO_BACKEND_H

#include <cstddef>
#include <cstdint>

#include "env_audio_device.h"

struct Env_AudioHostStream;

uint32_t Env_AudioHostOpen(e_Env_AudioDirection direction, const Env_AudioFormat* pFormat,
                           Env_AudioHostStream** ppStream);
// Moves frames of audio; blocks for about their duration.
uint32_t Env_AudioHostTransfer(Env_AudioHostStream* pStream, void* pData, size_t frames);
void Env_AudioHostClose(Env_AudioHostStream* pStream);
const char* Env_AudioHostErrorText(uint32_t error);  // null for a code of the device core

#endif
