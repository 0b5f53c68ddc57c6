// Sound devices of the host: PortAudio output and input streams, or the
// null device that consumes and produces silence in real time where no
// device can be opened (headless machines, CI). A device reports its events
// through one callback: buffers done on a thread of its own, opened and
// closed on the caller's; the callback must only hand the event on. All
// waits inside are bounded.
#ifndef ENV_AUDIO_DEVICE_H
#define ENV_AUDIO_DEVICE_H

#include <cstddef>
#include <cstdint>

struct Env_AudioDevice;

enum e_Env_AudioBackend : uint8_t {
  e_Env_AudioBackend_Auto,       // PortAudio, else the null device
  e_Env_AudioBackend_Null,       // never touches a sound card (tests)
  e_Env_AudioBackend_PortAudio,  // PortAudio only: no device is an error
};

enum e_Env_AudioDirection : uint8_t { e_Env_Audio_Output, e_Env_Audio_Input };

enum e_Env_AudioEvent : uint8_t {
  e_Env_AudioEvent_Opened,
  e_Env_AudioEvent_Done,  // output: played; input: recorded bytes are in it
  e_Env_AudioEvent_Closed,
};

// Device error codes (0 is success); Env_AudioErrorText gives their text.
enum e_Env_AudioError : uint32_t {
  e_Env_AudioError_None = 0,
  e_Env_AudioError_BadArgument = 11,
  e_Env_AudioError_NoDevice = 2,
  e_Env_AudioError_NoMemory = 7,
  e_Env_AudioError_NotPrepared = 34,
  e_Env_AudioError_StillPlaying = 33,
  e_Env_AudioError_Host = 1,
};

struct Env_AudioFormat {
  uint32_t sampleRate;     // Hz
  uint16_t channels;       // 1 or 2
  uint16_t bitsPerSample;  // 8 (unsigned) or 16 (signed)
};

// One buffer handed to a device; the caller owns the memory.
struct Env_AudioBuffer {
  uint8_t* data;
  uint32_t length;    // bytes to play, or room to record
  uint32_t recorded;  // input: bytes recorded
  uintptr_t user;     // the caller's word, handed back unchanged
  uint32_t flags;     // e_Env_AudioBufferFlag bits, kept by the device
};
enum e_Env_AudioBufferFlag : uint32_t {
  e_Env_AudioBuffer_Done = 1,
  e_Env_AudioBuffer_Prepared = 2,
  e_Env_AudioBuffer_Queued = 4,
};

typedef void (*Env_AudioCallback)(Env_AudioDevice* pDevice, e_Env_AudioEvent event, void* pInstance,
                                  Env_AudioBuffer* pBuffer);

// Test taps of the null device: the source fills recorded input, the sink
// receives every played output buffer. Either may be null (silence, discard).
struct Env_AudioNullTap {
  void (*fnSource)(void* pUser, int16_t* pSamples, size_t count);
  void (*fnSink)(void* pUser, const int16_t* pSamples, size_t count);
  void* pUser;
};

void Env_AudioSelectBackend(e_Env_AudioBackend backend);  // before the next open

// What carried the sound of the device opened last: a sound card, or the
// null device (silence both ways) standing in where none opened, a host
// stream failed or the null backend was chosen. The first fall back to it
// with no card, and each change after, is told once on the standard error.
enum e_Env_AudioCarrier : uint8_t {
  e_Env_AudioCarrier_Unknown,  // no device opened yet
  e_Env_AudioCarrier_Card,
  e_Env_AudioCarrier_Null,
};
e_Env_AudioCarrier Env_AudioLastCarrier();
void Env_AudioSetNullTap(const Env_AudioNullTap* pTap);  // null: silence and discard
uint32_t Env_AudioOpen(e_Env_AudioDirection direction, const Env_AudioFormat* pFormat,
                       Env_AudioCallback callback, void* pInstance,
                       Env_AudioDevice** ppDevice);  // reports Opened
uint32_t Env_AudioPrepare(Env_AudioDevice* pDevice, Env_AudioBuffer* pBuffer);
uint32_t Env_AudioUnprepare(Env_AudioDevice* pDevice, Env_AudioBuffer* pBuffer);  // 33 while queued
// The buffer's flags as the device's thread last left them (0 for a bad argument).
uint32_t Env_AudioFlags(Env_AudioDevice* pDevice, const Env_AudioBuffer* pBuffer);
uint32_t Env_AudioQueue(Env_AudioDevice* pDevice,
                        Env_AudioBuffer* pBuffer);  // play it / record into it
// The bytes of the queued buffers the device has still to move: output, the
// audio it holds ahead of a buffer queued now (the chunk in hand counted in
// full until it is done); input, the room left to record into.
uint32_t Env_AudioQueuedBytes(Env_AudioDevice* pDevice);
uint32_t Env_AudioStart(Env_AudioDevice* pDevice);    // input: begin recording
uint32_t Env_AudioReset(Env_AudioDevice* pDevice);    // every queued buffer comes back done
uint32_t Env_AudioRestart(Env_AudioDevice* pDevice);  // output: play again after a reset
uint32_t Env_AudioSetVolume(Env_AudioDevice* pDevice, uint32_t volume);  // 16-bit level per half
uint32_t Env_AudioClose(Env_AudioDevice* pDevice);  // 33 while buffers are queued; reports Closed
void Env_AudioErrorText(uint32_t error, char* pText, size_t capacity);
// Prints "WaveOut error: %08x - <text> <operation>" (WaveIn for input) on stdout.
void Env_AudioPrintError(e_Env_AudioDirection direction, uint32_t error, const char* operation);
// Plays one block of PCM to its end on the calling thread, without callback;
// gives up after timeoutMs. The start-up sound and beeps use it.
uint32_t Env_AudioPlayBlocking(const Env_AudioFormat* pFormat, const void* pData, size_t bytes,
                               uint32_t timeoutMs);

#endif
