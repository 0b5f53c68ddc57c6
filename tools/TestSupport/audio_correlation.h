// How well a stretch of heard sound matches a signal that was sent through
// a lossy codec and a network: windows of the heard sound, each aligned on
// the sent signal by cross-correlation (so that a playout gap or a lost
// packet between windows costs nothing), scored by the normalised
// correlation at the best alignment. Also the test signals (periodic
// sweeps, each stretch of which occurs once per period) and 16-bit mono
// WAV files to hand them to a peer and read back what it heard.
//
// The arithmetic lives in the test support library, which compiles at the
// build's own level: a window's alignment takes two transforms of 64 Ki
// points, which unoptimised sanitized test code ran five times slower.
#ifndef AUDIO_CORRELATION_H
#define AUDIO_CORRELATION_H

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A linear sweep from f0 to f1 Hz over `period` samples at 8 kHz, then
// again from f0; amplitude 8000 (about -12 dBFS). Two sweeps in opposite
// directions share a frequency only for an instant: a window of one barely
// correlates with any stretch of the other.
int16_t Sweep(size_t n, double f0, double f1, size_t period);

// A sent signal prepared for aligning windows of `window` samples on it:
// its spectrum and the energy of each stretch of window length.
class SentSignal {
 public:
  SentSignal(const std::vector<int16_t>& samples, size_t window);
  size_t Window() const { return m_window; }
  // The samples of one window of `heard` (from `from` on) equal to the sent
  // signal's from `lag` on.
  size_t Equal(const std::vector<int16_t>& heard, size_t from, size_t lag) const;

  // The normalised correlation of `heard` (one window, starting at `from`)
  // with the stretch of the sent signal it matches best, and where in the
  // sent signal that stretch begins.
  double Align(const std::vector<int16_t>& heard, size_t from, size_t* pLag) const;
  // One window's best matches with two sent signals of one window length
  // and size (0 for both when they differ), for the cost of one.
  static std::pair<double, double> MatchBoth(const SentSignal& a, const SentSignal& b,
                                             const std::vector<int16_t>& heard, size_t from);

 private:
  double Transform(const std::vector<int16_t>& heard, size_t from) const;
  double Best(const std::vector<std::complex<double>>& sums, bool bImaginary, double heardEnergy,
              size_t* pLag) const;

  size_t m_window;
  std::vector<int16_t> m_samples;
  std::vector<std::complex<double>> m_spectrum;
  std::vector<double> m_energy;
  // A window's transform, kept between windows (a fresh one each time cost
  // as much as the transform): one signal serves one thread at a time.
  mutable std::vector<std::complex<double>> m_work;
};

// The sound of `heard` between its first and last non-zero sample (what
// came before the first packet and after the last is not the call's).
std::vector<int16_t> Sounding(const std::vector<int16_t>& heard);

// Where the windows of `window` samples lie in the middle 60 % of the heard
// sound: one after another, each moved past any silence (four zero samples
// in a row, which a sweep never holds) that would fall inside it. Playout
// fills a gap with silence; a window that held one would align only one
// side of it.
std::vector<size_t> WindowsBetweenGaps(const std::vector<int16_t>& heard, size_t window);
// The same over the heard sound from `from` to `end`.
std::vector<size_t> WindowsBetweenGaps(const std::vector<int16_t>& heard, size_t window,
                                       size_t from, size_t end);

// One window of heard sound aligned on a sent signal: its normalised
// correlation at the best alignment, and the samples there equal to the
// sent signal's.
struct WindowMatch {
  double correlation;
  size_t equal;
};
// Every window of the sent signal's window length between gaps over all of
// the heard sound, aligned on the sent signal one by one: what a call
// played, with its gaps, skips and concealed frames, each costing only the
// windows it falls in.
std::vector<WindowMatch> MatchWindows(const SentSignal& sent, const std::vector<int16_t>& heard);

// The median match of those windows with each of two sent signals of one
// window length and size; 0 for both with fewer than `least` windows. The
// median lets a window across a lost packet or a skip fail alone.
std::pair<double, double> MedianMatches(const SentSignal& a, const SentSignal& b,
                                        const std::vector<int16_t>& heard, size_t least);

// A WAV file of 16-bit mono samples at the rate given.
bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate = 8000);

// The samples of a 16-bit mono WAV file, read chunk by chunk within the
// file's bounds; empty when it is not one. A data chunk whose size was
// never filled in (the writer did not close it) runs to the end of the file.
std::vector<int16_t> ReadWav(const std::string& path);

#endif
