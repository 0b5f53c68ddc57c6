// The SN9C10x compressed stream: a BGGR mosaic coded as differences to
// the same-colour neighbours two columns left and two rows up.
#include <array>

#include "video_internal.h"

namespace {

struct Code {
  bool absolute;
  int value;
  int length;
};

// Prefixes tested in order; the first that matches the next eight bits wins.
struct CodeRow {
  unsigned prefix;
  int prefixBits;
  int value;
  int length;
  bool absolute;
};
const CodeRow kCodeRows[] = {
    {0x0, 1, 0, 1, false},    {0x4, 3, 4, 3, false},     {0x5, 3, -4, 3, false},
    {0xD, 4, 11, 4, false},   {0xF, 4, -11, 4, false},   {0x19, 5, 20, 5, false},
    {0x30, 6, -20, 6, false}, {0x31, 6, 0, 8, false},    {0xE, 4, 0, 8, true},
};

std::array<Code, 256> BuildCodeTable() {
  std::array<Code, 256> table{};
  for (unsigned bits = 0; bits < 256; ++bits) {
    for (const CodeRow& row : kCodeRows) {
      if ((bits >> (8 - row.prefixBits)) != row.prefix) continue;
      table[bits] = {row.absolute, row.absolute ? static_cast<int>(bits & 0xF) * 16 : row.value,
                     row.length};
      break;
    }
  }
  return table;
}

// Reads eight bits at any bit position; bytes past the stream read as zero.
class BitReader {
 public:
  BitReader(const uint8_t* pBytes, size_t length) : m_pBytes(pBytes), m_length(length) {}
  unsigned Peek8() const {
    const size_t index = m_position / 8;
    const unsigned shift = m_position % 8;
    const unsigned word = (ByteAt(index) << 8) | ByteAt(index + 1);
    return (word >> (8 - shift)) & 0xFF;
  }
  void Skip(int bits) { m_position += static_cast<size_t>(bits); }

 private:
  unsigned ByteAt(size_t index) const { return index < m_length ? m_pBytes[index] : 0; }
  const uint8_t* m_pBytes;
  size_t m_length;
  size_t m_position = 0;
};

int Prediction(const uint8_t* pMosaic, int width, int row, int column) {
  const size_t here = static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column);
  const int left = column > 1 ? pMosaic[here - 2] : -1;
  const int up = row > 1 ? pMosaic[here - 2 * static_cast<size_t>(width)] : -1;
  if (left >= 0 && up >= 0) return (left + up) >> 1;
  return left >= 0 ? left : up;
}

}  // namespace

int VideoDecodeSn9c(int width, int height, const uint8_t* pStream, size_t length,
                    uint8_t* pMosaic) {
  if (!SideFits(width) || !SideFits(height) || pMosaic == nullptr) return -1;
  static const std::array<Code, 256> kTable = BuildCodeTable();
  BitReader bits(pStream, pStream != nullptr ? length : 0);
  for (int row = 0; row < height; ++row) {
    int column = 0;
    // The first two rows open with two raw bytes: nothing above to predict from.
    for (; row <= 1 && column < 2 && column < width; ++column) {
      pMosaic[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column)] =
          static_cast<uint8_t>(bits.Peek8());
      bits.Skip(8);
    }
    for (; column < width; ++column) {
      const Code& code = kTable[bits.Peek8()];
      const int value = code.absolute ? code.value : Prediction(pMosaic, width, row, column) + code.value;
      pMosaic[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column)] =
          Clamp255(value);
      bits.Skip(code.length);
    }
  }
  return 0;
}
