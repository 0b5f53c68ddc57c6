// Option 120 decoding with the encodings of its definition (domain names
// in label form, IPv4 addresses) and the inputs it must refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor_dhcp.h"

namespace {

using Bytes = std::vector<T_Qor_UInt8>;

// The callers pass texts with an explicit length, because the zero bytes in the option would
// otherwise end the literal at once.
Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

T_Qor_Status Decode(const Bytes& data, std::vector<std::string>& servers) {
  T_Qor_Vector hServers = nullptr;
  // data() of an empty vector may be null, which would be refused as a null pointer. A real
  // address lets length 0 reach the decoder's own length check.
  static const T_Qor_UInt8 kNothing = 0;
  T_Qor_Status status = Qor_DhcpDecodeSipServers(data.empty() ? &kNothing : data.data(),
                                                 static_cast<T_Qor_UInt32>(data.size()), &hServers);
  servers.clear();
  T_Qor_UInt32 count = 0;
  // After a refusal hServers is still null, so count stays 0 and servers ends up empty.
  if (hServers != nullptr) Qor_VectorGetSize(hServers, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hServers, i, &item);
    T_Qor_UInt32 size = 0;
    Qor_StringGetAsciiSize(static_cast<T_Qor_HString>(item), &size);
    std::string text(size, '\0');
    Qor_StringConvertStringToAsciiQuiet(static_cast<T_Qor_HString>(item), &text[0]);
    // c_str() cuts at the first zero byte, so the comparison holds whether or not the size counts
    // a terminator.
    servers.push_back(text.c_str());
  }
  Qor_SocketsFreeTexts(&hServers);
  return status;
}

TEST(SipServersOption, DecodesNameAndAddressLists) {
  const struct {
    const char* what;
    Bytes data;
    std::vector<std::string> servers;
  } kCases[] = {
      {"two names",
       Of(std::string("\0\7example\3com\0\7example\3net\0", 27)),
       {"example.com", "example.net"}},
      {"one name", Of(std::string("\0\5pcscf\3ims\4test\0", 17)), {"pcscf.ims.test"}},
      {"two addresses", {1, 192, 0, 2, 1, 192, 0, 2, 2}, {"192.0.2.1", "192.0.2.2"}},
      {"one address", {1, 10, 0, 0, 1}, {"10.0.0.1"}},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> servers;
    EXPECT_EQ(Decode(c.data, servers), e_Qor_Status_Success) << c.what;
    EXPECT_EQ(servers, c.servers) << c.what;
  }
}

TEST(SipServersOption, RefusesCutMalformedAndUnsafeData) {
  // Five labels of 60 take 61 octets each: four make 244 and still fit, the fifth makes 305. No
  // label exceeds 63, so the limit on the whole name is what refuses it.
  Bytes longName = {0};
  for (int i = 0; i < 5; ++i) {
    longName.push_back(60);
    longName.insert(longName.end(), 60, 'a');
  }
  longName.push_back(0);
  const struct {
    const char* what;
    Bytes data;
  } kCases[] = {
      {"empty", {}},
      {"encoding only", {0}},
      {"unknown encoding", {2, 1, 2, 3, 4}},
      {"address cut", {1, 192, 0, 2}},
      {"address and a half", {1, 192, 0, 2, 1, 10, 0}},
      {"label past end", {0, 7, 'e', 'x'}},
      {"no root label", Of(std::string("\0\3sip", 5))},
      {"compression pointer", {0, 3, 's', 'i', 'p', 0xC0, 1}},
      {"label over 63", {0, 64, 'a', 0}},
      {"empty name", {0, 0}},
      {"dot in label", Of(std::string("\0\3a.b\0", 6))},
      {"separator in label", Of(std::string("\0\3a;b\0", 6))},
      {"name over 255 octets", longName},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> servers;
    EXPECT_EQ(Decode(c.data, servers), e_Qor_Status_InvalidParameter) << c.what;
    // Some inputs begin with a valid entry, such as the first address of "address and a half"; it
    // must not be returned when the rest is refused.
    EXPECT_TRUE(servers.empty()) << c.what;
  }
}

}  // namespace
