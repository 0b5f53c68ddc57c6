// Arbitrary bytes as a trace file: the decoder walks it record by record and
// formats each one, never reading outside the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ilg_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);  // exact size, so over-reads are caught
  size_t at = 0;
  IlgRecord record;
  size_t used = 0;
  while (at < bytes.size() &&
         IlgDecode(bytes.data() + at, bytes.size() - at, &record, &used) == IlgResult::Record) {
    IlgFormat(record);
    at += used;
  }
  return 0;
}
