// The core string: sharing and copy on write, lossless UTF-8, widening,
// conversions out, and the creation and assignment statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core_text.h"
#include "qor_string_internal.h"

namespace {

// The tests drive the string calls through handles owned by CoreText and judge each outcome by
// status, by the text read back as UTF-8 or as 16-bit units, and by the record behind the handle.
// Several handles can point to one record, so its reference count shows whether a text is shared
// and its width flag whether it is stored in 8 or 16 bits. An edit has to leave a shared record
// alone and give the edited handle its own, which is what the sharing tests look for. These two
// helpers follow the handle straight to its record and therefore need a live, non-null handle.
T_Qor_UInt32 References(T_Qor_HString h) { return h->record->references.load(); }
bool Is8Bit(T_Qor_HString h) { return h->record->is8Bit != 0; }

TEST(CoreStringSharing, CopySharesUntilEditedAndEachSideKeepsItsText) {
  CoreText original("sip:alice@example.com");
  CoreText copy;
  ASSERT_EQ(Qor_StringCreateCopy(original, &copy.h), e_Qor_Status_Success);
  // The handles are two, the record is one: comparing records is what proves that copying moved no
  // text.
  EXPECT_EQ(original.h->record, copy.h->record);
  EXPECT_EQ(References(original), 2u);

  ASSERT_EQ(Qor_StringAppendAscii(copy, ";lr"), e_Qor_Status_Success);
  EXPECT_NE(original.h->record, copy.h->record);
  // Back from 2 to 1: the append took the copy off the shared record and gave its reference back.
  // A reference kept here would keep the record alive after its last handle is gone.
  EXPECT_EQ(References(original), 1u);
  EXPECT_EQ(Utf8Of(original), "sip:alice@example.com");
  EXPECT_EQ(Utf8Of(copy), "sip:alice@example.com;lr");
}

TEST(CoreStringSharing, EveryKindOfEditLeavesTheOtherHolderUnchanged) {
  // Each edit runs on a fresh copy of one shared text; the original must
  // never see it, whichever sharing step (detach, unique, widen) it takes.
  struct Edit {
    const char* name;
    // A plain function pointer is enough because none of the lambdas below captures anything.
    T_Qor_Status (*apply)(T_Qor_HString);
  };
  const Edit edits[] = {
      {"assign", [](T_Qor_HString h) { return Qor_StringAssignAscii(h, "x"); }},
      {"assign utf8", [](T_Qor_HString h) { return Qor_StringAssignUtf8(h, "\xC3\xA9"); }},
      {"clear", [](T_Qor_HString h) { return Qor_StringClear(h); }},
      {"append wide", [](T_Qor_HString h) { return Qor_StringAppendChar(h, 0x20AC); }},
      {"insert", [](T_Qor_HString h) { return Qor_StringInsertAscii(h, "<", 0); }},
      {"remove", [](T_Qor_HString h) { return Qor_StringRemove(h, 1, 2); }},
      {"upper", [](T_Qor_HString h) { return Qor_StringToUpper(h); }},
      {"trim", [](T_Qor_HString h) { return Qor_StringTrim(h); }},
      {"number", [](T_Qor_HString h) { return Qor_StringConvertIntegerToString(h, -7); }},
      {"percent", [](T_Qor_HString h) { return Qor_StringPercentDecode(h); }},
  };
  // The text gives the edits something to work on: outer spaces to trim, lower-case letters to
  // raise, "%41" to decode, and more than the three units that removing 2 from position 1 needs.
  CoreText original(" abc%41 ");
  for (const Edit& edit : edits) {
    CoreText copy;
    ASSERT_EQ(Qor_StringCreateCopy(original, &copy.h), e_Qor_Status_Success);
    EXPECT_TRUE(Qor_IsSuccess(edit.apply(copy))) << edit.name;
    EXPECT_EQ(Utf8Of(original), " abc%41 ") << edit.name;
    // Checked while the copy is still alive, so a count of 1 means the edit itself let go of the
    // shared record, not the copy's destruction.
    EXPECT_EQ(References(original), 1u) << edit.name;
  }
}

TEST(CoreStringSharing, AssignSharesAndSelfAssignmentIsRefused) {
  CoreText a("one");
  CoreText b("two");
  ASSERT_EQ(Qor_StringAssign(b, a), e_Qor_Status_Success);
  EXPECT_EQ(References(a), 2u);
  EXPECT_EQ(Utf8Of(b), "one");
  // A second assignment of the same text must not count the holder twice; the count stays 2, one
  // for each handle.
  ASSERT_EQ(Qor_StringAssign(b, a), e_Qor_Status_Success);  // already sharing
  EXPECT_EQ(References(a), 2u);
  // Only the same handle on both sides is refused. Two handles on one record, as just above, are a
  // normal assignment.
  EXPECT_EQ(Qor_StringAssign(a, a), e_Qor_Status_InvalidParameter);
}

TEST(CoreStringSharing, NullSourceCopiesToNullHandle) {
  CoreText copy("stale");
  // The old text is destroyed before its variable is reused, so the create call has no live handle
  // to overwrite.
  Qor_StringDestroy(&copy.h);
  EXPECT_EQ(Qor_StringCreateCopy(nullptr, &copy.h), e_Qor_Status_Success);
  EXPECT_EQ(copy.h, nullptr);
  T_Qor_UInt32 length = 0;
  // A null handle is not an empty text: asking for its length fails instead of answering 0.
  EXPECT_EQ(Qor_StringGetLength(copy, &length), e_Qor_Status_InvalidHandle);
  // Destroying accepts a variable that holds null and even a null pointer, so clean-up code can
  // call it without checking first.
  EXPECT_EQ(Qor_StringDestroy(&copy.h), e_Qor_Status_Success);
  EXPECT_EQ(Qor_StringDestroy(nullptr), e_Qor_Status_Success);
}

TEST(CoreStringSharing, HandlesSharingOneTextMayBeUsedByTwoThreadsAtOnce) {
  CoreText shared("shared text");
  // Each thread works on handles of its own; what the two have in common is the source handle,
  // which they only read, and the record with its reference count.
  auto worker = [&shared](char mark) {
    for (int i = 0; i < 2000; ++i) {
      CoreText mine;
      Qor_StringCreateCopy(shared, &mine.h);
      // The append must detach from the shared record while the other thread may be copying or
      // releasing that same record.
      Qor_StringAppendChar(mine, static_cast<T_Qor_Char16>(mark));
      CoreText again;
      Qor_StringCreateCopy(mine, &again.h);
      // Assigning back drops this handle's hold on the marked text, which the second copy still
      // uses, and takes a new reference on the shared one.
      Qor_StringAssign(mine, shared);
    }
  };
  std::thread first(worker, '1');
  std::thread second(worker, '2');
  first.join();
  second.join();
  // Each round takes two references on the shared record, one by the copy and one by the
  // assignment, so 8000 in all. A single lost update of the count would leave something other than
  // 1.
  EXPECT_EQ(References(shared), 1u);
  EXPECT_EQ(Utf8Of(shared), "shared text");
}

// UTF-8 in gives the same UTF-8 out, characters beyond 16 bits included.
TEST(CoreStringUtf8, WellFormedTextRoundTripsExactly) {
  struct Case {
    const char* text;
    // Counts 16-bit units, not characters: the last case has five units up to the space, two for
    // the emoji and one for "!", which makes 8.
    T_Qor_UInt32 units;
    // One non-ASCII character makes the whole text 16 bits wide, even U+00E9, whose value would
    // fit into a byte.
    bool is8Bit;
  };
  const Case cases[] = {
      {"", 0, true},
      {"abc", 3, true},
      {"\xC3\xA9", 1, false},                                    // U+00E9
      {"\xE2\x82\xAC", 1, false},                                // U+20AC
      {"\xF0\x9F\x98\x80", 2, false},                            // U+1F600, a surrogate pair
      {"a\xC2\x80z\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", 6, false},  // boundaries of 2 and 3 bytes
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", 4, false},            // U+10000 and U+10FFFF
      {"\xED\x9F\xBF\xEE\x80\x80", 2, false},                    // around the surrogate range
      {"Gr\xC3\xBC\xC3\x9F \xF0\x9F\x91\x8B!", 8, false},
  };
  for (const Case& c : cases) {
    CoreText s(c.text);
    // Starts at a value no case expects, so a call that reported success without writing the
    // length would fail, also for the empty text.
    T_Qor_UInt32 length = 99;
    T_Qor_UInt32 size = 0;
    ASSERT_EQ(Qor_StringGetLength(s, &length), e_Qor_Status_Success) << c.text;
    ASSERT_EQ(Qor_StringGetUtf8Size(s, &size), e_Qor_Status_Success) << c.text;
    EXPECT_EQ(length, c.units) << c.text;
    EXPECT_EQ(Is8Bit(s), c.is8Bit) << c.text;
    // The size includes the closing NUL: U+1F600 takes 4 bytes and answers 5.
    EXPECT_EQ(size, strlen(c.text) + 1) << c.text;
    EXPECT_EQ(Utf8Of(s), c.text);
    // Old content must be replaced, not appended to.
    std::string text = "stale";
    EXPECT_EQ(Qor_StringConvertStringToUtf8Text(s, &text), e_Qor_Status_Success) << c.text;
    EXPECT_EQ(text, c.text);
  }
  std::string text = "stale";
  EXPECT_EQ(Qor_StatusCode(Qor_StringConvertStringToUtf8Text(nullptr, &text)),
            e_Qor_Status_InvalidHandle);
}

TEST(CoreStringUtf8, CharacterBeyond16BitsIsStoredAsSurrogatePair) {
  CoreText s("\xF0\x9F\x98\x80");
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, go onto 0xD800 and its lower ten,
  // 0x200, onto 0xDC00.
  EXPECT_EQ(CodeUnitsOf(s), (std::vector<T_Qor_Char16>{0xD83D, 0xDE00}));
}

TEST(CoreStringUtf8, DecodingStopsBeforeTheFirstMalformedOrCutSequence) {
  // Bad input never reads past its count or a NUL and is never guessed at:
  // the text decodes up to the last complete, well-formed character.
  struct Case {
    // A std::string carries its own length, which lets a case contain a NUL or end in the middle
    // of a character.
    std::string bytes;
    const char* decoded;
  };
  // The first literal is split because "b" is a hex digit and would otherwise be read as part of
  // the escape. The case with a NUL states its length of 4, since the string would else end at the
  // NUL.
  const Case cases[] = {
      {"a\x80"
       "b",
       "a"},                                 // a continuation byte cannot start one
      {"a\xE2\x82", "a"},                    // cut short by the count
      {std::string("a\xE2\0\xAC", 4), "a"},  // cut short by a NUL
      {"a\xE2\x41\x42", "a"},                // ASCII is not swallowed as continuation
      {"a\xC0\xAF", "a"},                    // overlong "/"
      {"a\xE0\x80\xAF", "a"},                // overlong, 3 bytes
      {"a\xED\xA0\x80", "a"},                // an encoded surrogate
      {"a\xF4\x90\x80\x80", "a"},            // beyond U+10FFFF
      {"a\xF8\x88\x80\x80\x80", "a"},        // 5-byte form
      {"\xC3\xA9\xFF", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    CoreText s;
    // Malformed input still answers success; only the shorter text tells the caller that something
    // was cut.
    ASSERT_EQ(Qor_StringCreateFromUtf8Bytes(c.bytes.data(),
                                            static_cast<T_Qor_UInt32>(c.bytes.size()), &s.h),
              e_Qor_Status_Success);
    EXPECT_EQ(Utf8Of(s), c.decoded) << testing::PrintToString(c.bytes);
  }
}

TEST(CoreStringUtf8, ByteCountLimitsDecoding) {
  CoreText s;
  // Four bytes are "a", "b" and the two bytes of the e-acute, so the count ends exactly on a
  // character.
  ASSERT_EQ(Qor_StringCreateFromUtf8Bytes("ab\xC3\xA9xyz", 4, &s.h), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(s), "ab\xC3\xA9");
  // Three bytes end after the lead byte 0xC3. The half character is dropped, and as only ASCII
  // remains the text is stored in 8 bits again.
  ASSERT_EQ(Qor_StringAssignUtf8Bytes(s, "ab\xC3\xA9xyz", 3), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(s), "ab");
  EXPECT_TRUE(Is8Bit(s));
  // This count stands for "no limit": decoding runs to the terminating NUL.
  ASSERT_EQ(Qor_StringAssignUtf8Bytes(s, "a\xC3\xA9", kQorStringUpToNul), e_Qor_Status_Success);
  EXPECT_EQ(CodeUnitsOf(s), (std::vector<T_Qor_Char16>{'a', 0x00E9}));
}

TEST(CoreStringUtf8, LoneSurrogateUnitsEncodeAsReplacementCharacter) {
  CoreText s("x");
  // Single units are appended without checking that they form a pair. Low before high is
  // deliberate, as the reverse order would join into one valid character.
  ASSERT_EQ(Qor_StringAppendChar(s, 0xDE00), e_Qor_Status_Success);  // low half alone
  ASSERT_EQ(Qor_StringAppendChar(s, 0xD83D), e_Qor_Status_Success);  // high half at the end
  T_Qor_UInt32 size = 0;
  ASSERT_EQ(Qor_StringGetUtf8Size(s, &size), e_Qor_Status_Success);
  // One byte for "x", three for each replacement character and one for the NUL.
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(Utf8Of(s), "x\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(CoreStringWidth, BytesWidenByValueNotBySign) {
  CoreText s;
  // The byte is taken as a unit value, not as UTF-8, where 0xE9 alone would be an incomplete
  // sequence.
  ASSERT_EQ(Qor_StringCreateFromBytes("\xE9", 1, &s.h), e_Qor_Status_Success);
  T_Qor_Char16 c = 0;
  ASSERT_EQ(Qor_StringGetCharAt(s, 0, &c), e_Qor_Status_Success);
  // Where char is signed, widening it directly would give 0xFFE9.
  EXPECT_EQ(c, 0x00E9);
  // This unit does not fit into 8 bits, so the byte already stored is widened as well, a second
  // place where its sign could slip in.
  ASSERT_EQ(Qor_StringAppendChar(s, 0x20AC), e_Qor_Status_Success);
  EXPECT_FALSE(Is8Bit(s));
  EXPECT_EQ(CodeUnitsOf(s), (std::vector<T_Qor_Char16>{0x00E9, 0x20AC}));
  EXPECT_EQ(Utf8Of(s), "\xC3\xA9\xE2\x82\xAC");
}

TEST(CoreStringWidth, EightBitTextBecomesUcs2AndBackOnlyByTheDocumentedOperations) {
  CoreText s("abc");
  EXPECT_TRUE(Is8Bit(s));
  // The call takes a 16-bit unit, yet a value that fits leaves the text narrow.
  ASSERT_EQ(Qor_StringAppendChar(s, 'd'), e_Qor_Status_Success);
  EXPECT_TRUE(Is8Bit(s));
  ASSERT_EQ(Qor_StringAppendUtf8(s, "\xC3\xA9"), e_Qor_Status_Success);
  EXPECT_FALSE(Is8Bit(s));
  EXPECT_EQ(Utf8Of(s), "abcd\xC3\xA9");
  // Appending ASCII never narrows a wide text; the width is chosen anew only when the whole
  // content is replaced or cleared.
  ASSERT_EQ(Qor_StringAppendAscii(s, "!"), e_Qor_Status_Success);
  EXPECT_FALSE(Is8Bit(s));
  ASSERT_EQ(Qor_StringAssignUtf8(s, "plain"), e_Qor_Status_Success);
  EXPECT_TRUE(Is8Bit(s));
  // Makes the text wide once more, so that the clear below has a width to reset.
  ASSERT_EQ(Qor_StringAssignUtf8(s, "\xE2\x82\xAC"), e_Qor_Status_Success);
  ASSERT_EQ(Qor_StringClear(s), e_Qor_Status_Success);
  EXPECT_TRUE(Is8Bit(s));
}

TEST(CoreStringConversion, AsciiOutputReplacesNonAsciiAndSaysSo) {
  CoreText s("a\xC3\xA9z");
  T_Qor_UInt32 size = 0;
  ASSERT_EQ(Qor_StringGetAsciiSize(s, &size), e_Qor_Status_Success);
  // Three units and the NUL. The check must be fatal because the fixed buffer below relies on it.
  ASSERT_EQ(size, 4u);
  char buffer[4];
  // The status is a notice, not a refusal: the output is complete, with a space in place of the
  // e-acute. The quiet variant writes the same text without the notice.
  EXPECT_EQ(Qor_StringConvertStringToAscii(s, buffer), e_Qor_Status_NonAscii);
  EXPECT_STREQ(buffer, "a z");
  EXPECT_EQ(Qor_StringConvertStringToAsciiQuiet(s, buffer), e_Qor_Status_Success);
  CoreText plain("az");
  EXPECT_EQ(Qor_StringConvertStringToAscii(plain, buffer), e_Qor_Status_Success);
  EXPECT_STREQ(buffer, "az");
}

TEST(CoreStringConversion, Utf8SizeCountsEachCharacterOnce) {
  CoreText s;
  // The text is built unit by unit, so the size cannot come from a UTF-8 source and has to be
  // worked out from the units.
  ASSERT_EQ(Qor_StringCreateNullString(&s.h), e_Qor_Status_Success);
  ASSERT_EQ(Qor_StringAppendChar(s, 0x00E9), e_Qor_Status_Success);
  ASSERT_EQ(Qor_StringAppendChar(s, 0x20AC), e_Qor_Status_Success);
  T_Qor_UInt32 size = 0;
  ASSERT_EQ(Qor_StringGetUtf8Size(s, &size), e_Qor_Status_Success);
  // Two bytes for U+00E9, three for U+20AC and one for the NUL.
  EXPECT_EQ(size, 6u);
}

TEST(CoreStringCreation, BytesStopAtNulButAssignedBytesKeepIt) {
  CoreText s;
  // The same five bytes give two units here and five below: creation treats the NUL as the end,
  // assignment as content.
  ASSERT_EQ(Qor_StringCreateFromBytes("ab\0cd", 5, &s.h), e_Qor_Status_Success);
  EXPECT_EQ(CodeUnitsOf(s), (std::vector<T_Qor_Char16>{'a', 'b'}));
  ASSERT_EQ(Qor_StringAssignBytes(s, "ab\0cd", 5), e_Qor_Status_Success);
  EXPECT_EQ(CodeUnitsOf(s), (std::vector<T_Qor_Char16>{'a', 'b', 0, 'c', 'd'}));
}

TEST(CoreStringCreation, RefusedArgumentsAnswerTheirStatusAndWriteNothing) {
  T_Qor_HString h = nullptr;
  EXPECT_EQ(Qor_StringCreateNullString(nullptr), e_Qor_Status_NullPointer);
  // A missing source answers InvalidHandle, a missing place for the result NullPointer.
  EXPECT_EQ(Qor_StringCreateFromBytes(nullptr, 3, &h), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_StringCreateFromUtf8(nullptr, &h), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_StringCreateFromUtf8Bytes("x", 1, nullptr), e_Qor_Status_NullPointer);
  EXPECT_EQ(Qor_StringCreateFromAscii(nullptr, &h), e_Qor_Status_InvalidHandle);
  // Still null after the refused creations, so a caller that ignores the status holds no half-made
  // handle.
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(Qor_StringAssignAscii(nullptr, "x"), e_Qor_Status_InvalidHandle);
}

TEST(CoreStringCreation, ReservedCapacityHoldsTheTextWithoutRegrowing) {
  CoreText s;
  ASSERT_EQ(Qor_StringCreateWithCapacity(2000, &s.h), e_Qor_Status_Success);
  T_Qor_Bool empty = 0;
  ASSERT_EQ(Qor_StringIsNull(s, &empty), e_Qor_Status_Success);
  // "Null" here means an empty text; the handle itself is valid.
  EXPECT_EQ(empty, 1);
  // Growing would move the text to another buffer, so the address is kept to compare after the
  // assignment.
  const void* buffer = s.h->record->buffer;
  const std::string text(2000, 'x');
  ASSERT_EQ(Qor_StringAssignAscii(s, text.c_str()), e_Qor_Status_Success);
  EXPECT_EQ(s.h->record->buffer, buffer);
  EXPECT_EQ(Utf8Of(s), text);
}

// Short texts live in their record's own room and move out when they
// outgrow it: around its size, in either width, every text stays whole,
// and a copy edited past the room leaves the original as it was.
TEST(CoreStringCreation, TextsAroundTheRecordsOwnRoomKeepEveryUnit) {
  // Taken from the record type, so the lengths tried follow a change of the room's size.
  const size_t room = sizeof(T_Qor_StringRecord::room);
  for (const bool wide : {false, true}) {
    // Lengths run past the room in bytes. Wide text fills it at about half as many characters, so
    // both widths cross the limit within the loop.
    for (size_t n = 0; n < room + 8; n++) {
      const std::string text(n, 'a');
      const std::string utf8 = wide ? text + "\xC3\xA9" : text;  // an e-acute makes it UCS-2
      SCOPED_TRACE(utf8);
      CoreText s(utf8.c_str());
      ASSERT_EQ(Is8Bit(s), !wide);
      CoreText copy;
      ASSERT_EQ(Qor_StringCreateCopy(s, &copy.h), e_Qor_Status_Success);
      // The copy is edited first, while both handles still share; the later edit of the original
      // then works on a record it holds alone.
      ASSERT_EQ(Qor_StringAppendAscii(copy, "0123456789"), e_Qor_Status_Success);
      ASSERT_EQ(Qor_StringAppendAscii(s, "xyz"), e_Qor_Status_Success);
      EXPECT_EQ(Utf8Of(copy), utf8 + "0123456789");
      EXPECT_EQ(Utf8Of(s), utf8 + "xyz");
    }
  }
}

TEST(CoreStringSubstring, TakesTheRangeCutAtTheEndEvenFromItself) {
  CoreText hello("hello");
  CoreText part;
  ASSERT_EQ(Qor_StringCreateNullString(&part.h), e_Qor_Status_Success);
  // Only three units follow position 2, so the count of 100 is cut to 3.
  ASSERT_EQ(Qor_StringAssignSubstring(part, hello, 2, 100), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(part), "llo");
  // The start must lie on an existing unit; 5 is the length of "hello" and already outside.
  EXPECT_EQ(Qor_StringAssignSubstring(part, hello, 5, 1), e_Qor_Status_OutOfBounds);

  // Source and target are one handle, so the range must survive being written over its own text.
  ASSERT_EQ(Qor_StringAssignSubstring(hello, hello, 1, 3), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(hello), "ell");
  CoreText shared;
  ASSERT_EQ(Qor_StringCreateCopy(hello, &shared.h), e_Qor_Status_Success);
  // Here the text is also shared with another handle, which must keep "ell" while this one shrinks
  // to "l".
  ASSERT_EQ(Qor_StringAssignSubstring(shared, shared, 1, 1), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(shared), "l");
  EXPECT_EQ(Utf8Of(hello), "ell");

  CoreText wide("x\xE2\x82\xACy");
  // Position and count are in units, not bytes: the euro sign is one unit at position 1 although
  // it takes three bytes in UTF-8.
  ASSERT_EQ(Qor_StringAssignSubstring(part, wide, 1, 1), e_Qor_Status_Success);
  EXPECT_EQ(Utf8Of(part), "\xE2\x82\xAC");
  CoreText empty("");
  // An empty text has no valid start, so even 0 is refused.
  EXPECT_EQ(Qor_StringAssignSubstring(part, empty, 0, 1), e_Qor_Status_OutOfBounds);
}

TEST(CoreStringAccess, PositionsBeyondTheTextAreRefused) {
  CoreText s("ab");
  T_Qor_Char16 c = 0;
  // For two units the last position is 1; the length itself is already out of bounds.
  EXPECT_EQ(Qor_StringGetCharAt(s, 2, &c), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(Qor_StringGetCharAt(s, 1, &c), e_Qor_Status_Success);
  EXPECT_EQ(c, 'b');
  EXPECT_EQ(Qor_StringGetCharAt(s, 0, nullptr), e_Qor_Status_NullPointer);
}

}  // namespace
