// Arbitrary bytes as the DHCP SIP-server option the controller turns into
// the line's proxy: the decoding stays inside the data and its name buffer,
// a name it takes is written back into labels and read again unchanged, and
// an address is four dotted numbers.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qor_line.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

std::string Text(T_Qor_HString h) {
  T_Qor_UInt32 size = 0;
  Qor_StringGetAsciiSize(h, &size);
  std::string text(size, '\0');
  Qor_StringConvertStringToAsciiQuiet(h, &text[0]);
  text.resize(size > 0 ? size - 1 : 0);
  return text;
}

// The option that carries one name: length byte, encoding 0, labels, zero.
std::vector<T_Qor_UInt8> WriteName(const std::string& name) {
  std::vector<T_Qor_UInt8> option = {0, 0};
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    option.push_back(static_cast<T_Qor_UInt8>(dot - start));
    option.insert(option.end(), name.begin() + start, name.begin() + dot);
    start = dot + 1;
  }
  option.push_back(0);
  option[0] = static_cast<T_Qor_UInt8>(option.size() - 1);
  return option;
}

bool Rewritable(const std::string& name) {
  if (name.empty() || name.size() > 250 || name.front() == '.' || name.back() == '.' ||
      name.find("..") != std::string::npos)
    return false;
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    if (dot - start > 255) return false;
    start = dot + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<T_Qor_UInt8> bytes(data, data + size);
  T_Qor_HString hText = nullptr;
  const T_Qor_Status status = Qor_ServiceManagerDecodeDhcpSipServer(
      &hText, bytes.empty() ? data : bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()));
  Require((status == e_Qor_Status_Success) == (hText != nullptr));
  if (hText == nullptr) return 0;
  const std::string text = Text(hText);
  Qor_StringDestroy(&hText);
  Require(text.size() < 256);
  if (bytes[1] != 0) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    Require(std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) == 4);
    return 0;
  }
  if (!Rewritable(text) || text.find('\0') != std::string::npos) return 0;
  const std::vector<T_Qor_UInt8> again = WriteName(text);
  Require(Qor_ServiceManagerDecodeDhcpSipServer(&hText, again.data(),
                                                static_cast<T_Qor_UInt32>(again.size())) ==
          e_Qor_Status_Success);
  Require(Text(hText) == text);
  Qor_StringDestroy(&hText);
  return 0;
}
