// Decoding of the binary trace file: one record at a time from a byte span,
// never reading past its end, and the record as one line of text.
#ifndef ILG_DECODER_H
#define ILG_DECODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct IlgRecord {
  uint8_t kind = 0;  // 1 error, 2 text, 4 message, 8 dump, 32 version
  uint8_t level = 0;
  uint16_t module = 0;
  uint16_t line = 0;
  uint16_t function = 0;
  uint64_t time = 0;  // milliseconds since 1970-01-01, local time
  uint32_t thread = 0;
  uint16_t status = 0;  // error records
  uint8_t subKind = 0;  // message records
  uint16_t message = 0;
  std::vector<int32_t> values;
  std::vector<std::string> texts;  // text and version records: one; messages: their texts
  std::vector<uint8_t> dump;
};

enum class IlgResult { Record, Truncated, UnknownKind };

// Decodes the record at the start of the span; *used is its length in bytes.
IlgResult IlgDecode(const uint8_t* data, size_t size, IlgRecord* record, size_t* used);

// The record as one line: control bytes in texts are escaped as \xNN.
std::string IlgFormat(const IlgRecord& record);

#endif
