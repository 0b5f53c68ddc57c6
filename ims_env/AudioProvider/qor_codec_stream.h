// What playback and capture streams share: creation, destruction, the
// state checks of start and stop, and adding and removing codecs, each a
// job posted to the stream's task. A stream record has the members state,
// callbacks (with fnStateChanged and pUser), hEngine and codecs.
#ifndef QOR_CODEC_STREAM_H
#define QOR_CODEC_STREAM_H

#include "qor_codec_engine_private.h"
#include "qor_trace.h"

// How the two kinds of stream differ: their task, function ids, jobs and
// the answer to a start or stop in the wrong state.
struct Qor_StreamKind {
  bool onInput;
  T_Qor_UInt16 fnCreate, fnDestroy, fnStart, fnStop, fnAdd, fnRemove;
  T_Qor_Status wrongState;
  T_Qor_ThreadInvokeFunction createJob, destroyJob, startJob, stopJob;
};

template <typename Record>
T_Qor_Status Qor_StreamPost(const Qor_StreamKind& kind, Record* pStream, T_Qor_UInt32 priority,
                            T_Qor_ThreadInvokeFunction job, T_Qor_UInt16 function,
                            uintptr_t word = 0, uintptr_t word2 = 0) {
  const uintptr_t stream = reinterpret_cast<uintptr_t>(pStream);
  const T_Qor_Status status =
      Qor_CodecEngineRunOn(pStream->hEngine, kind.onInput, priority, job, stream, word, word2);
  if (Qor_IsFailure(status)) return QOR_FAIL(e_Qor_Module_CodecEngine, function, status);
  return status;
}

// Every report goes to the stream's owner; an answer above 10 is a
// clean-up error.
template <typename Record>
void Qor_StreamReportState(Record* pStream, T_Qor_UInt32 state, T_Qor_UInt32 reason) {
  const T_Qor_Status status =
      pStream->callbacks.fnStateChanged(pStream->callbacks.pUser, state, reason);
  if (Qor_StatusCode(status) > e_Qor_Status_Success)
    Qor_ErrorReportCleanup(e_Qor_Module_CodecEngine, __LINE__, 0, status);
}

template <typename Record>
void Qor_StreamFree(Record* pStream) {
  void* pBlock = pStream;
  Qor_Free(&pBlock);
}

// The creation job: one codec state per entry, last to first, then the
// wave driver context (makeDriver); reported (0, 1), or at the first
// failure (current state, 2).
template <typename Record, typename MakeDriver>
void Qor_StreamSetUp(Record* pStream, T_Qor_UInt16 function, MakeDriver makeDriver) {
  T_Qor_Status status = pStream->codecs.InitializeAll();
  if (Qor_IsSuccess(status)) status = makeDriver();
  if (Qor_IsFailure(status)) {
    QOR_FAIL(e_Qor_Module_CodecEngine, function, status);
    Qor_StreamReportState(pStream, pStream->state.load(), e_Qor_StreamReason_Failure);
    return;
  }
  Qor_StreamReportState(pStream, e_Qor_Stream_Created, e_Qor_StreamReason_Normal);
}

// The destruction job: codec states finalised, the driver released
// (releaseDriver, which detaches it from the stream), the last report and
// the stream freed.
template <typename Record, typename ReleaseDriver>
void Qor_StreamTearDown(Record* pStream, ReleaseDriver releaseDriver) {
  pStream->codecs.FinalizeAll();
  releaseDriver();
  Qor_StreamReportState(pStream, e_Qor_Stream_Destroying, e_Qor_StreamReason_Normal);
  Qor_StreamFree(pStream);
}

template <typename Record, typename Callbacks>
T_Qor_Status Qor_StreamCreate(const Qor_StreamKind& kind, T_Qor_CodecEngine hEngine,
                              const T_Qor_CodecConfig* pCodecs, T_Qor_UInt8 count,
                              const Callbacks* pCallbacks, bool callbacksComplete,
                              Record** phStream) {
  if (phStream == nullptr)
    return QOR_FAIL(e_Qor_Module_CodecEngine, kind.fnCreate, e_Qor_Status_IllegalArgument);
  if (hEngine == nullptr || (pCodecs == nullptr && count > 0))
    return QOR_CATCH(e_Qor_Module_CodecEngine, kind.fnCreate, e_Qor_Status_InvalidHandle);
  if (pCallbacks == nullptr || !callbacksComplete)
    return QOR_FAIL(e_Qor_Module_CodecEngine, kind.fnCreate, e_Qor_Status_NullPointer);
  Record* pStream = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(Record), &pStream);
  if (Qor_IsFailure(status)) return QOR_FAIL(e_Qor_Module_CodecEngine, kind.fnCreate, status);
  pStream->callbacks = *pCallbacks;
  pStream->hEngine = hEngine;
  pStream->codecs.Assign(pCodecs, count);
  pStream->state.store(e_Qor_Stream_Created);
  *phStream = pStream;
  status = Qor_StreamPost(kind, pStream, kQorJobPriority, kind.createJob, kind.fnCreate);
  if (Qor_IsFailure(status)) {
    // No job of it is queued: it can go at once.
    *phStream = nullptr;
    Qor_StreamFree(pStream);
  }
  return status;
}

template <typename Record>
void Qor_StreamDestroy(const Qor_StreamKind& kind, Record** phStream) {
  if (phStream == nullptr || *phStream == nullptr) return;
  Record* pStream = *phStream;
  pStream->state.store(e_Qor_Stream_Destroying);
  *phStream = nullptr;
  Qor_StreamPost(kind, pStream, kQorDestroyPriority, kind.destroyJob, kind.fnDestroy);
}

// Start is taken when Created or Stopped, stop when Running.
template <typename Record>
T_Qor_Status Qor_StreamStartOrStop(const Qor_StreamKind& kind, Record* pStream, bool start) {
  const T_Qor_UInt16 function = start ? kind.fnStart : kind.fnStop;
  if (pStream == nullptr)
    return QOR_CATCH(e_Qor_Module_CodecEngine, function, e_Qor_Status_InvalidHandle);
  const T_Qor_UInt32 state = pStream->state.load();
  if (state == e_Qor_Stream_Destroying)
    return QOR_FAIL(e_Qor_Module_CodecEngine, function, e_Qor_Status_EndedLifetime);
  const bool allowed = start ? state == e_Qor_Stream_Created || state == e_Qor_Stream_Stopped
                             : state == e_Qor_Stream_Running;
  if (!allowed) return QOR_FAIL(e_Qor_Module_CodecEngine, function, kind.wrongState);
  return Qor_StreamPost(kind, pStream, kQorJobPriority, start ? kind.startJob : kind.stopJob,
                        function);
}

// On the task: the copy handed over by Qor_StreamPostConfig joins the list.
template <typename Record>
void Qor_StreamAddJob(uintptr_t stream, uintptr_t config, uintptr_t function) {
  T_Qor_CodecConfig* pConfig = reinterpret_cast<T_Qor_CodecConfig*>(config);
  const T_Qor_Status status = reinterpret_cast<Record*>(stream)->codecs.Append(*pConfig);
  if (Qor_IsFailure(status))
    QOR_FAIL(e_Qor_Module_CodecEngine, static_cast<T_Qor_UInt16>(function), status);
  Qor_Free(&pConfig);
}

template <typename Record>
void Qor_StreamRemoveJob(uintptr_t stream, uintptr_t codecType, uintptr_t) {
  reinterpret_cast<Record*>(stream)->codecs.Remove(static_cast<T_Qor_UInt8>(codecType));
}

// Hands a job a copy of the caller's configuration; the job frees it.
template <typename Record>
T_Qor_Status Qor_StreamPostConfig(const Qor_StreamKind& kind, Record* pStream,
                                  const T_Qor_CodecConfig* pCodec, T_Qor_ThreadInvokeFunction job,
                                  T_Qor_UInt16 function) {
  T_Qor_CodecConfig* pCopy = nullptr;
  T_Qor_Status status = Qor_CodecConfigCopy(pCodec, &pCopy);
  if (Qor_IsSuccess(status))
    status = Qor_StreamPost(kind, pStream, kQorJobPriority, job, function,
                            reinterpret_cast<uintptr_t>(pCopy), function);
  if (Qor_IsFailure(status)) Qor_Free(&pCopy);
  return status;
}

// The list is full at 32; otherwise the add job appends the copy.
template <typename Record>
T_Qor_Status Qor_StreamAddCodec(const Qor_StreamKind& kind, Record* pStream,
                                const T_Qor_CodecConfig* pCodec) {
  if (pStream == nullptr || pCodec == nullptr)
    return QOR_CATCH(e_Qor_Module_CodecEngine, kind.fnAdd, e_Qor_Status_InvalidHandle);
  if (pStream->codecs.count >= kQorStreamMaxCodecs)
    return QOR_FAIL(e_Qor_Module_CodecEngine, kind.fnAdd, e_Qor_Status_AtMaximum);
  return Qor_StreamPostConfig(kind, pStream, pCodec, Qor_StreamAddJob<Record>, kind.fnAdd);
}

template <typename Record>
T_Qor_Status Qor_StreamRemoveCodec(const Qor_StreamKind& kind, Record* pStream,
                                   T_Qor_UInt8 codecType) {
  if (pStream == nullptr)
    return QOR_CATCH(e_Qor_Module_CodecEngine, kind.fnRemove, e_Qor_Status_InvalidHandle);
  return Qor_StreamPost(kind, pStream, kQorJobPriority, Qor_StreamRemoveJob<Record>, kind.fnRemove,
                        codecType);
}

#endif
