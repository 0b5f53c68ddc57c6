// Shared between the adapter files: the Speex adapters of the three bands.
#pragma once

#include "codec_adapters.h"

extern const CodecAdapter kSpeexNarrowbandAdapter;
extern const CodecAdapter kSpeexWidebandAdapter;
extern const CodecAdapter kSpeexUltraWidebandAdapter;
