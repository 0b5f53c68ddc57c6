// How well a stretch of heard sound matches a signal that was sent through
// a lossy codec and a network: windows of the heard sound, each aligned on
// the sent signal by cross-correlation (so that a playout gap or a lost
// packet between windows costs nothing), scored by the normalised
// correlation at the best alignment. Also the test signals (periodic
// sweeps, each stretch of which occurs once per period) and 16-bit mono
// WAV files to hand them to a peer and read back what it heard.
#ifndef AUDIO_CORRELATION_H
#define AUDIO_CORRELATION_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// A linear sweep from f0 to f1 Hz over `period` samples at 8 kHz, then
// again from f0; amplitude 8000 (about -12 dBFS). Two sweeps in opposite
// directions share a frequency only for an instant: a window of one barely
// correlates with any stretch of the other.
inline int16_t Sweep(size_t n, double f0, double f1, size_t period) {
  const double t = static_cast<double>(n % period) / 8000.0;
  const double seconds = static_cast<double>(period) / 8000.0;
  const double phase = 2.0 * M_PI * (f0 * t + (f1 - f0) * t * t / (2.0 * seconds));
  return static_cast<int16_t>(std::lround(8000.0 * std::sin(phase)));
}

// In-place radix-2 FFT; the size is a power of two. bInverse leaves the
// result unscaled.
inline void Fft(std::vector<std::complex<double>>* pData, bool bInverse) {
  std::vector<std::complex<double>>& a = *pData;
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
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

// A sent signal prepared for aligning windows of `window` samples on it:
// its spectrum and the energy of each stretch of window length.
class SentSignal {
 public:
  SentSignal(const std::vector<int16_t>& samples, size_t window)
      : m_window(window), m_size(samples.size()) {
    size_t n = 1;
    while (n < m_size + window) n <<= 1;
    m_spectrum.assign(n, 0.0);
    for (size_t i = 0; i < m_size; ++i) m_spectrum[i] = samples[i];
    Fft(&m_spectrum, false);
    m_energy.assign(m_size + 1, 0.0);
    for (size_t i = 0; i < m_size; ++i)
      m_energy[i + 1] = m_energy[i] + static_cast<double>(samples[i]) * samples[i];
  }
  size_t Window() const { return m_window; }

  // The normalised correlation of `heard` (one window, starting at `from`)
  // with the stretch of the sent signal it matches best.
  double Match(const std::vector<int16_t>& heard, size_t from) const {
    size_t lag = 0;
    return Align(heard, from, &lag);
  }
  // The same, and where in the sent signal that stretch begins.
  double Align(const std::vector<int16_t>& heard, size_t from, size_t* pLag) const {
    std::vector<std::complex<double>> product(m_spectrum.size(), 0.0);
    double heardEnergy = 0.0;
    for (size_t i = 0; i < m_window; ++i) {
      product[i] = heard[from + i];
      heardEnergy += static_cast<double>(heard[from + i]) * heard[from + i];
    }
    if (heardEnergy == 0.0) return 0.0;
    Fft(&product, false);
    for (size_t i = 0; i < product.size(); ++i) product[i] = m_spectrum[i] * std::conj(product[i]);
    Fft(&product, true);
    double best = 0.0;
    for (size_t lag = 0; lag + m_window <= m_size; ++lag) {
      const double sentEnergy = m_energy[lag + m_window] - m_energy[lag];
      if (sentEnergy <= 0.0) continue;
      const double sum = product[lag].real() / static_cast<double>(product.size());
      const double match = sum / std::sqrt(sentEnergy * heardEnergy);
      if (match > best) {
        best = match;
        *pLag = lag;
      }
    }
    return best;
  }

 private:
  size_t m_window;
  size_t m_size;
  std::vector<std::complex<double>> m_spectrum;
  std::vector<double> m_energy;
};

// The sound of `heard` between its first and last non-zero sample (what
// came before the first packet and after the last is not the call's).
inline std::vector<int16_t> Sounding(const std::vector<int16_t>& heard) {
  const auto first = std::find_if(heard.begin(), heard.end(), [](int16_t v) { return v != 0; });
  const auto last = std::find_if(heard.rbegin(), heard.rend(), [](int16_t v) { return v != 0; });
  if (first == heard.end()) return {};
  return std::vector<int16_t>(first, last.base());
}

// Where the windows of `window` samples lie in the middle 60 % of the heard
// sound: one after another, each moved past any silence (four zero samples
// in a row, which a sweep never holds) that would fall inside it. Playout
// fills a gap with silence; a window that held one would align only one
// side of it.
inline std::vector<size_t> WindowsBetweenGaps(const std::vector<int16_t>& heard, size_t window) {
  std::vector<size_t> starts;
  const size_t end = heard.size() * 4 / 5;
  for (size_t at = heard.size() / 5; at + window <= end;) {
    size_t zeros = 0, after = at;
    for (size_t i = at; i < at + window; ++i) {
      zeros = heard[i] == 0 ? zeros + 1 : 0;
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

// The median match of those windows; 0 with fewer than `least` of them.
// The median lets a window across a lost packet or a skip fail alone.
inline double MedianMatch(const SentSignal& sent, const std::vector<int16_t>& heard, size_t least) {
  std::vector<double> matches;
  for (size_t at : WindowsBetweenGaps(heard, sent.Window())) matches.push_back(sent.Match(heard, at));
  if (matches.size() < least || matches.empty()) return 0.0;
  std::nth_element(matches.begin(), matches.begin() + matches.size() / 2, matches.end());
  return matches[matches.size() / 2];
}

// A WAV file of 16-bit mono samples at the rate given.
inline bool WriteWav(const std::string& path, const std::vector<int16_t>& samples,
                     uint32_t rate = 8000) {
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  std::string header = "RIFF" + le32(36 + bytes) + "WAVEfmt " + le32(16);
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

// The samples of a 16-bit mono WAV file, read chunk by chunk within the
// file's bounds; empty when it is not one. A data chunk whose size was
// never filled in (the writer did not close it) runs to the end of the file.
inline std::vector<int16_t> ReadWav(const std::string& path) {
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
      bFormatOk = size >= 16 && body + 16 <= file.size() && le(body, 2) == 1 && le(body + 2, 2) == 1 &&
                  le(body + 14, 2) == 16;
    } else if (id == "data") {
      if (!bFormatOk) return {};
      const size_t available = file.size() - body;
      const size_t bytes = (size == 0 || size > available) ? available : size;
      std::vector<int16_t> samples(bytes / 2);
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(le(body + 2 * i, 2));
      return samples;
    }
    if (size > file.size() - body) return {};
    at = body + size + (size & 1);
  }
  return {};
}

#endif
