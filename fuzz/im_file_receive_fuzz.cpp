// A receiving transfer fed arbitrary pieces: the first bytes choose the
// bound and whether it is the announced size, then each piece is a length
// byte, a flags byte (bit 0: the last piece) and its bytes. Nothing past the
// bound is written; a complete file holds exactly the accepted pieces under
// its safe name; a failed or unfinished one leaves no file at all.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "qor_im_file.h"
#include "qor_types.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

const std::string& Directory() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/im_file_receive_XXXXXX";
    return std::string(mkdtemp(pattern) != nullptr ? pattern : "/tmp");
  }();
  return dir;
}

std::vector<std::string> Names() {
  std::vector<std::string> names;
  DIR* d = opendir(Directory().c_str());
  for (const dirent* e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (d != nullptr) closedir(d);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const T_Qor_UInt64 bound = static_cast<T_Qor_UInt64>(data[0]) << 4 | data[1] >> 4;
  const T_Qor_Bool sized = data[1] & 1;
  T_Qor_ImFileSink* sink = nullptr;
  if (Qor_ImFileSinkOpen(Directory(), "piece.bin", bound, sized, &sink) != e_Qor_Status_Success)
    return 0;
  std::string accepted;
  bool complete = false, failed = false;
  for (size_t at = 2; at + 2 <= size && !complete && !failed;) {
    const size_t length = std::min<size_t>(data[at], size - at - 2);
    const T_Qor_Bool last = data[at + 1] & 1;
    const uint8_t* piece = data + at + 2;
    at += 2 + length;
    T_Qor_ImFileStep step{};
    const T_Qor_Status status =
        Qor_ImFileSinkPut(sink, piece, static_cast<T_Qor_UInt32>(length), last, &step);
    failed = status != e_Qor_Status_Success;
    if (failed) continue;
    accepted.append(reinterpret_cast<const char*>(piece), length);
    complete = step.bComplete != 0;
    Require(step.iPercent <= 100);
  }
  Require(Qor_ImFileSinkWritten(sink) <= ((sized != 0 || bound > 0) ? bound : ~T_Qor_UInt64{0}));
  const std::string path = Qor_ImFileSinkPath(sink);
  Qor_ImFileSinkClose(&sink);
  const std::vector<std::string> names = Names();
  if (!complete) {
    Require(names.empty() && path.empty());
    return 0;
  }
  Require(sized == 0 || accepted.size() == bound);
  Require(names.size() == 1 && names[0] == "piece.bin" && path == Directory() + "/piece.bin");
  std::ifstream in(path, std::ios::binary);
  Require(std::string(std::istreambuf_iterator<char>(in), {}) == accepted);
  unlink(path.c_str());
  return 0;
}
