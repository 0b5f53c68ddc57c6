// Codec adapters: the one frame interface through which the codec dispatch
// reaches G.722, GSM 06.10, iLBC, Speex and SILK. Each adapter turns
// one frame of 16-bit mono PCM into one payload or one payload into one frame. A slot holds one
// stream's codec instance of one direction, so two streams of a codec never
// share a history and freeing one leaves the others working.
#pragma once

#include <cstddef>
#include <cstdint>

// One direction of one codec for one stream; zero-filled means empty.
struct CodecAdapterSlot {
  void* state;  // the codec's own state
  void* bits;   // Speex only: the library's bit-stream object
};

// Negative results of encode and decode.
enum : int {
  CODEC_ADAPTER_EMPTY = -1,    // the slot holds no instance: nothing written
  CODEC_ADAPTER_REFUSED = -2,  // decode: payload too long or not of this codec, silence written;
                               // encode: the codec refused the frame, no payload
  CODEC_ADAPTER_NO_ROOM = -3,  // the payload's frames exceed the room: one frame of silence written
};

// The six operations of one codec, found by its codec type byte.
struct CodecAdapter {
  const char* prefix;     // the codec's name in the trace, e.g. "GSM"
  uint16_t frameSamples;  // samples of one frame, in and out
  uint16_t payloadLimit;  // most bytes one frame encodes to; a decoder refuses more
  void (*encoderInitialize)(CodecAdapterSlot* slot);  // creates when empty, else keeps the instance
  void (*decoderInitialize)(CodecAdapterSlot* slot);  // an allocation failure leaves the slot empty
  void (*encoderFinalize)(CodecAdapterSlot* slot);    // frees and empties; empty is nothing to do
  void (*decoderFinalize)(CodecAdapterSlot* slot);
  // Encodes frameSamples samples into payload (room for payloadLimit); bytes written.
  int (*encode)(CodecAdapterSlot* slot, const int16_t* samples, uint8_t* payload);
  // Decodes a payload of its real length into samples (room for frameSamples);
  // samples written. A short or empty payload is concealed by the codec.
  int (*decode)(CodecAdapterSlot* slot, const uint8_t* payload, size_t length, int16_t* samples);
};

// The adapter of a codec type (7 to 12, 14, 15); null for a type without one.
const CodecAdapter* CodecAdapterFind(uint8_t codecType);

// SILK (types 14, 15): a payload carries one to five 20 ms frames. Decodes
// all of them into samples (room for `room`); samples written, or
// CODEC_ADAPTER_NO_ROOM when they do not fit.
int CodecAdapterDecodeSilkPacket(CodecAdapterSlot* slot, const uint8_t* payload, size_t length,
                                 int16_t* samples, size_t room);
