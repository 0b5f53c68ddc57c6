// ilgdump [file]: prints every record of a trace file ("imslogs.ilg" by
// default) on its own line. Exits 0 when the file decodes to its very end,
// 1 when bytes are left over (a cut or damaged file), 2 when it cannot be read.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "ilg_decoder.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "imslogs.ilg";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "ilgdump: cannot read %s\n", path);
    return 2;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  size_t at = 0;
  size_t records = 0;
  IlgRecord record;
  size_t used = 0;
  while (at < bytes.size() &&
         IlgDecode(bytes.data() + at, bytes.size() - at, &record, &used) == IlgResult::Record) {
    printf("%s\n", IlgFormat(record).c_str());
    at += used;
    ++records;
  }
  size_t left = bytes.size() - at;
  fprintf(stderr, "ilgdump: %zu records, %zu bytes left over\n", records, left);
  return left == 0 ? 0 : 1;
}
