// The record stream: one fixed encoding per value, growth in steps of 1024
// with one spare byte, and readers that never pass the end of their bytes
// nor allocate for a length the bytes cannot back.
#include "message_world.h"

namespace {

using message_test::BytesOf;
using message_test::Contact;
using message_test::UriOf;

// Owns one writer handle from construction to destruction, so a failed assertion that leaves the
// test early still destroys the stream. Two objects must not share a handle, as each destructor
// would destroy it.
struct Writer {
  T_Qor_DataStream h = nullptr;
  explicit Writer(T_Qor_UInt32 size = 0) { Qor_DataStreamCreateWriter(size, &h); }
  ~Writer() { Qor_DataStreamDestroy(&h); }
  // Answers the size of the buffer, not the count of bytes written. A writer created with 0
  // answers 512 here while it still holds nothing; BytesOf gives the written bytes.
  T_Qor_UInt32 Size() const {
    T_Qor_UInt32 size = 0;
    Qor_DataStreamGetSize(h, &size);
    return size;
  }
};

// Holds the record as a member because the stream is created over the address of its bytes. The
// destructor body destroys the stream before the member goes, so that address stays valid for the
// stream's whole life; do not change the record meanwhile.
struct Reader {
  Record bytes;
  T_Qor_DataStream h = nullptr;
  // The parameter has been moved from by the time the body runs, so size and address must come
  // from the member.
  explicit Reader(Record b) : bytes(std::move(b)) {
    Qor_DataStreamCreateReader(static_cast<T_Qor_UInt32>(bytes.size()), bytes.data(), &h);
  }
  ~Reader() { Qor_DataStreamDestroy(&h); }
};

// Numbers are written lowest byte first: 0x1234 becomes 34 12. A text is a four-byte count of its
// UTF-8 bytes and then those bytes with no terminator, so the single letter U+00E9 counts as 2. An
// absent text is a count of zero. An absent date-time or contact is a single zero byte, and a flag
// of 7 is stored as 1.
TEST(DataStream, WritesEachValueInItsFixedEncoding) {
  struct Case {
    const char* what;
    T_Qor_Status (*write)(T_Qor_DataStream);
    Record bytes;
  };
  const Case cases[] = {
      {"u8", [](T_Qor_DataStream h) { return Qor_DataStreamWriteUInt8(h, 0xAB); }, {0xAB}},
      {"u16", [](T_Qor_DataStream h) { return Qor_DataStreamWriteUInt16(h, 0x1234); }, {0x34, 0x12}},
      {"u32", [](T_Qor_DataStream h) { return Qor_DataStreamWriteUInt32(h, 0x01020304); },
       {0x04, 0x03, 0x02, 0x01}},
      {"flag", [](T_Qor_DataStream h) { return Qor_DataStreamWriteBool(h, 7); }, {0x01}},
      {"abc", [](T_Qor_DataStream h) { CoreText t("abc"); return Qor_DataStreamWriteString(h, t); },
       {0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}},
      {"absent text", [](T_Qor_DataStream h) { return Qor_DataStreamWriteString(h, nullptr); },
       {0x00, 0x00, 0x00, 0x00}},
      {"UTF-8 bytes counted", [](T_Qor_DataStream h) { CoreText t("\xC3\xA9"); return Qor_DataStreamWriteString(h, t); },
       {0x02, 0x00, 0x00, 0x00, 0xC3, 0xA9}},
      {"absent date-time", [](T_Qor_DataStream h) { return Qor_DataStreamWriteOptionalDatetime(h, nullptr); },
       {0x00}},
      {"absent contact", [](T_Qor_DataStream h) { return Qor_DataStreamWriteOptionalContact(h, nullptr); },
       {0x00}},
  };
  for (const Case& c : cases) {
    // A new writer for each case, so that the bytes compared are those of one value alone.
    Writer w;
    EXPECT_EQ(c.write(w.h), e_Qor_Status_Success) << c.what;
    EXPECT_EQ(BytesOf(w.h), c.bytes) << c.what;
  }
}

// Filling 511 of 512 bytes keeps the buffer as it is, but the 512th byte would use up the spare
// one and takes it to 1536. The text of 3000 needs 3004 bytes and ends at 3072, a multiple of
// 1024, not at 512 plus whole steps (2560 or 3584), so a large write does more than add 1024
// repeatedly.
TEST(DataStream, GrowsByTheStepsOfItsRule) {
  struct Case {
    T_Qor_UInt32 initial;
    // Sets the offset at which the next value meets the end of the buffer: after 510 bytes a
    // four-byte number needs 514, which no longer fits in 512.
    T_Qor_UInt32 written;  // single bytes first
    T_Qor_UInt32 textLength;
    T_Qor_UInt32 u32s;
    T_Qor_UInt32 size;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 512},      {100, 0, 0, 0, 100},   {512, 510, 0, 1, 1536},
      {512, 0, 3000, 0, 3072}, {512, 511, 0, 0, 512}, {512, 512, 0, 0, 1536},
  };
  for (const Case& c : cases) {
    Writer w(c.initial);
    for (T_Qor_UInt32 i = 0; i < c.written; ++i) ASSERT_EQ(Qor_DataStreamWriteUInt8(w.h, 1), e_Qor_Status_Success);
    if (c.textLength > 0) {
      Text text(std::string(c.textLength, 'x'));
      ASSERT_EQ(Qor_DataStreamWriteString(w.h, text.h), e_Qor_Status_Success);
    }
    for (T_Qor_UInt32 i = 0; i < c.u32s; ++i) ASSERT_EQ(Qor_DataStreamWriteUInt32(w.h, 9), e_Qor_Status_Success);
    EXPECT_EQ(w.Size(), c.size) << c.initial << " " << c.written << " " << c.textLength;
    // The content has its exact length whatever the buffer size. The 4 added for a text is its
    // length prefix: 510 single bytes and one number give 514 bytes in a buffer of 1536.
    EXPECT_EQ(BytesOf(w.h).size(), c.written + (c.textLength ? c.textLength + 4 : 0) + 4 * c.u32s);
  }
}

// The record holds no type marks, so the reads must follow the order of the writes exactly. The
// numbers 200, 65000 and 4000000000 each have the top bit of their width set, which would show a
// value handled as signed.
TEST(DataStream, ReadsBackWhatWasWritten) {
  Writer w;
  // Mixes characters of one, two and four UTF-8 bytes, 15 bytes in all, with characters that XML
  // would escape and a record must leave alone.
  CoreText text("h\xC3\xA9llo \xF0\x9F\x98\x80 <&>");
  T_Qor_Datetime hTime = nullptr;
  Qor_DatetimeCreate(&hTime);
  Qor_DatetimeFromSeconds(hTime, 1700000000);
  Contact bob("sip:bob@example.org");
  Qor_DataStreamWriteUInt8(w.h, 200);
  Qor_DataStreamWriteUInt16(w.h, 65000);
  Qor_DataStreamWriteUInt32(w.h, 4000000000u);
  Qor_DataStreamWriteString(w.h, text);
  Qor_DataStreamWriteString(w.h, nullptr);
  Qor_DataStreamWriteOptionalDatetime(w.h, hTime);
  Qor_DataStreamWriteOptionalContact(w.h, bob.h);
  // The date-time is destroyed before anything is read, so the value read back can come only from
  // the encoded bytes.
  Qor_DatetimeDestroy(&hTime);

  Reader r(BytesOf(w.h));
  T_Qor_UInt8 u8 = 0;
  T_Qor_UInt16 u16 = 0;
  T_Qor_UInt32 u32 = 0;
  T_Qor_HString hText = nullptr;
  T_Qor_HString hEmpty = nullptr;
  T_Qor_Datetime hRead = nullptr;
  T_Qor_Contact hContact = nullptr;
  EXPECT_EQ(Qor_DataStreamReadUInt8(r.h, &u8), e_Qor_Status_Success);
  EXPECT_EQ(Qor_DataStreamReadUInt16(r.h, &u16), e_Qor_Status_Success);
  EXPECT_EQ(Qor_DataStreamReadUInt32(r.h, &u32), e_Qor_Status_Success);
  EXPECT_EQ(Qor_DataStreamReadString(r.h, &hText), e_Qor_Status_Success);
  EXPECT_EQ(Qor_DataStreamReadString(r.h, &hEmpty), e_Qor_Status_Success);
  EXPECT_EQ(Qor_DataStreamReadOptionalDatetime(r.h, &hRead), e_Qor_Status_Success);
  EXPECT_EQ(Qor_DataStreamReadOptionalContact(r.h, &hContact), e_Qor_Status_Success);
  EXPECT_EQ(u8, 200);
  EXPECT_EQ(u16, 65000);
  EXPECT_EQ(u32, 4000000000u);
  EXPECT_EQ(TakeUtf8(hText), "h\xC3\xA9llo \xF0\x9F\x98\x80 <&>");
  ASSERT_NE(hEmpty, nullptr);  // an absent text reads as an empty one
  EXPECT_EQ(TakeUtf8(hEmpty), "");
  T_Qor_UInt32 seconds = 0;
  Qor_DatetimeToSeconds(hRead, &seconds);
  EXPECT_EQ(seconds, 1700000000u);
  Qor_DatetimeDestroy(&hRead);
  EXPECT_EQ(UriOf(hContact), "sip:bob@example.org");
  // A contact read from a stream belongs to the caller and goes back through the contact provider,
  // unlike the date-time, which has its own destroy call.
  Qor_ContactProviderReleaseContact(message_test::Contacts(), &hContact);
}

// The two variables start at the opposite of what is expected, so a read that left them untouched
// would be noticed. The byte 0x02 must come out as exactly 1.
TEST(DataStream, AnyNonZeroFlagByteReadsAsTrue) {
  Reader r({0x02, 0x00});
  T_Qor_Bool a = 0, b = 1;
  Qor_DataStreamReadBool(r.h, &a);
  Qor_DataStreamReadBool(r.h, &b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
}

// Truncated records and lengths the bytes cannot back fail the stream,
// clear the value, and every later read answers 14.
TEST(DataStream, RefusesToReadPastTheEnd) {
  struct Case {
    const char* what;
    Record bytes;
    // Several of these readers start their output at 7, so the zero checked afterwards proves that
    // the failed read cleared it.
    T_Qor_Status (*read)(T_Qor_DataStream);
  };
  // The text case announces 5 bytes and has 2. The next one announces 4294967295 with nothing
  // behind it and must fail without trying to reserve that much. The contact has its presence byte
  // and a URI length of 3 but only one letter, so the failure inside the nested text must also
  // leave no contact.
  const Case cases[] = {
      {"u16 of one byte", {0x01}, [](T_Qor_DataStream h) { T_Qor_UInt16 v = 7; auto s = Qor_DataStreamReadUInt16(h, &v); EXPECT_EQ(v, 0); return s; }},
      {"u32 of three", {1, 2, 3}, [](T_Qor_DataStream h) { T_Qor_UInt32 v = 7; auto s = Qor_DataStreamReadUInt32(h, &v); EXPECT_EQ(v, 0u); return s; }},
      {"u8 of none", {}, [](T_Qor_DataStream h) { T_Qor_UInt8 v = 7; return Qor_DataStreamReadUInt8(h, &v); }},
      {"text longer than the bytes", {0x05, 0, 0, 0, 'a', 'b'}, [](T_Qor_DataStream h) { T_Qor_HString t = nullptr; auto s = Qor_DataStreamReadString(h, &t); EXPECT_EQ(t, nullptr); return s; }},
      {"text of 4 GB", {0xFF, 0xFF, 0xFF, 0xFF}, [](T_Qor_DataStream h) { T_Qor_HString t = nullptr; return Qor_DataStreamReadString(h, &t); }},
      {"contact cut short", {0x01, 0x03, 0, 0, 0, 's'}, [](T_Qor_DataStream h) { T_Qor_Contact c = nullptr; auto s = Qor_DataStreamReadOptionalContact(h, &c); EXPECT_EQ(c, nullptr); return s; }},
  };
  for (const Case& c : cases) {
    Record bytes = c.bytes;
    T_Qor_DataStream h = nullptr;
    // The data pointer of an empty vector may be null. This byte gives the empty record a real
    // address, while the length of 0 still says that nothing can be read.
    static const T_Qor_UInt8 kNone = 0;
    Qor_DataStreamCreateReader(static_cast<T_Qor_UInt32>(bytes.size()),
                               bytes.empty() ? &kNone : bytes.data(), &h);
    EXPECT_TRUE(Qor_IsFailure(c.read(h))) << c.what;
    T_Qor_UInt8 after = 9;
    // The failure sticks to the stream even where bytes remain: after the text of 5 is refused,
    // 'a' and 'b' are still there, yet a read of one byte is refused too.
    EXPECT_EQ(Qor_DataStreamReadUInt8(h, &after), e_Qor_Status_IllegalState) << c.what;
    EXPECT_EQ(after, 0) << c.what;
    Qor_DataStreamDestroy(&h);
  }
}

// A stream only writes or only reads, according to how it was created. After the two refused calls
// the first writer no longer hands out data, while the untouched writer further down does.
TEST(DataStream, KeepsItsDirectionAndAFailedWriterGivesNoBytes) {
  Writer w;
  T_Qor_UInt8 value = 0;
  EXPECT_EQ(Qor_DataStreamReadUInt8(w.h, &value), e_Qor_Status_IllegalState);
  EXPECT_EQ(Qor_DataStreamWriteDatetime(w.h, nullptr), e_Qor_Status_IllegalState);
  T_Qor_UInt32 length = 0;
  const T_Qor_UInt8* p = nullptr;
  EXPECT_EQ(Qor_DataStreamGetData(w.h, &length, &p), e_Qor_Status_IllegalState);

  // A writer with nothing in it is not an error: the length is 0 and the pointer is still not
  // null.
  Writer empty;
  EXPECT_EQ(Qor_DataStreamGetData(empty.h, &length, &p), e_Qor_Status_Success);
  EXPECT_EQ(length, 0u);
  EXPECT_NE(p, nullptr);

  Reader r({1});
  EXPECT_EQ(Qor_DataStreamWriteUInt8(r.h, 1), e_Qor_Status_IllegalState);
  EXPECT_EQ(Qor_DataStreamWriteUInt8(nullptr, 1), e_Qor_Status_InvalidHandle);
  // The missing output is reported as NullPointer even though a write was refused on this same
  // reader just before.
  EXPECT_EQ(Qor_DataStreamReadUInt8(r.h, nullptr), e_Qor_Status_NullPointer);
}

TEST(DataStream, WritesAContactAsItsUrisAndState) {
  Contact alice("sip:alice@example.org");
  Writer w;
  ASSERT_EQ(Qor_DataStreamWriteOptionalContact(w.h, alice.h), e_Qor_Status_Success);
  // The presence byte, then the URI's length of 21 as four bytes. With the 21 letters and the five
  // closing zeros, four for an empty text and one for the state, the record is 31 bytes long.
  Record expected = {0x01, 21, 0, 0, 0};
  for (char c : std::string("sip:alice@example.org")) expected.push_back(static_cast<uint8_t>(c));
  expected.insert(expected.end(), {0, 0, 0, 0, 0});  // no shared URI, state 0
  EXPECT_EQ(BytesOf(w.h), expected);
}

}  // namespace
