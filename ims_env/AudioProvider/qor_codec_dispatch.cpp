// The codec dispatch: per-stream codec states made from a codec record and
// every decode and encode routed by the record's type byte. Every state owns
// its codec instance, so streams of one codec never share a history. A type
// whose codec is not built here answers 11, exactly as an unknown type does.
#include <array>
#include <atomic>
#include <cstdio>

#include "amrwb.h"
#include "codec_adapters.h"
#include "qor_codec_amrnb.h"
#include "qor_codec_config.h"
#include "qor_codec_payload.h"
#include "qor_memory.h"
#include "qor_trace.h"

// Turns a codec record into a running decoder or encoder state and sends each frame to the codec
// that the record's type byte selects in kCodecs. Initialisation looks the type up, allocates a
// state, copies the record into it and starts the codec. Each later decode, encode or finalise
// call reads the type back from that copy, so it must not change while the state lives. G.711 is
// handled directly in the public calls, the other codecs in DecodeFrame and EncodeFrame. A state
// must be initialised before use and finalised once at the end. The default codec list is built
// separately, from constant tables and without any state.
struct T_Qor_CodecDecoderStateRecord {
  T_Qor_CodecConfig config;
  CodecAdapterSlot adapter;  // codecs reached through an adapter
  AmrNbDecoderState amrNb;
  AmrWbDecoder amrWb;  // owns its decoder state, freed at finalisation
};

// The encoder's counterpart of the decoder state, with two AMR settings that can be changed
// between frames. The record starts zero-filled, so a new encoder has mode index 0 and DTX off
// until the setters are called.
struct T_Qor_CodecEncoderStateRecord {
  T_Qor_CodecConfig config;
  // 0 to 8; one aligned store from the caller's thread, read once a frame
  // by the encoding task.
  std::atomic<T_Qor_UInt16> amrModeIndex;
  T_Qor_Bool amrDtx;  // comfort-noise frames between talk spurts
  CodecAdapterSlot adapter;
  // Held in place like the decoder's, so it goes with the record and StopCodec has nothing to do
  // for it.
  AmrNbEncoderState amrNb;
  AmrWbEncoder amrWb;  // owns its encoder with its VAD and DTX states
};

namespace {

// Numbers passed to the failure reports and adapter traces to tell which call they come from. The
// values have gaps, so each one is written out.
enum : T_Qor_UInt16 {
  kFnDecoderInitialize = 0,
  kFnDecoderFinalize = 1,
  kFnDecode = 6,
  kFnEncoderFinalize = 8,
  kFnEncoderInitialize = 9,
  kFnSetAmrMode = 12,
  kFnGetAmrMode = 13,
  kFnEncode = 14,
  kFnSetAmrDtx = 15,
};

// Bounds the mode index to 0 to 8 in both Qor_CodecSetAmrMode and Qor_CodecGetAmrMode.
constexpr T_Qor_UInt16 kAmrModeCount = 9;

// kAmrWb: the AMR-WB encoder or decoder inside the codec state; kSilk:
// reached through its adapter, whose decoder plays packets of several frames.
enum e_CodecPath : T_Qor_UInt8 { kNotBuilt, kG711, kAmrNb, kAmrWb, kAdapter, kSilk };

// One row per codec type. G.711 is stateless; AMR-NB lives inside the codec
// state; the others are reached through their adapters.
struct CodecRow {
  e_CodecPath path;
  // Set only in the kG711 rows and null in the others, so the path must be checked before either
  // pointer is called.
  T_Qor_Int32 (*decode)(const T_Qor_UInt8*, T_Qor_UInt32, T_Qor_Int16*, T_Qor_UInt32*);
  T_Qor_Int32 (*encode)(const T_Qor_Int16*, T_Qor_UInt32, T_Qor_UInt8*, T_Qor_UInt32*);
};

// Built at compile time and indexed directly by the type byte. Rows not assigned below stay
// zeroed, and zero is kNotBuilt; types 0 and 13 are such rows, so FindCodec refuses them. A new
// codec type needs its row here before a state can be made for it.
constexpr std::array<CodecRow, e_Qor_Codec_Count> kCodecs = [] {
  std::array<CodecRow, e_Qor_Codec_Count> rows{};
  rows[e_Qor_Codec_Pcmu] = {kG711, Qor_G711UlawDecode, Qor_G711UlawEncode};
  rows[e_Qor_Codec_Pcma] = {kG711, Qor_G711AlawDecode, Qor_G711AlawEncode};
  // Both types of an AMR pair run the same codec; what sets them apart in this code is the option
  // bytes of their default records.
  rows[e_Qor_Codec_AmrNb] = rows[e_Qor_Codec_AmrNb2] = {kAmrNb, nullptr, nullptr};
  rows[e_Qor_Codec_AmrWb] = rows[e_Qor_Codec_AmrWb2] = {kAmrWb, nullptr, nullptr};
  for (T_Qor_UInt8 type : {e_Qor_Codec_SpeexNb, e_Qor_Codec_SpeexWb, e_Qor_Codec_SpeexUwb,
                           e_Qor_Codec_G722, e_Qor_Codec_Gsm, e_Qor_Codec_Ilbc})
    rows[type] = {kAdapter, nullptr, nullptr};
  rows[e_Qor_Codec_SilkNb] = rows[e_Qor_Codec_SilkWb] = {kSilk, nullptr, nullptr};
  return rows;
}();

// Gives the row of a usable type, or nullptr. The range is tested first because the type comes
// from a caller's record and may be any byte: 16 or 200 would otherwise index past the table.
const CodecRow* FindCodec(T_Qor_UInt8 codecType) {
  if (codecType >= kCodecs.size() || kCodecs[codecType].path == kNotBuilt) return nullptr;
  return &kCodecs[codecType];
}

bool ThroughAdapter(e_CodecPath path) { return path == kAdapter || path == kSilk; }

// Relies on the four AMR types being consecutive, 3 to 6; a type inserted between them would be
// taken for AMR too.
bool IsAmr(T_Qor_UInt8 codecType) {
  return codecType >= e_Qor_Codec_AmrNb && codecType <= e_Qor_Codec_AmrWb2;
}

// Every adapter call is traced by its name, e.g. "GSM_Decoder_Decode".
const CodecAdapter* TracedAdapter(T_Qor_UInt8 codecType, T_Qor_UInt16 function,
                                  const char* operation) {
  // The result is used without a null check, so callers come here only for types whose path is
  // kAdapter or kSilk.
  const CodecAdapter* pAdapter = CodecAdapterFind(codecType);
  char text[64];
  // The text is cut to 63 characters and its terminator if a prefix and operation were ever
  // longer.
  std::snprintf(text, sizeof text, "%s%s", pAdapter->prefix, operation);
  Qor_TraceText(e_Qor_Level_Object, e_Qor_Module_CodecEngine, static_cast<T_Qor_UInt16>(__LINE__),
                function, text);
  return pAdapter;
}

// What differs between the directions when a state starts and ends.
void StartAmrNb(T_Qor_CodecDecoderStateRecord* pState) {
  // The overloads let StartCodec and StopCodec be written once for both directions: the record's
  // type picks the function. Starting AMR-NB has no failure to report, unlike AMR-WB below.
  AmrNbDecoderInit(&pState->amrNb, &kAmrNbTables);
}
void StartAmrNb(T_Qor_CodecEncoderStateRecord* pState) {
  AmrNbEncoderInit(&pState->amrNb, &kAmrNbTables);
}
bool StartAmrWb(T_Qor_CodecDecoderStateRecord* pState) {
  // The AMR-WB calls answer 0 for success, which is turned here into the true that StartCodec
  // returns.
  return AMRWB_Decoder_Initialize(&pState->amrWb) == 0;
}
bool StartAmrWb(T_Qor_CodecEncoderStateRecord* pState) {
  return AMRWB_Encoder_Initialize(&pState->amrWb) == 0;
}
void StopAmrWb(T_Qor_CodecDecoderStateRecord* pState) { AMRWB_Decoder_Finalize(&pState->amrWb); }
void StopAmrWb(T_Qor_CodecEncoderStateRecord* pState) { AMRWB_Encoder_Finalize(&pState->amrWb); }

// Each of the first two members points to a member of CodecAdapter that is itself a function
// pointer. Applying it to an adapter with ->* gives the function to call, so one template serves
// decoders and encoders alike.
struct AdapterLife {
  void (*CodecAdapter::*initialize)(CodecAdapterSlot*);
  void (*CodecAdapter::*finalize)(CodecAdapterSlot*);
  const char* initializeName;
  const char* finalizeName;
};
constexpr AdapterLife kDecoderLife = {&CodecAdapter::decoderInitialize,
                                      &CodecAdapter::decoderFinalize, "_Decoder_Initialize",
                                      "_Decoder_Finalize"};
constexpr AdapterLife kEncoderLife = {&CodecAdapter::encoderInitialize,
                                      &CodecAdapter::encoderFinalize, "_Encoder_Initialize",
                                      "_Encoder_Finalize"};
// The argument serves only to choose the overload; the record is not read.
const AdapterLife& Life(const T_Qor_CodecDecoderStateRecord*) { return kDecoderLife; }
const AdapterLife& Life(const T_Qor_CodecEncoderStateRecord*) { return kEncoderLife; }

// False when the codec's own state could not be allocated.
template <typename Record>
bool StartCodec(Record* pState, T_Qor_UInt16 function) {
  // Read from the copied record, so the caller must have filled in config already, with a type
  // that FindCodec accepts.
  const T_Qor_UInt8 type = pState->config.codecType;
  switch (kCodecs[type].path) {
    case kAmrNb: StartAmrNb(pState); return true;
    case kAmrWb: return StartAmrWb(pState);
    case kAdapter:
    case kSilk:
      (TracedAdapter(type, function, Life(pState).initializeName)->*Life(pState).initialize)(
          &pState->adapter);
      // The adapter's initialise function returns nothing, so a state pointer still null
      // afterwards is the sign that it failed.
      return pState->adapter.state != nullptr;
    // G.711 ends here: it keeps no history between calls, so there is nothing to start.
    default: return true;
  }
}

template <typename Record>
void StopCodec(Record* pState, T_Qor_UInt16 function) {
  // Undoes StartCodec for the codecs that hold something outside the record. G.711 and AMR-NB
  // match neither test, and freeing the record is enough for them.
  const T_Qor_UInt8 type = pState->config.codecType;
  if (kCodecs[type].path == kAmrWb) StopAmrWb(pState);
  if (ThroughAdapter(kCodecs[type].path))
    (TracedAdapter(type, function, Life(pState).finalizeName)->*Life(pState).finalize)(
        &pState->adapter);
}

// Must have exactly kQorDefaultCodecCount rows: a row too few would be filled with zeros and
// offered as type 0. As an example, the row of type 5 reads 16000 Hz, 6600 to 23850 bit/s, 20 ms
// frames, one frame per 20 ms packet and at most 240 ms, or 12 frames, in a packet.
constexpr T_Qor_UInt32 kDefaultCodecs[kQorDefaultCodecCount][7] = {
    // type, clock rate, min bit rate, max bit rate, frame ms, packet ms, max packet ms
    {1, 8000, 64000, 64000, 10, 20, 200},   {2, 8000, 64000, 64000, 10, 20, 200},
    {3, 8000, 4750, 12200, 20, 20, 240},    {4, 8000, 4750, 12200, 20, 20, 240},
    {5, 16000, 6600, 23850, 20, 20, 240},   {6, 16000, 6600, 23850, 20, 20, 240},
    {7, 8000, 2150, 24600, 20, 20, 240},    {8, 16000, 3950, 42200, 20, 20, 240},
    {9, 32000, 3950, 42200, 20, 20, 240},   {10, 16000, 48000, 48000, 20, 20, 240},
    {11, 8000, 13000, 13000, 20, 20, 240},  {12, 8000, 15200, 15200, 20, 20, 240},
    {13, 16000, 32000, 32000, 20, 20, 240}, {14, 8000, 32000, 32000, 20, 20, 240},
    {15, 16000, 32000, 32000, 20, 20, 240},
};
constexpr T_Qor_UInt8 kAmrOptionsFirst[8] = {1, 1, 0, 0, 1, 0, 2, 0};
// Differs from the first set only at indexes 4 and 5, whose values are swapped.
constexpr T_Qor_UInt8 kAmrOptionsSecond[8] = {1, 1, 0, 0, 0, 1, 2, 0};
// 510 is bits 1 to 8, which allows modes 0 to 7, the eight modes of AMR-NB.
constexpr T_Qor_UInt16 kAmrNbModeSet = 510;
// 1022 is bits 1 to 9, which allows modes 0 to 8, the nine modes of AMR-WB.
constexpr T_Qor_UInt16 kAmrWbModeSet = 1022;

// Turns one table row into a record. The parameter is a reference to an array of seven, so the
// compiler refuses a row of another width.
T_Qor_CodecConfig DefaultCodec(const T_Qor_UInt32 (&row)[7]) {
  // Zeroed first, so that codecs other than AMR leave with empty options and mode set, and
  // reserved is 0 for all.
  T_Qor_CodecConfig codec{};
  codec.codecType = static_cast<T_Qor_UInt8>(row[0]);
  codec.flag = 1;
  codec.clockRate = static_cast<T_Qor_UInt16>(row[1]);
  codec.channels = 1;
  codec.minBitRate = row[2];
  codec.maxBitRate = row[3];
  codec.frameMs = static_cast<T_Qor_UInt8>(row[4]);
  codec.packetMs = static_cast<T_Qor_UInt16>(row[5]);
  codec.maxPacketMs = static_cast<T_Qor_UInt16>(row[6]);
  if (IsAmr(codec.codecType)) {
    // Types 3 and 5 take the first option set, types 4 and 6 the second.
    const bool first = codec.codecType == e_Qor_Codec_AmrNb || codec.codecType == e_Qor_Codec_AmrWb;
    const T_Qor_UInt8* options = first ? kAmrOptionsFirst : kAmrOptionsSecond;
    for (int i = 0; i < 8; ++i) codec.amrOptions[i] = options[i];
    // Inside this branch the type is 3 to 6, so the comparison separates AMR-NB (3 and 4) from
    // AMR-WB (5 and 6).
    codec.amrModeSet = codec.codecType <= e_Qor_Codec_AmrNb2 ? kAmrNbModeSet : kAmrWbModeSet;
  }
  return codec;
}

// Both directions make their state the same way: checked, zero-filled, the
// record copied in, then the codec's own state started.
template <typename Record>
T_Qor_Status InitializeState(Record** ppState, const T_Qor_CodecConfig* pConfig,
                             T_Qor_UInt16 function) {
  if (ppState == nullptr || pConfig == nullptr)
    return QOR_FAIL(e_Qor_Module_CodecEngine, function, e_Qor_Status_IllegalArgument);
  const CodecRow* pCodec = FindCodec(pConfig->codecType);
  if (pCodec == nullptr)
    return QOR_FAIL(e_Qor_Module_CodecEngine, function, e_Qor_Status_UnknownFailure);
  // The state is built through a local pointer and handed over only once the codec has started, so
  // on any failure the caller's handle keeps the value it had.
  Record* pState = nullptr;
  const T_Qor_Status status = Qor_AllocT(sizeof(Record), &pState);
  if (Qor_IsFailure(status)) return QOR_FAIL(e_Qor_Module_CodecEngine, function, status);
  // Has to come before StartCodec, which takes the type from the record and not from pConfig.
  pState->config = *pConfig;
  if (!StartCodec(pState, function)) {
    // Only the record is freed; StopCodec is not run for a codec that did not start.
    Qor_Free(&pState);
    return QOR_FAIL(e_Qor_Module_CodecEngine, function, e_Qor_Status_InsufficientMemory);
  }
  *ppState = pState;
  return e_Qor_Status_Success;
}

template <typename Record>
void FinalizeState(Record** ppState, T_Qor_UInt16 function) {
  // A null handle is accepted quietly, so finalising a handle that has already been cleared does
  // nothing.
  if (ppState == nullptr || *ppState == nullptr) return;
  if (FindCodec((*ppState)->config.codecType) == nullptr) {
    QOR_FAIL(e_Qor_Module_CodecEngine, function, e_Qor_Status_UnknownFailure);
    return;
  }
  // The codec goes first, because its type and its state or adapter slot are read from the record
  // that the next line frees.
  StopCodec(*ppState, function);
  Qor_Free(ppState);
}

// An adapter's negative answer as a status: a slot without its codec
// instance, a payload whose frames exceed the room, or one its decoder refuses.
T_Qor_Status AdapterFailure(T_Qor_Int32 result, T_Qor_UInt16 function) {
  // Any negative value other than the two named codes falls to the last case and is reported as an
  // invalid parameter.
  const T_Qor_Status status = result == CODEC_ADAPTER_EMPTY     ? e_Qor_Status_NotInitialized
                              : result == CODEC_ADAPTER_NO_ROOM ? e_Qor_Status_InsufficientBuffer
                                                                : e_Qor_Status_InvalidParameter;
  return QOR_FAIL(e_Qor_Module_CodecEngine, function, status);
}

// *puiSamples holds the room of the sample buffer on entry, the samples
// written on success. G.711 expands the whole payload; every other codec
// writes one frame and is told the payload's real length.
T_Qor_Status DecodeFrame(T_Qor_CodecDecoderState hState, const T_Qor_UInt8* pPayload,
                         T_Qor_UInt16 length, T_Qor_Int16* pSamples, T_Qor_UInt16* puiSamples) {
  // The type was already accepted by Qor_CodecDecode, which also keeps G.711 away from here; the
  // final else would otherwise look for an adapter for it. On a failure *puiSamples is left as it
  // was, still holding the room.
  const T_Qor_UInt8 type = hState->config.codecType;
  T_Qor_Int32 written = 0;
  if (kCodecs[type].path == kAmrNb) {
    // Checked before decoding, since the payload decoder is not told how much room pSamples has.
    // The AMR-WB branch does the same.
    if (*puiSamples < kQorAmrNbFrameSamples)
      return QOR_FAIL(e_Qor_Module_CodecEngine, kFnDecode, e_Qor_Status_InsufficientBuffer);
    if (AmrNbDecodePayload(&hState->amrNb, pPayload, length, pSamples) != kAmrNbPayloadDecoded)
      return QOR_FAIL(e_Qor_Module_CodecEngine, kFnDecode, e_Qor_Status_InvalidParameter);
    written = kQorAmrNbFrameSamples;
  } else if (kCodecs[type].path == kAmrWb) {
    if (*puiSamples < kAmrWbFrame16k)
      return QOR_FAIL(e_Qor_Module_CodecEngine, kFnDecode, e_Qor_Status_InsufficientBuffer);
    if (AmrWbDecodePayload(&hState->amrWb, pPayload, length, pSamples) != kAmrWbPayloadDecoded)
      return QOR_FAIL(e_Qor_Module_CodecEngine, kFnDecode, e_Qor_Status_InvalidParameter);
    written = kAmrWbFrame16k;
  } else {
    const CodecAdapter* pAdapter = TracedAdapter(type, kFnDecode, "_Decoder_Decode");
    // Room for one frame is the least any adapter needs, and for the plain decode call below it is
    // the only bound, as that call takes no room argument.
    if (*puiSamples < pAdapter->frameSamples)
      return QOR_FAIL(e_Qor_Module_CodecEngine, kFnDecode, e_Qor_Status_InsufficientBuffer);
    // A SILK packet may hold several frames, so its decoder is also given the full room and can
    // refuse a packet that would exceed it.
    written = kCodecs[type].path == kSilk
                  ? CodecAdapterDecodeSilkPacket(&hState->adapter, pPayload, length, pSamples,
                                                 *puiSamples)
                  : pAdapter->decode(&hState->adapter, pPayload, length, pSamples);
    // Must be tested before the cast below: -1 would become 65535 samples.
    if (written < 0) return AdapterFailure(written, kFnDecode);
  }
  *puiSamples = static_cast<T_Qor_UInt16>(written);
  return e_Qor_Status_Success;
}

// *puiLength holds the room of the payload buffer on entry. A frame codec
// takes one frame of the count given, and needs room for its largest payload.
T_Qor_Status EncodeFrame(T_Qor_CodecEncoderState hState, const T_Qor_Int16* pSamples,
                         T_Qor_UInt16 count, T_Qor_UInt8* pPayload, T_Qor_UInt16* puiLength) {
  const T_Qor_UInt8 type = hState->config.codecType;
  const e_CodecPath path = kCodecs[type].path;
  const bool amrNb = path == kAmrNb, amrWb = path == kAmrWb;
  // Null for both AMR codecs, which have no adapter. The choices below read it only when neither
  // flag is set.
  const CodecAdapter* pAdapter =
      amrNb || amrWb ? nullptr : TracedAdapter(type, kFnEncode, "_Encoder_Encode");
  const T_Qor_UInt16 frameSamples =
      amrNb ? kQorAmrNbFrameSamples : (amrWb ? kAmrWbFrame16k : pAdapter->frameSamples);
  const T_Qor_UInt16 payloadRoom =
      amrNb ? kQorAmrNbPayloadRoom : (amrWb ? kAmrWbMaxFrameBytes : pAdapter->payloadLimit);
  // Fewer samples than a frame are refused rather than padded. Samples beyond one frame are
  // ignored, so a caller with more must call once per frame.
  if (count < frameSamples)
    return QOR_FAIL(e_Qor_Module_CodecEngine, kFnEncode, e_Qor_Status_IllegalArgument);
  // The largest payload is demanded even when the frame turns out smaller, because the encoders
  // are not told the room.
  if (*puiLength < payloadRoom)
    return QOR_FAIL(e_Qor_Module_CodecEngine, kFnEncode, e_Qor_Status_InsufficientBuffer);
  // The mode index is loaded anew for each frame, so a change made by Qor_CodecSetAmrMode takes
  // effect from a following frame and never in the middle of one.
  if (amrNb) {
    *puiLength = Qor_AmrNbEncodePayload(&hState->amrNb, pSamples,
                                        hState->amrModeIndex.load(std::memory_order_relaxed),
                                        hState->amrDtx != 0, pPayload);
    return e_Qor_Status_Success;
  }
  if (amrWb) {
    const int written =
        AmrWbEncodePayload(&hState->amrWb, hState->amrModeIndex.load(std::memory_order_relaxed),
                           pSamples, pPayload, hState->amrDtx != 0);
    // A negative length is a failure and must not reach the cast to an unsigned count.
    if (written < 0)
      return QOR_FAIL(e_Qor_Module_CodecEngine, kFnEncode, e_Qor_Status_IllegalArgument);
    *puiLength = static_cast<T_Qor_UInt16>(written);
    return e_Qor_Status_Success;
  }
  // The adapter receives neither the sample count nor the room; the two checks above are what keep
  // it within both buffers.
  const T_Qor_Int32 written = pAdapter->encode(&hState->adapter, pSamples, pPayload);
  if (written < 0) return AdapterFailure(written, kFnEncode);
  *puiLength = static_cast<T_Qor_UInt16>(written);
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_CodecDecoderInitialize(T_Qor_CodecDecoderState* phState,
                                        const T_Qor_CodecConfig* pConfig) {
  return InitializeState(phState, pConfig, kFnDecoderInitialize);
}

void Qor_CodecDecoderFinalize(T_Qor_CodecDecoderState* phState) {
  FinalizeState(phState, kFnDecoderFinalize);
}

T_Qor_Status Qor_CodecEncoderInitialize(T_Qor_CodecEncoderState* phState,
                                        const T_Qor_CodecConfig* pConfig) {
  return InitializeState(phState, pConfig, kFnEncoderInitialize);
}

void Qor_CodecEncoderFinalize(T_Qor_CodecEncoderState* phState) {
  FinalizeState(phState, kFnEncoderFinalize);
}

T_Qor_Status Qor_CodecDecode(T_Qor_CodecDecoderState hState, T_Qor_UInt8* pPayload,
                             T_Qor_UInt16 length, T_Qor_Int16* pSamples, T_Qor_UInt16* puiSamples) {
  // Any null pointer, not just the state, is answered as an invalid handle.
  if (hState == nullptr || pPayload == nullptr || pSamples == nullptr || puiSamples == nullptr)
    return QOR_CATCH(e_Qor_Module_CodecEngine, kFnDecode, e_Qor_Status_InvalidHandle);
  const CodecRow* pCodec = FindCodec(hState->config.codecType);
  if (pCodec == nullptr)
    return QOR_FAIL(e_Qor_Module_CodecEngine, kFnDecode, e_Qor_Status_UnknownFailure);
  if (pCodec->path != kG711) return DecodeFrame(hState, pPayload, length, pSamples, puiSamples);
  // G.711 carries one sample in each byte, so the payload length is also the number of samples:
  // 160 bytes need room for 160 samples, 20 ms at 8000 Hz.
  if (length > *puiSamples)
    return QOR_FAIL(e_Qor_Module_CodecEngine, kFnDecode, e_Qor_Status_InsufficientBuffer);
  // The G.711 functions count in 32 bits while the caller's count has 16, hence the local. The
  // value fits, as length itself is a 16-bit number.
  T_Qor_UInt32 written = 0;
  pCodec->decode(pPayload, length, pSamples, &written);
  *puiSamples = static_cast<T_Qor_UInt16>(written);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_CodecEncode(T_Qor_CodecEncoderState hState, const T_Qor_Int16* pSamples,
                             T_Qor_UInt16 count, T_Qor_UInt8* pPayload, T_Qor_UInt16* puiLength) {
  if (hState == nullptr || pSamples == nullptr || pPayload == nullptr || puiLength == nullptr)
    return QOR_CATCH(e_Qor_Module_CodecEngine, kFnEncode, e_Qor_Status_InvalidHandle);
  const CodecRow* pCodec = FindCodec(hState->config.codecType);
  if (pCodec == nullptr)
    return QOR_FAIL(e_Qor_Module_CodecEngine, kFnEncode, e_Qor_Status_UnknownFailure);
  if (pCodec->path != kG711) return EncodeFrame(hState, pSamples, count, pPayload, puiLength);
  // One byte comes out per sample, so the count is compared directly with the room in bytes. There
  // is no frame size to meet here, unlike in EncodeFrame.
  if (count > *puiLength)
    return QOR_FAIL(e_Qor_Module_CodecEngine, kFnEncode, e_Qor_Status_InsufficientBuffer);
  T_Qor_UInt32 written = 0;
  pCodec->encode(pSamples, count, pPayload, &written);
  *puiLength = static_cast<T_Qor_UInt16>(written);
  return e_Qor_Status_Success;
}

// Takes the mode as a single bit, numbered as in amrModeSet, and stores its index. The record's
// own mode set is not consulted.
T_Qor_Status Qor_CodecSetAmrMode(T_Qor_CodecEncoderState hState, T_Qor_UInt16 modeBit) {
  if (hState == nullptr)
    return QOR_CATCH(e_Qor_Module_CodecEngine, kFnSetAmrMode, e_Qor_Status_InvalidHandle);
  if (!IsAmr(hState->config.codecType))
    return QOR_FAIL(e_Qor_Module_CodecEngine, kFnSetAmrMode, e_Qor_Status_IllegalArgument);
  for (T_Qor_UInt16 index = 0; index < kAmrModeCount; ++index) {
    // Mode n is bit n+1, so 2 gives index 0, 16 gives index 3 and 512 gives index 8. A value with
    // no bit, with bit 0 or with several bits, such as 6, matches nothing, and the stored mode
    // stays as it was.
    if (modeBit == (2u << index)) {
      hState->amrModeIndex.store(index, std::memory_order_relaxed);
      return e_Qor_Status_Success;
    }
  }
  return QOR_FAIL(e_Qor_Module_CodecEngine, kFnSetAmrMode, e_Qor_Status_IllegalArgument);
}

// The inverse of Qor_CodecSetAmrMode: index 3 comes back as 16. Before any mode is set, the
// zero-filled index gives 2.
T_Qor_Status Qor_CodecGetAmrMode(T_Qor_CodecEncoderState hState, T_Qor_UInt16* puiModeBit) {
  if (hState == nullptr || puiModeBit == nullptr)
    return QOR_CATCH(e_Qor_Module_CodecEngine, kFnGetAmrMode, e_Qor_Status_InvalidHandle);
  const T_Qor_UInt16 index = hState->amrModeIndex.load(std::memory_order_relaxed);
  if (!IsAmr(hState->config.codecType) || index >= kAmrModeCount)
    return QOR_FAIL(e_Qor_Module_CodecEngine, kFnGetAmrMode, e_Qor_Status_IllegalArgument);
  *puiModeBit = static_cast<T_Qor_UInt16>(2u << index);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_CodecSetAmrDtx(T_Qor_CodecEncoderState hState, T_Qor_Bool enabled) {
  if (hState == nullptr)
    return QOR_CATCH(e_Qor_Module_CodecEngine, kFnSetAmrDtx, e_Qor_Status_InvalidHandle);
  if (!IsAmr(hState->config.codecType))
    return QOR_FAIL(e_Qor_Module_CodecEngine, kFnSetAmrDtx, e_Qor_Status_IllegalArgument);
  // Stored as 0 or 1 whatever nonzero value was passed. EncodeFrame reads it with each AMR frame.
  hState->amrDtx = enabled != 0;
  return e_Qor_Status_Success;
}

// The pointer leads into the state itself, so it must not be used after the state is finalised. A
// null handle gives a null record.
const T_Qor_CodecConfig* Qor_CodecDecoderGetConfig(T_Qor_CodecDecoderState hState) {
  return hState == nullptr ? nullptr : &hState->config;
}

const T_Qor_CodecConfig* Qor_CodecEncoderGetConfig(T_Qor_CodecEncoderState hState) {
  return hState == nullptr ? nullptr : &hState->config;
}

// The count is a constant; the engine handle is only checked for null.
T_Qor_Status Qor_CodecEngineGetCodecCount(T_Qor_CodecEngine hEngine, T_Qor_UInt32* puiCount) {
  if (hEngine == nullptr || puiCount == nullptr)
    return QOR_CATCH(e_Qor_Module_CodecEngine, 0, e_Qor_Status_InvalidHandle);
  *puiCount = kQorDefaultCodecCount;
  return e_Qor_Status_Success;
}

// Writes all fifteen records without being told the size of pCodecs, so the caller must provide
// the room that Qor_CodecEngineGetCodecCount reports. The list includes type 13, for which
// initialisation answers with a failure.
T_Qor_Status Qor_CodecEngineGetDefaultCodecs(T_Qor_CodecEngine hEngine,
                                             T_Qor_CodecConfig* pCodecs) {
  if (hEngine == nullptr || pCodecs == nullptr)
    return QOR_CATCH(e_Qor_Module_CodecEngine, 0, e_Qor_Status_InvalidHandle);
  for (T_Qor_UInt32 i = 0; i < kQorDefaultCodecCount; ++i)
    pCodecs[i] = DefaultCodec(kDefaultCodecs[i]);
  return e_Qor_Status_Success;
}

// The flag is always 0. The engine is not looked at, and a null pucFlag is skipped and still
// answered with success.
T_Qor_Status Qor_CodecEngineGetFeature(T_Qor_CodecEngine, T_Qor_UInt8* pucFlag) {
  if (pucFlag != nullptr) *pucFlag = 0;
  return e_Qor_Status_Success;
}
