/*
 * Finds where short windows of a recording occur in a known sent signal and how closely they
 * match. SentSignal transforms the sent samples once; each window is then transformed, multiplied
 * with that spectrum and transformed back, which gives its correlation with every lag at once. Gap
 * detection picks the windows, so that stretches of zeros do not spoil the scores, and the scores
 * are returned singly or as medians. Const methods still overwrite the shared workspace m_work, so
 * one object cannot serve two threads at a time. Sweep makes a test tone, and the WAV functions
 * store and load mono 16-bit samples.
 */
#include "audio_correlation.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace {

// In-place radix-2 FFT; the size is a power of two. bInverse leaves the
// result unscaled.
void Fft(std::vector<std::complex<double>>* pData, bool bInverse) {
  std::vector<std::complex<double>>& a = *pData;
  const size_t n = a.size();
  // Puts the elements in bit-reversed order; j counts along with i, but carries from the top bit
  // down. With n = 8, i = 1 gives j = 4 and i = 3 gives j = 6. The test i < j swaps each pair
  // once; without it a second swap would undo the first.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Each pass joins neighbouring transforms of length / 2 into one of length, so the passes must
  // run from short to long.
  for (size_t length = 2; length <= n; length <<= 1) {
    const double angle = 2.0 * M_PI / static_cast<double>(length) * (bInverse ? 1.0 : -1.0);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (size_t start = 0; start < n; start += length) {
      std::complex<double> w(1.0, 0.0);
      for (size_t k = 0; k < length / 2; ++k) {
        const std::complex<double> u = a[start + k];
        const std::complex<double> v = a[start + k + length / 2] * w;
        a[start + k] = u + v;
        a[start + k + length / 2] = u - v;
        w *= step;
      }
    }
  }
}

}  // namespace

// A tone at 8000 samples per second whose frequency moves evenly from f0 to f1 and starts over
// every period samples; period must not be 0. The phase is the integral of the frequency, hence
// the halved square term. With f0 = 300, f1 = 3300 and period = 8000, sample 4000 lies at t = 0.5,
// where the tone has reached 1800 Hz.
int16_t Sweep(size_t n, double f0, double f1, size_t period) {
  const double t = static_cast<double>(n % period) / 8000.0;
  const double seconds = static_cast<double>(period) / 8000.0;
  const double phase = 2.0 * M_PI * (f0 * t + (f1 - f0) * t * t / (2.0 * seconds));
  return static_cast<int16_t>(std::lround(8000.0 * std::sin(phase)));
}

SentSignal::SentSignal(const std::vector<int16_t>& samples, size_t window)
    : m_window(window), m_samples(samples) {
  // The power of two leaves room for samples plus window, so a window laid at any lag does not
  // wrap round to the start: 20000 samples and a window of 1600 give 32768.
  size_t n = 1;
  while (n < samples.size() + window) n <<= 1;
  m_spectrum.assign(n, 0.0);
  for (size_t i = 0; i < samples.size(); ++i) m_spectrum[i] = samples[i];
  Fft(&m_spectrum, false);
  // Running sums of squares, so the energy of any stretch is one subtraction. Samples 3, 4, 0 give
  // 0, 9, 25, 25, and the two samples from lag 1 have 25 - 9 = 16.
  m_energy.assign(samples.size() + 1, 0.0);
  for (size_t i = 0; i < samples.size(); ++i)
    m_energy[i + 1] = m_energy[i] + static_cast<double>(samples[i]) * samples[i];
}

size_t SentSignal::Equal(const std::vector<int16_t>& heard, size_t from, size_t lag) const {
  size_t equal = 0;
  for (size_t i = 0; i < m_window && from + i < heard.size() && lag + i < m_samples.size(); ++i)
    equal += heard[from + i] == m_samples[lag + i] ? 1 : 0;
  return equal;
}

// The window of `heard` from `from` on, transformed into the workspace;
// its energy.
double SentSignal::Transform(const std::vector<int16_t>& heard, size_t from) const {
  // Clearing the whole workspace also zero-pads the window to the size of the sent spectrum. The
  // caller must keep from + m_window within heard, as the loop below does not check it.
  m_work.assign(m_spectrum.size(), 0.0);
  double energy = 0.0;
  for (size_t i = 0; i < m_window; ++i) {
    m_work[i] = heard[from + i];
    energy += static_cast<double>(heard[from + i]) * heard[from + i];
  }
  Fft(&m_work, false);
  return energy;
}

// The best normalised correlation among the unscaled correlations of one
// window with each lag of the sent signal (the real or the imaginary part
// of `sums`), and that lag.
double SentSignal::Best(const std::vector<std::complex<double>>& sums, bool bImaginary,
                        double heardEnergy, size_t* pLag) const {
  double best = 0.0;
  // Only lags where the full window fits are tried; a sent signal shorter than the window gives 0.
  for (size_t lag = 0; lag + m_window <= m_samples.size(); ++lag) {
    const double sentEnergy = m_energy[lag + m_window] - m_energy[lag];
    // A silent stretch of the sent signal would mean a division by zero below.
    if (sentEnergy <= 0.0) continue;
    const double sum = (bImaginary ? sums[lag].imag() : sums[lag].real()) /
                       static_cast<double>(m_spectrum.size());
    // Dividing by both energies removes loudness: sent 3, 4 against heard 6, 8 gives 50 / sqrt(25
    // * 100) = 1.
    const double match = sum / std::sqrt(sentEnergy * heardEnergy);
    // Starting from 0 ignores negative correlations, and equal scores keep the earliest lag. If
    // nothing beats 0, *pLag is left as the caller set it.
    if (match > best) {
      best = match;
      *pLag = lag;
    }
  }
  return best;
}

double SentSignal::Align(const std::vector<int16_t>& heard, size_t from, size_t* pLag) const {
  const double heardEnergy = Transform(heard, from);
  if (heardEnergy == 0.0) return 0.0;
  // The conjugate makes the product a correlation instead of a convolution. The window's spectrum
  // is overwritten, so its energy had to be taken before.
  for (size_t i = 0; i < m_work.size(); ++i) m_work[i] = m_spectrum[i] * std::conj(m_work[i]);
  Fft(&m_work, true);
  return Best(m_work, false, heardEnergy, pLag);
}

// Both signals and the window are real, so each one's correlation is real:
// one inverse transform of a's product plus i times b's gives a's in its
// real part and b's in its imaginary part.
std::pair<double, double> SentSignal::MatchBoth(const SentSignal& a, const SentSignal& b,
                                                const std::vector<int16_t>& heard, size_t from) {
  // Equal sizes give both signals spectra of the same length, which the shared product relies on.
  if (a.m_window != b.m_window || a.m_samples.size() != b.m_samples.size()) return {0.0, 0.0};
  const double heardEnergy = a.Transform(heard, from);
  if (heardEnergy == 0.0) return {0.0, 0.0};
  std::vector<std::complex<double>>& product = a.m_work;
  const std::complex<double> i1(0.0, 1.0);
  for (size_t i = 0; i < product.size(); ++i)
    product[i] = (a.m_spectrum[i] + i1 * b.m_spectrum[i]) * std::conj(product[i]);
  Fft(&product, true);
  size_t lag = 0;
  // Each object scores its own part with its own energies; the lags are not reported.
  return {a.Best(product, false, heardEnergy, &lag), b.Best(product, true, heardEnergy, &lag)};
}

std::vector<int16_t> Sounding(const std::vector<int16_t>& heard) {
  const auto first = std::find_if(heard.begin(), heard.end(), [](int16_t v) { return v != 0; });
  const auto last = std::find_if(heard.rbegin(), heard.rend(), [](int16_t v) { return v != 0; });
  if (first == heard.end()) return {};
  // base() of the reverse iterator points just past the last non-zero sample, so 0, 5, 0, 7, 0
  // becomes 5, 0, 7.
  return std::vector<int16_t>(first, last.base());
}

std::vector<size_t> WindowsBetweenGaps(const std::vector<int16_t>& heard, size_t window) {
  // Keeps to the middle three fifths, leaving out the start and end of the recording: 8000 samples
  // are searched from 1600 to 6400.
  return WindowsBetweenGaps(heard, window, heard.size() / 5, heard.size() * 4 / 5);
}

std::vector<size_t> WindowsBetweenGaps(const std::vector<int16_t>& heard, size_t window,
                                       size_t from, size_t end) {
  std::vector<size_t> starts;
  for (size_t at = from; at + window <= end;) {
    size_t zeros = 0, after = at;
    for (size_t i = at; i < at + window; ++i) {
      zeros = heard[i] == 0 ? zeros + 1 : 0;
      // Four zeros in a row count as a gap; shorter runs occur in ordinary sound. The last gap in
      // the window decides: with a window of 160 at 0 and zeros at 50 to 59, the next try starts
      // at 60.
      if (zeros >= 4) after = i + 1;
    }
    if (after == at) {
      starts.push_back(at);
      at += window;
    } else {
      at = after;
    }
  }
  return starts;
}

std::vector<WindowMatch> MatchWindows(const SentSignal& sent, const std::vector<int16_t>& heard) {
  std::vector<WindowMatch> matches;
  for (size_t at : WindowsBetweenGaps(heard, sent.Window(), 0, heard.size())) {
    // Align may leave the lag untouched, and Equal then compares from the start of the sent
    // signal.
    size_t lag = 0;
    const double correlation = sent.Align(heard, at, &lag);
    matches.push_back({correlation, sent.Equal(heard, at, lag)});
  }
  return matches;
}

namespace {

// The median of the matches; 0 with fewer than `least` of them.
double Median(std::vector<double> matches, size_t least) {
  if (matches.size() < least || matches.empty()) return 0.0;
  // Only the middle element needs its sorted place. An even count takes the upper of the two
  // middle values: 0.2, 0.5, 0.7, 0.9 gives 0.7.
  std::nth_element(matches.begin(), matches.begin() + matches.size() / 2, matches.end());
  return matches[matches.size() / 2];
}

}  // namespace

std::pair<double, double> MedianMatches(const SentSignal& a, const SentSignal& b,
                                        const std::vector<int16_t>& heard, size_t least) {
  std::vector<double> matchesA, matchesB;
  for (size_t at : WindowsBetweenGaps(heard, a.Window())) {
    const std::pair<double, double> both = SentSignal::MatchBoth(a, b, heard, at);
    matchesA.push_back(both.first);
    matchesB.push_back(both.second);
  }
  return {Median(matchesA, least), Median(matchesB, least)};
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate) {
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  // The 36 counts the header bytes after the size field: 4 for WAVE, 24 for the format chunk and 8
  // for the data chunk's head.
  std::string header = "RIFF" + le32(36 + bytes) + "WAVEfmt " + le32(16);
  // The explicit length of 4 keeps the zero bytes, which would otherwise end the string early.
  header += std::string("\x01\x00\x01\x00", 4) + le32(rate) + le32(2 * rate) + std::string("\x02\x00\x10\x00", 4);
  header += "data" + le32(bytes);
  std::ofstream out(path, std::ios::binary);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  for (int16_t s : samples) {
    const char pair[2] = {static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF)};
    out.write(pair, 2);
  }
  return static_cast<bool>(out);
}

std::vector<int16_t> ReadWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto le = [&](size_t at, size_t bytes) {
    uint32_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(file[at + i])) << (8 * i);
    return v;
  };
  if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) return {};
  bool bFormatOk = false;
  for (size_t at = 12; at + 8 <= file.size();) {
    const std::string id = file.substr(at, 4);
    const size_t size = le(at + 4, 4);
    const size_t body = at + 8;
    if (id == "fmt ") {
      // The length tests come first because le reads without a bounds check.
      bFormatOk = size >= 16 && body + 16 <= file.size() && le(body, 2) == 1 && le(body + 2, 2) == 1 &&
                  le(body + 14, 2) == 16;
    } else if (id == "data") {
      if (!bFormatOk) return {};
      const size_t available = file.size() - body;
      // A data size of 0 or one beyond the file means all that is left: with 1044 bytes and body
      // at 44, 1000 bytes or 500 samples.
      const size_t bytes = (size == 0 || size > available) ? available : size;
      std::vector<int16_t> samples(bytes / 2);
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(le(body + 2 * i, 2));
      return samples;
    }
    if (size > file.size() - body) return {};
    // Chunks start at even offsets, so an odd size is followed by one padding byte.
    at = body + size + (size & 1);
  }
  return {};
}

