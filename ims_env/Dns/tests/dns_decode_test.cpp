// The answer decoder on hand-made messages: compression, every kind of cut
// or malformed input, and the record capacity; and how long each message
// may be kept.
#include <gtest/gtest.h>

#include <vector>

#include "qor_dns_private.h"

namespace {

using Bytes = std::vector<T_Qor_UInt8>;

// Header with one question "a.test" (at offset 12) and the given answer count.
Bytes Header(T_Qor_UInt8 answers) {
  return {0x12, 0x34, 0x81, 0x80, 0,   1,   0,   answers, 0, 0,  0, 0,
          1,    'a',  4,    't',  'e', 's', 't', 0,       0, 33, 0, 1};
}

// One SRV record named by a pointer to the question, target "sip" + pointer.
Bytes SrvRecord() {
  return {0xC0, 12, 0, 33, 0,    1,    0, 0,   0x0E, 0x10, 0,    12,
          0,    10, 0, 20, 0x13, 0xC4, 3, 's', 'i',  'p',  0xC0, 12};
}

Bytes Message(std::initializer_list<Bytes> parts) {
  Bytes message;
  for (const Bytes& part : parts) message.insert(message.end(), part.begin(), part.end());
  return message;
}

T_Qor_Status Decode(const Bytes& message, std::vector<T_Qor_DnsRecord>& records,
                    T_Qor_UInt32 capacity = 4) {
  records.resize(capacity);
  T_Qor_UInt32 count = 0;
  static const T_Qor_UInt8 kNothing = 0;
  T_Qor_Status status = Qor_DnsDecodeAnswer(message.empty() ? &kNothing : message.data(),
                                            static_cast<T_Qor_UInt32>(message.size()),
                                            records.data(), capacity, &count);
  records.resize(count);
  return status;
}

TEST(DnsDecode, FollowsCompressionPointersIntoTheQuestion) {
  std::vector<T_Qor_DnsRecord> records;
  ASSERT_EQ(Decode(Message({Header(1), SrvRecord()}), records), e_Qor_Status_Success);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_STREQ(records[0].m_name, "a.test");
  EXPECT_EQ(records[0].m_uiTtl, 3600u);
  EXPECT_EQ(records[0].m_uiPort, 5060);
  EXPECT_STREQ(records[0].m_target, "sip.a.test");
}

TEST(DnsDecode, SkipsOtherTypesAndRefusesMoreRecordsThanRoom) {
  Bytes txt = {0xC0, 12, 0, 16, 0, 1, 0, 0, 0, 1, 0, 3, 2, 'h', 'i'};
  std::vector<T_Qor_DnsRecord> records;
  ASSERT_EQ(Decode(Message({Header(2), txt, SrvRecord()}), records), e_Qor_Status_Success);
  EXPECT_EQ(records.size(), 1u);
  EXPECT_EQ(Decode(Message({Header(2), SrvRecord(), SrvRecord()}), records, 1),
            e_Qor_Status_InsufficientBuffer);
}

TEST(DnsDecode, RefusesCutAndMalformedMessages) {
  Bytes good = Message({Header(1), SrvRecord()});
  Bytes loop = Message({Header(1), SrvRecord()});
  loop[24] = 0xC0;  // record name points at itself
  loop[25] = 24;
  Bytes beyond = good;
  beyond[25] = 200;  // pointer past the end
  Bytes longData = good;
  longData[35] = 40;  // data length past the end
  Bytes shortA = Message({Header(1), {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 1, 0, 3, 1, 2, 3}});
  Bytes reserved = good;
  reserved[24] = 0x40;  // reserved label kind
  Bytes trailingTarget = Message({Header(1), SrvRecord()});
  trailingTarget[35] = 11;  // data length ends inside the target name
  const struct {
    const char* what;
    Bytes message;
  } kCases[] = {
      {"empty", {}},
      {"short header", Bytes(good.begin(), good.begin() + 11)},
      {"cut question", Bytes(good.begin(), good.begin() + 18)},
      {"cut record", Bytes(good.begin(), good.end() - 1)},
      {"pointer loop", loop},
      {"pointer beyond", beyond},
      {"data beyond", longData},
      {"A of three bytes", shortA},
      {"reserved label", reserved},
      {"target past data", trailingTarget},
  };
  for (const auto& c : kCases) {
    std::vector<T_Qor_DnsRecord> records;
    EXPECT_EQ(Decode(c.message, records), e_Qor_Status_InvalidParameter) << c.what;
    EXPECT_TRUE(records.empty()) << c.what;
  }
}

TEST(DnsDecode, NamesLongerThanTheFieldAreRefusedNotCut) {
  // 5 labels of 63 bytes: 320 octets, more than a name may have.
  Bytes message = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 5; ++i) {
    message.push_back(63);
    message.insert(message.end(), 63, 'x');
  }
  message.insert(message.end(), {0, 0, 1, 0, 1});
  std::vector<T_Qor_DnsRecord> records;
  EXPECT_EQ(Decode(message, records), e_Qor_Status_InvalidParameter);
  // Bytes that would read as separators are escaped.
  Bytes dotted =
      Message({{0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0, 3, 'a', '.', 'b', 0, 0, 1, 0, 1},
               {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 192, 0, 2, 1}});
  ASSERT_EQ(Decode(dotted, records), e_Qor_Status_Success);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_STREQ(records[0].m_name, "a\\046b");
}

// A record named by a pointer to the question: type, TTL and data.
Bytes Record(T_Qor_UInt16 type, T_Qor_UInt32 ttl, const Bytes& data) {
  Bytes record = {0xC0,
                  12,
                  static_cast<T_Qor_UInt8>(type >> 8),
                  static_cast<T_Qor_UInt8>(type),
                  0,
                  1,
                  static_cast<T_Qor_UInt8>(ttl >> 24),
                  static_cast<T_Qor_UInt8>(ttl >> 16),
                  static_cast<T_Qor_UInt8>(ttl >> 8),
                  static_cast<T_Qor_UInt8>(ttl),
                  static_cast<T_Qor_UInt8>(data.size() >> 8),
                  static_cast<T_Qor_UInt8>(data.size())};
  record.insert(record.end(), data.begin(), data.end());
  return record;
}
Bytes A(T_Qor_UInt32 ttl) { return Record(1, ttl, {192, 0, 2, 1}); }
// An SOA whose names point at the question; MINIMUM last.
Bytes Soa(T_Qor_UInt32 ttl, T_Qor_UInt8 minimum) {
  return Record(6, ttl, {0xC0, 12, 0xC0, 12,   0, 0,    0,    1, 0, 0, 4, 0xB0,
                         0,    0,  0,    0xB4, 0, 0x12, 0x75, 0, 0, 0, 0, minimum});
}
// Header with one question and the counts of answer and authority records.
Bytes Counted(T_Qor_UInt8 answers, T_Qor_UInt8 authorities) {
  Bytes header = Header(answers);
  header[9] = authorities;
  return header;
}

TEST(DnsAnswerTtl, IsTheLeastOfTheAnswersOrOfTheSoaOfANegativeAnswer) {
  const Bytes cut = Message({Counted(1, 0), A(300)});
  const struct {
    const char* what;
    Bytes message;
    T_Qor_UInt32 seconds;
  } kCases[] = {
      {"the least answer", Message({Counted(3, 0), A(300), SrvRecord(), A(60)}), 60},
      {"one answer", Message({Counted(1, 0), SrvRecord()}), 3600},
      {"answers before an SOA", Message({Counted(1, 1), A(300), Soa(5, 5)}), 300},
      {"a TTL with its top bit", Message({Counted(2, 0), A(300), A(0x80000005u)}), 0},
      {"negative: the SOA's MINIMUM", Message({Counted(0, 1), Soa(100, 30)}), 30},
      {"negative: the SOA's TTL", Message({Counted(0, 1), Soa(20, 30)}), 20},
      {"negative without SOA", Message({Counted(0, 1), A(300)}), 0},
      {"nothing at all", Counted(0, 0), 0},
      {"a cut answer", Bytes(cut.begin(), cut.end() - 1), 0},
      {"a cut header", Bytes(cut.begin(), cut.begin() + 11), 0},
      {"an SOA cut short", Message({Counted(0, 1), Record(6, 100, {0, 1})}), 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Qor_DnsAnswerTtl(c.message.data(), static_cast<T_Qor_UInt32>(c.message.size())),
              c.seconds)
        << c.what;
  }
}

}  // namespace
