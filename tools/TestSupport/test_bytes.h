// Bytes in tests: records and files as byte vectors, and the little-endian
// fields of a record.
#ifndef TEST_BYTES_H
#define TEST_BYTES_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using Record = std::vector<uint8_t>;

inline uint16_t Le16(const Record& r, size_t at) {
  return static_cast<uint16_t>(r[at] | r[at + 1] << 8);
}
inline uint32_t Le32(const Record& r, size_t at) {
  return Le16(r, at) | static_cast<uint32_t>(Le16(r, at + 2)) << 16;
}

inline Record ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Record(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

#endif
