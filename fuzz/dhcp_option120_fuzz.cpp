// Arbitrary bytes as SIP servers option data, and as the text of a lease
// file. A decoded option lists only host-name texts or dotted addresses;
// an option that a lease file yields decodes or is refused, never crashes.
#include <cstdint>
#include <string>
#include <vector>

#include "qor_dhcp_private.h"

namespace {

// The trap ends the process at the failed check, so the fuzzer keeps the input that broke it.
void Require(bool condition) {
  if (!condition) __builtin_trap();
}

void DecodeOption(const std::vector<T_Qor_UInt8>& option) {
  // An empty vector may hand out a null data(), so a zero-length option is passed with a real
  // address instead.
  static const T_Qor_UInt8 kNothing = 0;
  T_Qor_Vector hServers = nullptr;
  T_Qor_Status status =
      Qor_DhcpDecodeSipServers(option.empty() ? &kNothing : option.data(),
                               static_cast<T_Qor_UInt32>(option.size()), &hServers);
  Require((status == e_Qor_Status_Success) == (hServers != nullptr));
  T_Qor_UInt32 count = 0;
  // After a refusal the count stays 0 and the loop below does not run.
  if (hServers != nullptr) Qor_VectorGetSize(hServers, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hServers, i, &item);
    T_Qor_UInt32 size = 0;
    Qor_StringGetAsciiSize(static_cast<T_Qor_HString>(item), &size);
    std::string text(size, '\0');
    Qor_StringConvertStringToAsciiQuiet(static_cast<T_Qor_HString>(item), &text[0]);
    // The reported size counts the terminator: "a.b" gives 4 and is cut back to 3 characters.
    text.resize(size - 1);
    Require(!text.empty() && text.size() < 256);
    // One character set serves both kinds of entry, since dotted addresses use only digits and
    // dots.
    Require(text.find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.") ==
            std::string::npos);
  }
  Qor_SocketsFreeTexts(&hServers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<T_Qor_UInt8> bytes(data, data + size);
  DecodeOption(bytes);
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool bAnyBlock : {false, true}) {
    // Declared inside the loop so that each pass starts empty; otherwise the check after a refusal
    // could see the previous pass's bytes.
    std::vector<T_Qor_UInt8> option;
    if (Qor_DhcpReadDhclientLease(text, "eth0", bAnyBlock, option) == LeaseAnswer::Option)
      DecodeOption(option);
    else
      Require(option.empty());
  }
  std::vector<T_Qor_UInt8> option;
  if (Qor_DhcpReadKeyValueLease(text, option) == LeaseAnswer::Option) {
    // One encoding byte and then four bytes per address: 5 bytes carry one address, 9 carry two.
    Require(option.size() >= 5 && option[0] == e_Qor_SipServerEncoding_Addresses &&
            (option.size() - 1) % 4 == 0);
    DecodeOption(option);
  }
  return 0;
}
