// Unbound messages and body records: header storage by id and by name, the
// by-name iterator, body ownership and the bounds of every copy-out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sip_message_test_support.h"

namespace {

TEST(SipMessageUnbound, StartsEmptyAndKeepsOneValuePerId) {
  Message m;
  // The start values differ from the expected -1 and 0, so the getters have to write their
  // results.
  T_Qor_Int32 method = 0;
  T_Qor_UInt16 code = 1;
  Qor_SipMessageGetMethod(m, &method);
  Qor_SipMessageGetStatusCode(m, &code);
  EXPECT_EQ(method, -1);
  EXPECT_EQ(code, 0);
  Qor_SipMessageSetMethod(m, e_Qor_SipMethod_Message);
  Qor_SipMessageGetMethod(m, &method);
  EXPECT_EQ(method, e_Qor_SipMethod_Message);

  T_Qor_HString h = nullptr;
  EXPECT_EQ(Qor_SipMessageGetHeaderValue(m, 0, e_Qor_SipHeader_Expires, &h), e_Qor_Status_NotFound);
  Qor_SipMessageSetHeader(m, e_Qor_SipHeader_Expires, CoreText("60"));
  // A second value under the same id replaces the first instead of adding an occurrence. The read
  // gives 3600 and the count below stays at 1.
  Qor_SipMessageSetHeader(m, e_Qor_SipHeader_Expires, CoreText("3600"));
  ASSERT_EQ(Qor_SipMessageGetHeaderValue(m, 0, e_Qor_SipHeader_Expires, &h), e_Qor_Status_Success);
  EXPECT_EQ(TakeUtf8(h), "3600");
  // A set slot asked for occurrence 1 is out of bounds, while an unset slot is not found. Either
  // way there is no value, so callers should not rely on one of the two codes.
  EXPECT_EQ(Qor_SipMessageGetHeaderValue(m, 1, e_Qor_SipHeader_Expires, &h),
            e_Qor_Status_OutOfBounds);
  // A failed read hands back a null handle, so an earlier value cannot be mistaken for the answer.
  EXPECT_EQ(h, nullptr);
  T_Qor_UInt8 count = 9;
  Qor_SipMessageHasHeader(m, e_Qor_SipHeader_Expires, &count);
  EXPECT_EQ(count, 1);
  Qor_SipMessageHasHeader(m, e_Qor_SipHeader_Date, &count);
  EXPECT_EQ(count, 0);
}

TEST(SipMessageUnbound, RefusesIdsWithoutASlotAndNullValues) {
  Message m;
  T_Qor_HString h = nullptr;
  T_Qor_UInt8 count = 0;
  EXPECT_EQ(Qor_SipMessageSetHeader(m, -1, CoreText("x")), e_Qor_Status_InvalidParameter);
  // RetryAfter has a row in the header table but no slot in an unbound message, so this id is
  // refused just like -1 and 1000.
  EXPECT_EQ(Qor_SipMessageSetHeader(m, e_Qor_SipHeader_RetryAfter, CoreText("x")),
            e_Qor_Status_InvalidParameter);
  EXPECT_EQ(Qor_SipMessageSetHeader(m, 1000, CoreText("x")), e_Qor_Status_InvalidParameter);
  EXPECT_EQ(Qor_SipMessageSetHeader(m, e_Qor_SipHeader_Date, nullptr), e_Qor_Status_InvalidHandle);
  // Bad ids get a different answer from each call: setting reports an invalid parameter, reading
  // reports not found, and the presence check reports an unknown failure.
  EXPECT_EQ(Qor_SipMessageGetHeaderValue(m, 0, -1, &h), e_Qor_Status_NotFound);
  EXPECT_EQ(Qor_SipMessageGetHeaderValue(m, 0, 1000, &h), e_Qor_Status_NotFound);
  EXPECT_EQ(Qor_SipMessageHasHeader(m, -1, &count), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Qor_SipMessageSetReasonPhrase(m, nullptr), e_Qor_Status_InvalidHandle);
  // The refused null above must not have set a phrase, so there is still none to find.
  EXPECT_EQ(Qor_SipMessageGetReasonPhrase(m, &h), e_Qor_Status_NotFound);
  Qor_SipMessageSetReasonPhrase(m, CoreText("Busy Here"));
  Qor_SipMessageGetReasonPhrase(m, &h);
  EXPECT_EQ(TakeUtf8(h), "Busy Here");
}

// Lists the headers kept by name as "name=value" in stored order. Both texts are copied first,
// because the pair stays with the message and is not freed here.
std::vector<std::string> ExtensionOrder(T_Qor_HSipMessage m) {
  std::vector<std::string> out;
  T_Qor_UInt32 count = 0;
  Qor_SipMessageGetExtensionHeaderCount(m, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_SipHeaderPair* pPair = nullptr;
    Qor_SipMessageGetExtensionHeaderAt(m, i, &pPair);
    T_Qor_HString hName = nullptr, hValue = nullptr;
    Qor_StringCreateCopy(pPair->hName, &hName);
    Qor_StringCreateCopy(pPair->hValue, &hValue);
    out.push_back(TakeUtf8(hName) + "=" + TakeUtf8(hValue));
  }
  return out;
}

TEST(SipMessageUnbound, HeadersOfOneNameStayTogether) {
  using V = std::vector<std::string>;
  Message last, first;
  // The casts make this a list of handles, so the loop fills the two messages themselves and not
  // copies of the wrapper objects.
  for (T_Qor_HSipMessage m :
       {static_cast<T_Qor_HSipMessage>(last), static_cast<T_Qor_HSipMessage>(first)}) {
    Qor_SipMessageAddHeader(m, CoreText("A"), CoreText("1"), 0);
    Qor_SipMessageAddHeader(m, CoreText("B"), CoreText("2"), 0);
  }
  // The last argument decides the place within the group: 0 puts the header behind those of the
  // same name, 1 in front of them. Starting from A=1, B=2, that gives A=1, a=3, B=2 or a=3, A=1,
  // B=2. The match ignores case, but the new header keeps its own spelling.
  Qor_SipMessageAddHeader(last, CoreText("a"), CoreText("3"), 0);
  Qor_SipMessageAddHeader(first, CoreText("a"), CoreText("3"), 1);
  EXPECT_EQ(ExtensionOrder(last), (V{"A=1", "a=3", "B=2"}));
  EXPECT_EQ(ExtensionOrder(first), (V{"a=3", "A=1", "B=2"}));
  T_Qor_SipHeaderPair* pPair = nullptr;
  // Three headers use indexes 0 to 2, so index 3 is the first one past the end.
  EXPECT_EQ(Qor_SipMessageGetExtensionHeaderAt(last, 3, &pPair), e_Qor_Status_OutOfBounds);
}

TEST(SipMessageUnbound, ByNameWalksOneNameForwardAndBack) {
  Message m;
  T_Qor_UInt16* pIt = nullptr;
  T_Qor_HString h = nullptr;
  EXPECT_EQ(Qor_SipMessageGetHeaderByName(m, CoreText("P-X"), 0, &pIt, &h), e_Qor_Status_NotFound);
  // Other and Tail surround the two P-X headers, so a walk that did not compare names would return
  // a wrong value at either end.
  Qor_SipMessageAddHeader(m, CoreText("Other"), CoreText("o"), 0);
  Qor_SipMessageAddHeader(m, CoreText("P-X"), CoreText("1"), 0);
  Qor_SipMessageAddHeader(m, CoreText("P-X"), CoreText("2"), 0);
  Qor_SipMessageAddHeader(m, CoreText("Tail"), CoreText("t"), 0);
  // Stepping needs an iterator, and the failed search above created none, so mode 1 is refused
  // here.
  EXPECT_EQ(Qor_SipMessageGetHeaderByName(m, CoreText("p-x"), 1, &pIt, &h),
            e_Qor_Status_InvalidHandle);
  ASSERT_EQ(Qor_SipMessageGetHeaderByName(m, CoreText("p-x"), 0, &pIt, &h), e_Qor_Status_Success);
  EXPECT_EQ(TakeUtf8(h), "1");
  ASSERT_EQ(Qor_SipMessageGetHeaderByName(m, CoreText("P-X"), 1, &pIt, &h), e_Qor_Status_Success);
  EXPECT_EQ(TakeUtf8(h), "2");
  EXPECT_EQ(Qor_SipMessageGetHeaderByName(m, CoreText("P-X"), 1, &pIt, &h), e_Qor_Status_NotFound);
  // Mode 2 steps back. The failed step before it left the iterator on the second header, which is
  // why the answer is "1" and not "2".
  ASSERT_EQ(Qor_SipMessageGetHeaderByName(m, CoreText("P-X"), 2, &pIt, &h), e_Qor_Status_Success);
  EXPECT_EQ(TakeUtf8(h), "1");
  EXPECT_EQ(Qor_SipMessageGetHeaderByName(m, CoreText("P-X"), 2, &pIt, &h), e_Qor_Status_NotFound);
  // The iterator is released before a new walk starts. Mode 3 then begins at the last header of
  // the name, as mode 0 begins at the first.
  Qor_SipMessageFreeHeaderIterator(&pIt);
  ASSERT_EQ(Qor_SipMessageGetHeaderByName(m, CoreText("P-X"), 3, &pIt, &h), e_Qor_Status_Success);
  EXPECT_EQ(TakeUtf8(h), "2");
  Qor_SipMessageFreeHeaderIterator(&pIt);
  EXPECT_EQ(pIt, nullptr);
}

TEST(SipBody, HeadersAreUniqueByNameAndOnlyTypeAndDispositionHaveIds) {
  T_Qor_HSipBody b = nullptr;
  ASSERT_EQ(Qor_SipBodyCreate(&b), e_Qor_Status_Success);
  T_Qor_HString h = nullptr;
  EXPECT_EQ(Qor_SipBodyAddHeader(b, CoreText("Content-ID"), CoreText("<1@x>")),
            e_Qor_Status_Success);
  // A body takes one header per name, compared without regard to case. The second value is
  // refused, not swapped in, so the read below still gives the first.
  EXPECT_EQ(Qor_SipBodyAddHeader(b, CoreText("content-id"), CoreText("<2@x>")),
            e_Qor_Status_DuplicatedEntry);
  Qor_SipBodyGetHeaderByName(b, CoreText("CONTENT-ID"), &h);
  EXPECT_EQ(TakeUtf8(h), "<1@x>");
  // A name the body lacks counts as success with a null value, whereas an unbound message reports
  // not found.
  EXPECT_EQ(Qor_SipBodyGetHeaderByName(b, CoreText("Missing"), &h), e_Qor_Status_Success);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(Qor_SipBodySetHeader(b, 20, CoreText("x")), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(Qor_SipBodyGetHeader(b, 20, &h), e_Qor_Status_NotFound);
  Qor_SipBodySetHeader(b, e_Qor_SipHeader_ContentType, CoreText("text/plain"));
  Qor_SipBodyGetHeader(b, e_Qor_SipHeader_ContentType, &h);
  EXPECT_EQ(TakeUtf8(h), "text/plain");
  // A null value clears the header here, while the same call on a message is refused. The read
  // that follows succeeds with a null handle.
  Qor_SipBodySetHeader(b, e_Qor_SipHeader_ContentType, nullptr);
  EXPECT_EQ(Qor_SipBodyGetHeader(b, e_Qor_SipHeader_ContentType, &h), e_Qor_Status_Success);
  EXPECT_EQ(h, nullptr);
  Qor_SipBodyDestroy(&b);
  EXPECT_EQ(b, nullptr);
}

TEST(SipBody, CopyOutNeedsRoomForTheWholeData) {
  T_Qor_HSipBody b = nullptr;
  Qor_SipBodyCreate(&b);
  Qor_SipBodySetData(b, "hello", 5);
  // The filler shows whether a refused copy wrote anything: after the attempt with 4 bytes of
  // room, the seven signs must be intact.
  char buffer[8] = "#######";
  T_Qor_UInt16 length = 0;
  EXPECT_EQ(Qor_SipBodyCopyData(b, 4, buffer, &length), e_Qor_Status_InsufficientBuffer);
  EXPECT_STREQ(buffer, "#######");
  // Five bytes of room are enough for five bytes of data, so no terminator is counted or may be
  // expected. The text is therefore built from the reported length.
  EXPECT_EQ(Qor_SipBodyCopyData(b, 5, buffer, &length), e_Qor_Status_Success);
  EXPECT_EQ(std::string(buffer, length), "hello");
  // Empty data replaces the old data, so the length drops from 5 to 0. A null pointer with a
  // length of 3 is refused instead.
  Qor_SipBodySetData(b, "", 0);
  Qor_SipBodyGetLength(b, &length);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(Qor_SipBodySetData(b, nullptr, 3), e_Qor_Status_InvalidHandle);
  Qor_SipBodyDestroy(&b);
}

TEST(SipMessageBodies, AddedBodiesAreIndependentCopies) {
  Message m;
  T_Qor_HSipBody b = nullptr;
  Qor_SipBodyCreate(&b);
  Qor_SipBodySetHeader(b, e_Qor_SipHeader_ContentType, CoreText("text/plain"));
  Qor_SipBodyAddHeader(b, CoreText("Content-Language"), CoreText("en"));
  Qor_SipBodySetData(b, "one", 3);
  Qor_SipMessageAddBody(m, b);
  // The same record is added twice, then changed and destroyed. Both stored bodies must still read
  // "one" and keep their language header, which works only if each add made a copy.
  Qor_SipMessageAddBody(m, b);
  Qor_SipBodySetData(b, "changed", 7);
  Qor_SipBodyDestroy(&b);
  Qor_SipMessageAddBodyData(m, 2, "{}", CoreText("application/json"));
  T_Qor_UInt8 count = 0;
  Qor_SipMessageGetBodyCount(m, &count);
  ASSERT_EQ(count, 3);
  char buffer[16] = {};
  T_Qor_UInt16 length = 0;
  // Just the two copies are checked in this loop. The third body came from the shortcut call that
  // takes data and type together, and it is checked further down.
  for (T_Qor_UInt8 i = 0; i < 2; ++i) {
    Qor_SipMessageCopyBodyData(m, i, sizeof buffer, buffer, &length);
    EXPECT_EQ(std::string(buffer, length), "one");
    // The handle is lent by the message, so it is not destroyed here.
    T_Qor_HSipBody lent = nullptr;
    Qor_SipMessageGetBodyAt(m, i, &lent);
    T_Qor_HString h = nullptr;
    Qor_SipBodyGetHeaderByName(lent, CoreText("content-language"), &h);
    EXPECT_EQ(TakeUtf8(h), "en");
  }
  T_Qor_HString h = nullptr;
  Qor_SipMessageGetBodyContentType(m, 2, &h);
  EXPECT_EQ(TakeUtf8(h), "application/json");
  Qor_SipMessageGetBodyLength(m, 2, &length);
  EXPECT_EQ(length, 2);
  T_Qor_HSipBody none = nullptr;
  EXPECT_EQ(Qor_SipMessageGetBodyAt(m, 3, &none), e_Qor_Status_OutOfBounds);
  // Missing data and a missing type are both refused, and with the same code.
  EXPECT_EQ(Qor_SipMessageAddBodyData(m, 2, nullptr, CoreText("a/b")), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_SipMessageAddBodyData(m, 2, "{}", nullptr), e_Qor_Status_InvalidHandle);
}

TEST(SipMessageBodies, ABodyCountBeyondItsFieldIsRefused) {
  Message m;
  // 255 is the highest value of the 8-bit body count, and each of these adds has to succeed before
  // the limit can be tested.
  for (int i = 0; i < 255; ++i)
    ASSERT_EQ(Qor_SipMessageAddBodyData(m, 1, "x", CoreText("a/b")), e_Qor_Status_Success);
  // The 256th body would wrap the count to 0, so it is refused, and the count read afterwards must
  // still be 255.
  EXPECT_EQ(Qor_SipMessageAddBodyData(m, 1, "x", CoreText("a/b")), e_Qor_Status_OutOfBounds);
  T_Qor_UInt8 count = 0;
  Qor_SipMessageGetBodyCount(m, &count);
  EXPECT_EQ(count, 255);
}

}  // namespace
