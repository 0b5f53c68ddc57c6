// STUN messages: what the reader accepts and refuses (with the text it
// leaves in the trace log), the requests the client sends, and what the
// writer gives back to the reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qor_stun_message.h"
#include "trace_capture.h"

namespace {

using Bytes = std::vector<T_Qor_UInt8>;

// Builds the 20 bytes every message here starts with: type and length, high byte first, then a
// 16-byte transaction id. The length is written as given, even when it is false, which the
// LengthMismatch case relies on.
Bytes Header(T_Qor_UInt16 type, T_Qor_UInt16 length) {
  Bytes b = {static_cast<T_Qor_UInt8>(type >> 8), static_cast<T_Qor_UInt8>(type),
             static_cast<T_Qor_UInt8>(length >> 8), static_cast<T_Qor_UInt8>(length)};
  // The id runs from 0xA0 to 0xAF, so a reader that takes it from the wrong offset shows up in the
  // aucId[0] check.
  for (int i = 0; i < 16; ++i) b.push_back(static_cast<T_Qor_UInt8>(0xA0 + i));
  return b;
}

// Adds no padding after the value, so the next attribute starts right behind it.
// OptionalUnknownSkipped depends on this: its 5-byte value is followed at once by a mapped
// address, which the reader must still find.
Bytes Attr(T_Qor_UInt16 type, Bytes value) {
  Bytes b = {static_cast<T_Qor_UInt8>(type >> 8), static_cast<T_Qor_UInt8>(type),
             static_cast<T_Qor_UInt8>(value.size() >> 8), static_cast<T_Qor_UInt8>(value.size())};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// A message whose header length is the attributes' length unless told otherwise.
Bytes Message(std::vector<Bytes> attrs, int claimed = -1) {
  Bytes body;
  for (const Bytes& a : attrs) body.insert(body.end(), a.begin(), a.end());
  // The claim replaces only the length field, never the bytes. One kV4 attribute makes a body of 4
  // + 8 = 12 and a datagram of 32, so claiming 20 gives the logged pair "20 - 32".
  Bytes m = Header(kQorStunBindingResponse,
                   static_cast<T_Qor_UInt16>(claimed < 0 ? body.size() : claimed));
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

const Bytes kV4 = {0, 1, 0x12, 0x34, 192, 0, 2, 7};  // 192.0.2.7:4660

// The name becomes the test's suffix, so it must be unique in the table and hold no spaces or
// punctuation.
struct ParseCase {
  const char* name;
  Bytes datagram;
  bool ok;
  const char* text;  // expected in the log, or null
};

class StunParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StunParse, JudgesTheDatagramAndSaysWhy) {
  const ParseCase& c = GetParam();
  // Opened before the parse so that text logged during the call can be found afterwards.
  TraceCapture capture;
  ASSERT_TRUE(capture.IsOpen());
  T_Qor_StunMessage msg;
  EXPECT_EQ(Qor_StunParse(c.datagram.data(), static_cast<T_Qor_UInt32>(c.datagram.size()), &msg, 1),
            c.ok ? 1 : 0);
  // A null text leaves only the verdict checked; the table uses it for messages that are accepted.
  if (c.text != nullptr) {
    EXPECT_TRUE(capture.Contains(c.text)) << c.text;
  }
}

Bytes Zeros(size_t n) { return Bytes(n, 0); }
// An ErrorCode value: two zero bytes, class 4, number 0, then n bytes of reason. Growing the
// vector keeps the four head bytes, so Reason(255) is 259 bytes long.
Bytes Reason(size_t n) {
  Bytes b = {0, 0, 4, 0};
  b.resize(4 + n, 'x');
  return b;
}

// Several rows sit on a limit. A username of 252 bytes passes, while 256, the next multiple of
// four, is too large; a reason passes at 255 and fails at 256. The top bit of an unknown type
// decides its fate: 0x8022 (32802) is skipped, 0x0022 (34) fails the message. AttributeBeyondEnd
// claims 9 value bytes where 8 follow, and TrailingBytes leaves 2 bytes, too few for an
// attribute's 4-byte head.
INSTANTIATE_TEST_SUITE_P(
    Texts, StunParse,
    ::testing::Values(
        ParseCase{"ShortDatagram", Zeros(19), false, "Bad message"},
        ParseCase{"LengthMismatch", Message({Attr(1, kV4)}, 20), false,
                  "Message header length doesn't match message size: 20 - 32"},
        ParseCase{"OneMappedAddress", Message({Attr(1, kV4)}), true,
                  "MappedAddress = 192.0.2.7:4660"},
        ParseCase{"HeaderOnly", Message({}), true, nullptr},
        ParseCase{"AttributeBeyondEnd", Message({Bytes{0, 1, 0, 9, 0, 1, 0, 0, 1, 2, 3, 4}}), false,
                  "claims attribute is larger than size of message(attribute type=1)"},
        ParseCase{"TrailingBytes", Message({Attr(1, kV4), Bytes{0, 1}}), false,
                  "claims attribute is larger than size of message"},
        ParseCase{"OptionalUnknownSkipped", Message({Attr(0x8022, Zeros(5)), Attr(1, kV4)}), true,
                  "Unknown attribute: 32802"},
        ParseCase{"MandatoryUnknownFails", Message({Attr(0x0022, Zeros(4))}), false,
                  "Unknown attribute: 34"},
        ParseCase{"Ipv6Family", Message({Attr(1, {0, 2, 0, 1, 1, 2, 3, 4})}), false,
                  "ipv6 not supported"},
        ParseCase{"BadFamily", Message({Attr(5, {0, 7, 0, 1, 1, 2, 3, 4})}), false,
                  "bad address family: 7"},
        ParseCase{"ShortAddress", Message({Attr(4, Zeros(6))}), false, "hdrLen wrong for Address"},
        ParseCase{"AddressFailureNamed", Message({Attr(11, Zeros(6))}), false,
                  "problem parsing ReflectedFrom"},
        ParseCase{"ChangeRequestSize", Message({Attr(3, Zeros(2))}), false,
                  "Incorrect size for ChangeRequest"},
        ParseCase{"UsernameNotQuad", Message({Attr(6, Zeros(6))}), false, "Bad length string 6"},
        ParseCase{"PasswordTooLarge", Message({Attr(7, Zeros(256))}), false, "String is too large"},
        ParseCase{"UsernameLargest", Message({Attr(6, Bytes(252, 'u'))}), true, nullptr},
        ParseCase{"IntegritySize", Message({Attr(8, Zeros(19))}), false,
                  "MessageIntegrity must be 20 bytes"},
        ParseCase{"ErrorCodeShort", Message({Attr(9, Zeros(3))}), false,
                  "problem parsing ErrorCode"},
        ParseCase{"ErrorCodeHeadOnly", Message({Attr(9, Reason(0))}), true, nullptr},
        ParseCase{"ErrorCodeLongestReason", Message({Attr(9, Reason(255))}), true, nullptr},
        ParseCase{"ErrorCodeTooLong", Message({Attr(9, Reason(256))}), false,
                  "head on Error too large"},
        ParseCase{"UnknownAttributesEmpty", Message({Attr(10, {})}), true, nullptr},
        ParseCase{"UnknownAttributesListed", Message({Attr(10, {0, 0x22})}), false,
                  "problem parsing UnknownAttribute"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(StunParseValues, BindingResponseFieldsAndPartialRecordOnFailure) {
  // Port bytes 0x0D 0x97 are 13 * 256 + 151 = 3479.
  const Bytes changed = {0, 1, 0x0D, 0x97, 127, 0, 0, 2};
  Bytes good = Message({Attr(1, kV4), Attr(5, changed)});
  T_Qor_StunMessage msg;
  ASSERT_EQ(Qor_StunParse(good.data(), static_cast<T_Qor_UInt32>(good.size()), &msg, 0), 1);
  EXPECT_EQ(msg.usMsgType, kQorStunBindingResponse);
  EXPECT_EQ(msg.aucId[0], 0xA0);
  EXPECT_EQ(msg.MappedAddress.usPort, 0x1234);
  EXPECT_EQ(msg.MappedAddress.uiAddress, 0xC0000207u);
  EXPECT_EQ(msg.ChangedAddress.usPort, 3479);
  EXPECT_EQ(msg.ChangedAddress.uiAddress, 0x7F000002u);

  // The presence flag is set before the value fails, and what came before stays.
  Bytes bad = Message({Attr(1, kV4), Attr(5, Zeros(4))});
  EXPECT_EQ(Qor_StunParse(bad.data(), static_cast<T_Qor_UInt32>(bad.size()), &msg, 0), 0);
  EXPECT_TRUE(msg.bHasMappedAddress);
  EXPECT_TRUE(msg.bHasChangedAddress);
  EXPECT_EQ(msg.MappedAddress.usPort, 0x1234);
}

TEST(StunRequest, TestRequestsHaveTheirSizeTypeAndChangeFlags) {
  struct Row {
    bool port, ip;
    T_Qor_UInt8 test;
    size_t size;
    // The expected flags add up: 2 for the port, 4 for the address, 6 for both.
    T_Qor_UInt32 change;
  };
  for (Row r : {Row{false, false, 1, 20, 0}, Row{true, true, 2, 28, 6}, Row{true, false, 3, 28, 2},
                Row{false, false, 10, 20, 0}}) {
    T_Qor_StunMessage msg;
    ASSERT_EQ(Qor_StunBuildBindingRequest(&msg, nullptr, r.port, r.ip, r.test),
              e_Qor_Status_Success);
    T_Qor_UInt8 out[kQorStunEncodeBuffer];
    ASSERT_EQ(Qor_StunEncode(&msg, out, sizeof out, 0), r.size);
    EXPECT_EQ(out[0] << 8 | out[1], 1);
    // The length field leaves out the 20-byte header: 0 for a bare request, 8 with a change
    // request (4 of head, 4 of value).
    EXPECT_EQ(static_cast<size_t>(out[2] << 8 | out[3]), r.size - 20);
    // The test number travels as the first byte of the transaction id.
    EXPECT_EQ(out[4], r.test);
    // With neither flag set the attribute is left out altogether, so these offsets exist only in
    // the 28-byte form. Byte 21 is the low byte of the attribute type, byte 27 that of its value.
    if (r.size == 28) {
      EXPECT_EQ(out[21], 3);
      EXPECT_EQ(out[27], r.change);
    }
  }
}

TEST(StunRequest, TransactionIdsDifferBeyondTheTestByte) {
  T_Qor_StunMessage a, b;
  ASSERT_EQ(Qor_StunBuildBindingRequest(&a, nullptr, 0, 0, 1), e_Qor_Status_Success);
  ASSERT_EQ(Qor_StunBuildBindingRequest(&b, nullptr, 0, 0, 1), e_Qor_Status_Success);
  // Both requests carry test number 1, so their first id bytes match by design and the comparison
  // starts after them.
  EXPECT_NE(std::memcmp(a.aucId + 1, b.aucId + 1, kQorStunIdSize - 1), 0);
}

TEST(StunRequest, UsernameTravelsAndWriterRespectsCapacity) {
  T_Qor_StunString user = {};
  std::memcpy(user.acValue, "abcdefgh", 8);
  // Eight is a multiple of four, as the reader demands of a username; UsernameNotQuad shows 6
  // refused.
  user.usSize = 8;
  T_Qor_StunMessage msg;
  ASSERT_EQ(Qor_StunBuildBindingRequest(&msg, &user, 1, 0, 3), e_Qor_Status_Success);
  T_Qor_UInt8 out[kQorStunEncodeBuffer];
  const T_Qor_UInt32 n = Qor_StunEncode(&msg, out, sizeof out, 0);
  // 20 of header, 8 of change request and 4 + 8 of username.
  ASSERT_EQ(n, 40u);
  T_Qor_UInt8 small[kQorStunEncodeBuffer];
  // One byte short must give 0, not a cut message. The array itself is full size; only the stated
  // capacity is smaller.
  EXPECT_EQ(Qor_StunEncode(&msg, small, n - 1, 0), 0u);
  T_Qor_StunMessage back;
  ASSERT_EQ(Qor_StunParse(out, n, &back, 0), 1);
  EXPECT_STREQ(back.Username.acValue, "abcdefgh");
  EXPECT_EQ(back.uiChangeRequest, kQorStunChangePort);
  EXPECT_EQ(std::memcmp(back.aucId, msg.aucId, kQorStunIdSize), 0);
}

TEST(StunWriter, BindingResponseReadsBackAsWritten) {
  T_Qor_StunMessage msg = {};
  msg.usMsgType = kQorStunBindingResponse;
  msg.bHasMappedAddress = 1;
  // Zero byte, family 1 (IPv4), port, then address in host order, so 0x0A000001 is 10.0.0.1.
  msg.MappedAddress = {0, 1, 40000, 0x0A000001};
  msg.bHasSourceAddress = 1;
  msg.SourceAddress = {0, 1, 3478, 0x7F000001};
  msg.bHasChangedAddress = 1;
  msg.ChangedAddress = {0, 1, 3479, 0x7F000002};
  msg.bHasErrorCode = 1;
  // Class and number together make the code: 4 * 100 + 20 = 420.
  msg.ErrorCode.ucClass = 4;
  msg.ErrorCode.ucNumber = 20;
  std::memcpy(msg.ErrorCode.acReason, "Unknown", 7);
  msg.ErrorCode.usSizeReason = 7;
  T_Qor_UInt8 out[kQorStunEncodeBuffer];
  const T_Qor_UInt32 n = Qor_StunEncode(&msg, out, sizeof out, 0);
  T_Qor_StunMessage back;
  // Also catches a writer that failed: its 0 length is below the 20 bytes the reader needs.
  ASSERT_EQ(Qor_StunParse(out, n, &back, 0), 1);
  EXPECT_EQ(back.MappedAddress.usPort, 40000);
  EXPECT_EQ(back.MappedAddress.uiAddress, 0x0A000001u);
  EXPECT_EQ(back.SourceAddress.usPort, 3478);
  EXPECT_EQ(back.ChangedAddress.uiAddress, 0x7F000002u);
  EXPECT_EQ(back.ErrorCode.ucNumber, 20);
  EXPECT_STREQ(back.ErrorCode.acReason, "Unknown");
}

}  // namespace
