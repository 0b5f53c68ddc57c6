// PortAudio streams for the sound devices: default device, blocking I/O.
// Each stream holds one reference on the library (Pa_Initialize counts).
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <mutex>

#include "env_audio_backend.h"

struct Env_AudioHostStream {
  PaStream* stream;
  e_Env_AudioDirection direction;
};

namespace {

// Host errors travel as 0x1000 + the negated PortAudio code, so that they
// never meet the device core's own codes.
constexpr uint32_t kHostErrorBase = 0x1000;

uint32_t HostError(PaError error) { return kHostErrorBase + static_cast<uint32_t>(-error); }

void IgnoreAlsa(const char*, int, const char*, int, const char*, ...) {}
void IgnoreJack(const char*) {}

// PortAudio asks every host API it knows at each start: on a machine
// without a card or a JACK server, ALSA and JACK print tens of lines on the
// standard error each time, all saying what the fall back to the null
// device tells once in a line of its own. Their handlers take them.
void QuietHostLibraries() {
  static std::once_flag quieted;
  std::call_once(quieted, [] {
    snd_lib_error_set_handler(IgnoreAlsa);
    jack_set_error_function(IgnoreJack);
    jack_set_info_function(IgnoreJack);
  });
}

}  // namespace

uint32_t Env_AudioHostOpen(e_Env_AudioDirection direction, const Env_AudioFormat* pFormat,
                           Env_AudioHostStream** ppStream) {
  QuietHostLibraries();
  PaError error = Pa_Initialize();
  if (error != paNoError) return HostError(error);
  const int channels = pFormat->channels;
  const PaSampleFormat sampleFormat = pFormat->bitsPerSample == 8 ? paUInt8 : paInt16;
  PaStream* stream = nullptr;
  error = Pa_OpenDefaultStream(&stream, direction == e_Env_Audio_Input ? channels : 0,
                               direction == e_Env_Audio_Output ? channels : 0, sampleFormat,
                               pFormat->sampleRate, paFramesPerBufferUnspecified, nullptr, nullptr);
  if (error == paNoError) error = Pa_StartStream(stream);
  if (error != paNoError) {
    if (stream != nullptr) Pa_CloseStream(stream);
    Pa_Terminate();
    return HostError(error);
  }
  *ppStream = new Env_AudioHostStream{stream, direction};
  return e_Env_AudioError_None;
}

uint32_t Env_AudioHostTransfer(Env_AudioHostStream* pStream, void* pData, size_t frames) {
  const PaError error = pStream->direction == e_Env_Audio_Output
                            ? Pa_WriteStream(pStream->stream, pData, frames)
                            : Pa_ReadStream(pStream->stream, pData, frames);
  // An underrun or overrun loses a little audio; the stream goes on.
  if (error == paOutputUnderflowed || error == paInputOverflowed) return e_Env_AudioError_None;
  return error == paNoError ? e_Env_AudioError_None : HostError(error);
}

void Env_AudioHostClose(Env_AudioHostStream* pStream) {
  Pa_AbortStream(pStream->stream);
  Pa_CloseStream(pStream->stream);
  Pa_Terminate();
  delete pStream;
}

const char* Env_AudioHostErrorText(uint32_t error) {
  if (error <= kHostErrorBase) return nullptr;
  return Pa_GetErrorText(-static_cast<PaError>(error - kHostErrorBase));
}
