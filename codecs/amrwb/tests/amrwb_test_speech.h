// Spoken text at 16 kHz for the AMR-WB tests, made once per test program
// by espeak-ng and resampled by sox (without dither, which would make every
// run's speech a little different). Empty when the tools fail.
#pragma once

#include <cstdlib>
#include <string>

#include "temp_dir.h"
#include "testing/codec_test_signals.h"

namespace amrwb_test {

inline codec_test::Samples SpeakText() {
  TempDir dir;
  const std::string wav = dir.File("speech.wav"), raw = dir.File("speech.raw");
  const std::string command =
      "espeak-ng -v en -s 150 -w " + wav +
      " 'The quick brown fox jumps over the lazy dog. Wideband calls sound clearer, "
      "she said, counting one, two, three, four, five.' && sox -D " +
      wav + " -r 16000 -b 16 -c 1 -e signed-integer -t raw " + raw;
  if (std::system(command.c_str()) != 0) return {};
  return codec_test::ReadPcm(raw, 320);
}

inline const codec_test::Samples& Speech() {
  static const codec_test::Samples speech = SpeakText();
  return speech;
}

}  // namespace amrwb_test
