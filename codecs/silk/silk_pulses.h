// SILK excitation pulses: a rate level per frame, a pulse count per block of
// 16 samples, a shell code splitting each count down to single samples, LSB
// layers for large pulses and one sign per non-zero pulse.
#pragma once

#include <cstdint>

#include "silk_range_coder.h"

constexpr int kSilkShellBlock = 16;
// Most LSB layers a decoded block may carry; more is a damaged frame.
constexpr int kSilkMaxLsbLayers = 10;

void SilkEncodePulses(SilkRangeCoderState* rc, int signalType, int quantOffsetType,
                      const int8_t* pulses, int frameLength);
// Decodes frameLength pulses; returns the frame's rate level.
int SilkDecodePulses(SilkRangeCoderState* rc, int signalType, int quantOffsetType, int32_t* pulses,
                     int frameLength);
