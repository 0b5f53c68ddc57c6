// Shared between the adapter files: the adapters defined in their own files.
#pragma once

#include "codec_adapters.h"

extern const CodecAdapter kSpeexNarrowbandAdapter;
extern const CodecAdapter kSpeexWidebandAdapter;
extern const CodecAdapter kSpeexUltraWidebandAdapter;
extern const CodecAdapter kIlbcAdapter;
extern const CodecAdapter kSilkNarrowbandAdapter;
extern const CodecAdapter kSilkWidebandAdapter;
