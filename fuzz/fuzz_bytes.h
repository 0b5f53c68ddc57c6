// The fuzz input read as a sequence of choices: bytes, 32-bit words, and
// texts of a length the input gives; past the end, zeros and empty texts.
#ifndef FUZZ_BYTES_H
#define FUZZ_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzBytes {
 public:
  FuzzBytes(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
  bool More() const { return m_i < m_n; }
  uint8_t Byte() { return m_i < m_n ? m_p[m_i++] : 0; }
  int32_t Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; i++) w = (w << 8) | Byte();
    return static_cast<int32_t>(w);
  }
  std::string Text() {
    const size_t want = Byte();
    std::string text;
    while (text.size() < want && m_i < m_n) text.push_back(static_cast<char>(m_p[m_i++]));
    return text;
  }

 private:
  const uint8_t* m_p;
  size_t m_n;
  size_t m_i = 0;
};

#endif
