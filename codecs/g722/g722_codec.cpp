// G.722 frame operations: the quadrature mirror filters that split and join
// the two sub-bands, and the packing of 6-bit codes into the payload.
#include <array>
#include <new>

#include "g722_private.h"

namespace {

constexpr int kCodeBits = 6;
constexpr uint32_t kCodeMask = (1u << kCodeBits) - 1;
constexpr int kPairs = G722_FRAME_SAMPLES / 2;
constexpr int kQmfTaps = 24;

// The 24 symmetric QMF coefficients, each of these used twice.
constexpr int32_t kQmf[12] = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};

// The filter's weights over its whole delay line: the even places take
// h[0..11], the odd places h[11..0], each table zero at the other places,
// so that both sums run over the same 24 contiguous samples.
struct QmfWeights {
  std::array<int16_t, kQmfTaps> even{};
  std::array<int16_t, kQmfTaps> odd{};
};
constexpr QmfWeights MakeQmfWeights() {
  QmfWeights w;
  for (int i = 0; i < 12; ++i) {
    w.even[2 * i] = static_cast<int16_t>(kQmf[i]);
    w.odd[2 * i + 1] = static_cast<int16_t>(kQmf[11 - i]);
  }
  return w;
}
constexpr QmfWeights kQmfWeights = MakeQmfWeights();

// The QMF delay line of a whole frame: the state's 24 samples, then the
// frame's pairs. The delay line after pair j is line[2j + 2 .. 2j + 25], so
// nothing moves while the frame is filtered. Every sample it holds fits 16
// bits: input samples, or sums and differences of two sub-band samples of
// -16384..16383.
struct QmfLine {
  int16_t samples[kQmfTaps + G722_FRAME_SAMPLES];

  explicit QmfLine(const int32_t history[kQmfTaps]) {
    for (int i = 0; i < kQmfTaps; ++i) samples[i] = static_cast<int16_t>(history[i]);
  }
  int16_t* Pair(int j) { return &samples[kQmfTaps + 2 * j]; }
  // The even-tap and odd-tap sums of the delay line after pair j.
  void Sums(int j, int32_t* even, int32_t* odd) const {
    const int16_t* window = &samples[2 * j + 2];
    int32_t a = 0;
    int32_t b = 0;
    for (int k = 0; k < kQmfTaps; ++k) {
      a += window[k] * kQmfWeights.even[k];
      b += window[k] * kQmfWeights.odd[k];
    }
    *even = a;
    *odd = b;
  }
  // The delay line after `pairs` pairs, back into the state.
  void Keep(int pairs, int32_t history[kQmfTaps]) const {
    for (int i = 0; i < kQmfTaps; ++i) history[i] = samples[2 * pairs + i];
  }
};

G722State* Create() {
  G722State* state = new (std::nothrow) G722State{};
  if (!state) return nullptr;
  state->packedCodes = 1;
  state->bitsPerCode = kCodeBits;
  state->band[0].scale = 32;
  state->band[1].scale = 8;
  return state;
}

// The decoded sum keeps its low 16 bits: G.722 wraps here rather than clip.
int16_t Wrap16(int32_t x) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(x)));
}

}  // namespace

G722State* G722EncoderCreate() { return Create(); }

G722State* G722DecoderCreate() { return Create(); }

void G722Destroy(G722State* state) { delete state; }

int G722Encode(G722State* state, uint8_t payload[G722_PAYLOAD_BYTES],
               const int16_t pcm[G722_FRAME_SAMPLES]) {
  // The transmit QMF splits every pair into a lower and an upper sub-band
  // sample; it depends on the input alone, so the whole frame is split first.
  QmfLine line(state->qmfHistory);
  for (int i = 0; i < G722_FRAME_SAMPLES; ++i) line.samples[kQmfTaps + i] = pcm[i];
  int32_t low[kPairs];
  int32_t high[kPairs];
  for (int j = 0; j < kPairs; ++j) {
    int32_t even;
    int32_t odd;
    line.Sums(j, &even, &odd);
    low[j] = (even + odd) >> 14;
    high[j] = (odd - even) >> 14;
  }
  line.Keep(kPairs, state->qmfHistory);
  uint8_t codes[kPairs];
  G722EncodeSubbands(state, low, high, kPairs, codes);
  // Packed least significant bit first; the reservoir is held in locals, as
  // the payload's bytes might otherwise be the state's.
  uint32_t reservoir = state->txBitReservoir;
  int32_t bits = state->txBitCount;
  int written = 0;
  for (int j = 0; j < kPairs; ++j) {
    reservoir |= static_cast<uint32_t>(codes[j]) << bits;
    bits += kCodeBits;
    if (bits >= 8) {
      payload[written++] = static_cast<uint8_t>(reservoir);
      reservoir >>= 8;
      bits -= 8;
    }
  }
  state->txBitReservoir = reservoir;
  state->txBitCount = bits;
  return written;
}

int G722Decode(G722State* state, int16_t pcm[G722_FRAME_SAMPLES], const uint8_t* payload,
               size_t payloadLen) {
  if (payloadLen != G722_PAYLOAD_BYTES) {
    // A short payload is concealed by silence, an over-long one refused; the
    // stream state stays as it was for the next payload.
    for (int i = 0; i < G722_FRAME_SAMPLES; ++i) pcm[i] = 0;
    return payloadLen > G722_PAYLOAD_BYTES ? G722_DECODE_REFUSED : G722_FRAME_SAMPLES;
  }
  // The output runs one code behind the payload: a code left in the
  // reservoir when the last byte has been taken in opens the next call.
  uint8_t codes[kPairs];
  uint32_t reservoir = state->rxBitReservoir;
  int32_t bits = state->rxBitCount;
  int count = 0;
  size_t taken = 0;
  do {
    if (bits < kCodeBits) {
      reservoir |= static_cast<uint32_t>(payload[taken++]) << bits;
      bits += 8;
    }
    codes[count++] = static_cast<uint8_t>(reservoir & kCodeMask);
    reservoir >>= kCodeBits;
    bits -= kCodeBits;
  } while (taken < G722_PAYLOAD_BYTES);
  state->rxBitReservoir = reservoir;
  state->rxBitCount = bits;
  int32_t low[kPairs];
  int32_t high[kPairs];
  G722DecodeSubbands(state, codes, count, low, high);
  // The receive QMF joins the reconstructed sub-bands, pair by pair.
  QmfLine line(state->qmfHistory);
  for (int j = 0; j < count; ++j) {
    int16_t* pair = line.Pair(j);
    pair[0] = static_cast<int16_t>(low[j] + high[j]);
    pair[1] = static_cast<int16_t>(low[j] - high[j]);
  }
  for (int j = 0; j < count; ++j) {
    int32_t even;
    int32_t odd;
    line.Sums(j, &even, &odd);
    pcm[2 * j] = Wrap16(odd >> 11);
    pcm[2 * j + 1] = Wrap16(even >> 11);
  }
  line.Keep(count, state->qmfHistory);
  return 2 * count;
}
