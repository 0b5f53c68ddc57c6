// Inside the codec engine: the jobs that streams post to the engine's
// tasks, the voice-processing hooks, and the codec list that playback and
// capture streams keep (a configuration and a codec state per entry).
#ifndef QOR_CODEC_ENGINE_PRIVATE_H
#define QOR_CODEC_ENGINE_PRIVATE_H

#include <atomic>

#include "qor_codec_engine.h"
#include "qor_memory.h"
#include "qor_thread.h"

enum : T_Qor_UInt32 { kQorJobPriority = 0, kQorDestroyPriority = 2 };

enum : T_Qor_UInt16 {
  kQorFnPlaybackCreate = 18,
  kQorFnPlaybackDestroy = 20,
  kQorFnPlaybackStart = 24,
  kQorFnPlaybackStop = 26,
  kQorFnPlaybackAdd = 30,
  kQorFnPlaybackRemove = 32,
  kQorFnCaptureDestroy = 36,
  kQorFnCaptureCreate = 37,
  kQorFnCaptureStart = 41,
  kQorFnCaptureStop = 43,
  kQorFnCaptureSetAmrMode = 44,
  kQorFnCaptureGetAmrMode = 45,
  kQorFnCaptureAdd = 49,
  kQorFnCaptureRemove = 51,
  kQorFnCaptureSwitch = 53,
  kQorFnCaptureSetMute = 55,
  kQorFnEngineCreate = 65,
  kQorFnEngineDestroy = 66,
  kQorFnEnginePost = 73,
  kQorFnEngineGetInstance = 75,
  kQorFnCaptureUpdate = 78,
};

// Posts fn(w1, w2, w3) to the input task, or else the output task.
T_Qor_Status Qor_CodecEngineRunOn(T_Qor_CodecEngine hEngine, bool onInput, T_Qor_UInt32 priority,
                                  T_Qor_ThreadInvokeFunction fn, uintptr_t w1, uintptr_t w2 = 0,
                                  uintptr_t w3 = 0);

// A device's own thread may do a task's work in its place while the task
// is idle, so that the task sleeps through a call: true with the task held
// (its lock taken: no message of it runs meanwhile; the engine kept from
// going), false when the engine is going, the task is busy or the caller
// is the task itself. Each hold ends with the release.
bool Qor_CodecEngineHoldTask(T_Qor_CodecEngine hEngine, bool onInput);
void Qor_CodecEngineReleaseTask(T_Qor_CodecEngine hEngine, bool onInput);

// Wave driver contexts outlive their streams until their devices close;
// the engine keeps them so that its destruction can wait (bounded) for the
// last one to be freed on its task, and then stop the devices still left.
struct Qor_WaveDriver;
void Qor_CodecEngineAddDriver(T_Qor_CodecEngine hEngine, Qor_WaveDriver* pDriver);
void Qor_CodecEngineRemoveDriver(T_Qor_CodecEngine hEngine, Qor_WaveDriver* pDriver);

// Voice-processing hooks: extension points with nothing behind them yet;
// each traces "CATCH" and answers 32 (Not Supported).
T_Qor_Status Qor_CodecHookPlaybackStart();
T_Qor_Status Qor_CodecHookPlaybackStop();
T_Qor_Status Qor_CodecHookGoodFrame(const T_Qor_Int16* pSamples, T_Qor_UInt32 count);
T_Qor_Status Qor_CodecHookConceal(T_Qor_Int16* pSamples, T_Qor_UInt32 count);
T_Qor_Status Qor_CodecHookFarEnd(const T_Qor_Int16* pSamples, T_Qor_UInt32 count);
T_Qor_Status Qor_CodecHookCapture(const T_Qor_Int16* pSamples, T_Qor_UInt32 count,
                                  T_Qor_Int16* pWork);
T_Qor_Status Qor_CodecHookCaptureStartup();
// The frame tap's two ends (nothing without a tap).
void Qor_CodecTapEncoderInput(const T_Qor_Int16* pSamples, T_Qor_UInt32 count);
void Qor_CodecTapDecoderOutput(const T_Qor_Int16* pSamples, T_Qor_UInt32 count);

// ---- The codec list of a stream -------------------------------------------
inline T_Qor_Status Qor_CodecStateInit(T_Qor_CodecDecoderState* ph, const T_Qor_CodecConfig* p) {
  return Qor_CodecDecoderInitialize(ph, p);
}
inline T_Qor_Status Qor_CodecStateInit(T_Qor_CodecEncoderState* ph, const T_Qor_CodecConfig* p) {
  return Qor_CodecEncoderInitialize(ph, p);
}
inline void Qor_CodecStateFinalize(T_Qor_CodecDecoderState* ph) { Qor_CodecDecoderFinalize(ph); }
inline void Qor_CodecStateFinalize(T_Qor_CodecEncoderState* ph) { Qor_CodecEncoderFinalize(ph); }

template <typename State>
struct Qor_CodecEntry {
  T_Qor_CodecConfig config;
  State hState;
};

// Touched only on the stream's task, except the count, which the caller's
// thread reads to refuse a full list early (and so atomic: the task moves it
// meanwhile).
template <typename State>
struct Qor_CodecList {
  Qor_CodecEntry<State> entries[kQorStreamMaxCodecs];
  std::atomic<T_Qor_UInt32> count;

  void Assign(const T_Qor_CodecConfig* pCodecs, T_Qor_UInt32 n) {
    count = n > kQorStreamMaxCodecs ? kQorStreamMaxCodecs : n;
    for (T_Qor_UInt32 i = 0; i < count; ++i) entries[i].config = pCodecs[i];
  }
  // From the last entry to the first; answers the first failure.
  T_Qor_Status InitializeAll() {
    for (T_Qor_UInt32 i = count; i-- > 0;) {
      T_Qor_Status status = Qor_CodecStateInit(&entries[i].hState, &entries[i].config);
      if (Qor_IsFailure(status)) return status;
    }
    return e_Qor_Status_Success;
  }
  void FinalizeAll() {
    for (T_Qor_UInt32 i = count; i-- > 0;) Qor_CodecStateFinalize(&entries[i].hState);
  }
  // The last entry of the type, or -1.
  T_Qor_Int32 FindLast(T_Qor_UInt8 codecType) const {
    for (T_Qor_UInt32 i = count; i-- > 0;)
      if (entries[i].config.codecType == codecType) return static_cast<T_Qor_Int32>(i);
    return -1;
  }
  T_Qor_Status Append(const T_Qor_CodecConfig& config) {
    if (count >= kQorStreamMaxCodecs) return e_Qor_Status_AtMaximum;
    Qor_CodecEntry<State>& entry = entries[count];
    entry = Qor_CodecEntry<State>{config, nullptr};
    T_Qor_Status status = Qor_CodecStateInit(&entry.hState, &entry.config);
    if (Qor_IsFailure(status)) {
      entry = Qor_CodecEntry<State>{};
      return status;
    }
    ++count;
    return e_Qor_Status_Success;
  }
  // The last entry of the type is finalised and the list's last entry takes
  // its place; a type not in the list changes nothing.
  void Remove(T_Qor_UInt8 codecType) {
    T_Qor_Int32 index = FindLast(codecType);
    if (index < 0) return;
    Qor_CodecStateFinalize(&entries[index].hState);
    entries[index] = entries[count - 1];
    entries[count - 1] = Qor_CodecEntry<State>{};
    --count;
  }
};

// A configuration handed from the caller's thread to a job, owned by the job.
T_Qor_Status Qor_CodecConfigCopy(const T_Qor_CodecConfig* pConfig, T_Qor_CodecConfig** ppCopy);

#endif
