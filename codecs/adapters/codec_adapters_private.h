// Shared between the adapter files: the Speex adapters of the three bands
// and the SILK adapters of the two.
#pragma once

#include "codec_adapters.h"

extern const CodecAdapter kSpeexNarrowbandAdapter;
extern const CodecAdapter kSpeexWidebandAdapter;
extern const CodecAdapter kSpeexUltraWidebandAdapter;
extern const CodecAdapter kSilkNarrowbandAdapter;
extern const CodecAdapter kSilkWidebandAdapter;
