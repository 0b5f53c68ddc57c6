// G.722 frame operations: the quadrature mirror filters that split and join
// the two sub-bands, and the packing of 6-bit codes into the payload.
#include <cstring>
#include <new>

#include "g722_private.h"

namespace {

constexpr int kCodeBits = 6;
constexpr uint32_t kCodeMask = (1u << kCodeBits) - 1;

// The 24 symmetric QMF coefficients, each of these used twice.
constexpr int32_t kQmf[12] = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};

G722State* Create() {
  G722State* state = new (std::nothrow) G722State{};
  if (!state) return nullptr;
  state->packedCodes = 1;
  state->bitsPerCode = kCodeBits;
  state->band[0].scale = 32;
  state->band[1].scale = 8;
  return state;
}

// Pushes a pair of samples into the QMF delay line and returns the filter's
// even-tap and odd-tap sums.
void QmfPush(G722State* state, int32_t first, int32_t second, int32_t* even, int32_t* odd) {
  int32_t* h = state->qmfHistory;
  std::memmove(h, h + 2, 22 * sizeof(int32_t));
  h[22] = first;
  h[23] = second;
  int32_t a = 0;
  int32_t b = 0;
  for (int i = 0; i < 12; ++i) {
    a += h[2 * i] * kQmf[i];
    b += h[2 * i + 1] * kQmf[11 - i];
  }
  *even = a;
  *odd = b;
}

// The decoded sum keeps its low 16 bits: G.722 wraps here rather than clip.
int16_t Wrap16(int32_t x) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(x)));
}

int32_t EncodePair(G722State* state, int16_t x1, int16_t x2) {
  int32_t even;
  int32_t odd;
  QmfPush(state, x1, x2, &even, &odd);
  int32_t low = G722QuantiseLow(&state->band[0], (even + odd) >> 14);
  int32_t high = G722QuantiseHigh(&state->band[1], (odd - even) >> 14);
  G722AdaptLow(&state->band[0], low >> 2);
  G722AdaptHigh(&state->band[1], high);
  return ((high << 6) | low) >> 2;
}

void DecodeCode(G722State* state, uint32_t code, int16_t out[2]) {
  int32_t low = G722AdaptLow(&state->band[0], static_cast<int32_t>(code & 15));
  int32_t high = G722AdaptHigh(&state->band[1], static_cast<int32_t>((code >> 4) & 3));
  int32_t even;
  int32_t odd;
  QmfPush(state, low + high, low - high, &even, &odd);
  out[0] = Wrap16(odd >> 11);
  out[1] = Wrap16(even >> 11);
}

}  // namespace

G722State* G722EncoderCreate() { return Create(); }

G722State* G722DecoderCreate() { return Create(); }

void G722Destroy(G722State* state) { delete state; }

int G722Encode(G722State* state, uint8_t payload[G722_PAYLOAD_BYTES],
               const int16_t pcm[G722_FRAME_SAMPLES]) {
  int written = 0;
  for (int i = 0; i < G722_FRAME_SAMPLES; i += 2) {
    uint32_t code = static_cast<uint32_t>(EncodePair(state, pcm[i], pcm[i + 1]));
    state->txBitReservoir |= code << state->txBitCount;
    state->txBitCount += kCodeBits;
    if (state->txBitCount >= 8) {
      payload[written++] = static_cast<uint8_t>(state->txBitReservoir);
      state->txBitReservoir >>= 8;
      state->txBitCount -= 8;
    }
  }
  return written;
}

int G722Decode(G722State* state, int16_t pcm[G722_FRAME_SAMPLES], const uint8_t* payload,
               size_t payloadLen) {
  if (payloadLen != G722_PAYLOAD_BYTES) {
    // A short payload is concealed by silence, an over-long one refused; the
    // stream state stays as it was for the next payload.
    std::memset(pcm, 0, G722_FRAME_SAMPLES * sizeof(int16_t));
    return payloadLen > G722_PAYLOAD_BYTES ? G722_DECODE_REFUSED : G722_FRAME_SAMPLES;
  }
  // The output runs one code behind the payload: a code left in the
  // reservoir when the last byte has been taken in opens the next call.
  int samples = 0;
  size_t taken = 0;
  do {
    if (state->rxBitCount < kCodeBits) {
      state->rxBitReservoir |= static_cast<uint32_t>(payload[taken++]) << state->rxBitCount;
      state->rxBitCount += 8;
    }
    uint32_t code = state->rxBitReservoir & kCodeMask;
    state->rxBitReservoir >>= kCodeBits;
    state->rxBitCount -= kCodeBits;
    DecodeCode(state, code, pcm + samples);
    samples += 2;
  } while (taken < G722_PAYLOAD_BYTES);
  return samples;
}
