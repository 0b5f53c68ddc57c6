// The message record: creation by kind, copies, the stored header record
// written and read back, and the setters the controller composes with.
#include "message_world.h"

namespace {

using message_test::BytesOf;
using message_test::Contact;
using message_test::Message;
using message_test::RecipientsOf;
using message_test::UriOf;
using message_test::RecipientVector;
using message_test::DestroyRecipientVector;

// A fresh message counts one recipient although none was added, and starts in store state 1 and
// state New. Kind 6 is the last one accepted and 7 the first refused, so a new kind has to move
// both bounds here.
TEST(MessageRecord, IsCreatedForKindsZeroToSixOnly) {
  for (T_Qor_Int32 kind = 0; kind <= 6; ++kind) {
    T_Qor_ImMessage h = nullptr;
    EXPECT_EQ(Qor_ImMessageCreate(kind, &h), e_Qor_Status_Success) << kind;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->m_eStoreState, 1);
    EXPECT_EQ(h->m_uiRecipientCount, 1u);
    EXPECT_EQ(h->m_eState, e_Qor_ImMessageState_New);
    // Destroy takes the handle's address because it also clears it.
    Qor_ImMessageDestroy(&h);
    EXPECT_EQ(h, nullptr);
  }
  // The handle starts as a made-up non-null value, so the null checked below can only come from
  // the refused create itself.
  T_Qor_ImMessage h = reinterpret_cast<T_Qor_ImMessage>(1);
  EXPECT_EQ(Qor_ImMessageCreate(7, &h), e_Qor_Status_IllegalArgument);
  EXPECT_EQ(h, nullptr);
}

// A copy is a message not yet sent: it takes the recipients but not the progress. The source is
// moved to Sending and given a send time first, so a clone that merely copied every field would
// fail the last three checks.
TEST(MessageRecord, CopyKeepsRecipientsInOrderAndStartsNew) {
  Message m = Message::Pager();
  T_Qor_Vector hList = RecipientVector({{"sip:a@x.org", 0}, {"sip:b@x.org", 1}, {"sip:c@x.org", 2}});
  ASSERT_EQ(Qor_ImMessageSetRecipients(m.h, hList), e_Qor_Status_Success);
  // Entries and vector are both freed here, before the list is read again, so the message must not
  // depend on the caller's objects.
  DestroyRecipientVector(&hList);
  // The value 1 merely stands in for a controller, because a null one is refused with
  // InvalidHandle.
  Qor_ImMessageSetState(m.h, reinterpret_cast<T_Qor_ImController>(1), e_Qor_ImMessageState_Sending);
  Qor_DatetimeCreate(&m.h->m_hSendTime);

  // The empty wrapper receives the clone and destroys it at the end of the test. The clone is
  // reached through the message's method table, as calling code would do it.
  Message copy;
  ASSERT_EQ(m.h->m_pMethods->m_fpClone(m.h, &copy.h), e_Qor_Status_Success);
  EXPECT_EQ(RecipientsOf(copy.h), RecipientsOf(m.h));
  EXPECT_EQ(copy.h->m_uiRecipientCount, 3u);
  EXPECT_EQ(copy.h->m_eState, e_Qor_ImMessageState_New);
  EXPECT_EQ(copy.h->m_bChanged, 1);
  EXPECT_EQ(copy.h->m_hSendTime, nullptr);
}

// Header written, then read into a fresh message: every field comes back.
TEST(MessageRecord, HeaderRecordReadsBackIntoAFreshMessage) {
  Message m = Message::Pager();
  Contact me("sip:me@home.org");
  Contact peer("sip:peer@far.org");
  Qor_ImMessageSetLocalIdentity(m.h, me.h);
  Qor_ImMessageSetRemoteContact(m.h, &peer.h);
  T_Qor_Vector hList = RecipientVector({{"sip:a@x.org", 0}, {"sip:b@x.org", 2}});
  Qor_ImMessageSetRecipients(m.h, hList);
  DestroyRecipientVector(&hList);
  // The last character takes two bytes, so this type has 21 characters but 22 bytes. A record that
  // stored the character count as its length would cut the text in the middle of that character.
  Qor_StringCreateFromUtf8("text/plain; charset=\xC3\xA9", &m.h->m_hContentType);
  Qor_DatetimeCreate(&m.h->m_hSendTime);
  Qor_DatetimeFromSeconds(m.h->m_hSendTime, 1600000000);
  m.h->m_bRemoveWhenSent = 1;
  m.h->m_ucReserved = 77;

  T_Qor_DataStream w = nullptr;
  Qor_DataStreamCreateWriter(0, &w);
  ASSERT_EQ(Qor_ImMessageWriteHeader(m.h, w), e_Qor_Status_Success);
  // BytesOf copies the bytes out of the writer, so they outlive the stream destroyed on the next
  // line.
  Record bytes = BytesOf(w);
  Qor_DataStreamDestroy(&w);
  // The first byte is the format version. A change of the layout needs a new number here, because
  // the reader tells records apart by it and refuses version 2 in the next test.
  ASSERT_EQ(bytes[0], 3);

  Message back = Message::Pager();
  T_Qor_DataStream r = nullptr;
  Qor_DataStreamCreateReader(static_cast<T_Qor_UInt32>(bytes.size()), bytes.data(), &r);
  // Set to 1 beforehand so that the 0 expected below must have been written by the read.
  T_Qor_Bool answer = 1;
  ASSERT_EQ(Qor_ImMessageReadHeader(back.h, r, &answer), e_Qor_Status_Success);
  Qor_DataStreamDestroy(&r);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(Utf8Of(back.h->m_hContentType), "text/plain; charset=\xC3\xA9");
  EXPECT_EQ(UriOf(back.h->m_hLocalContact), "sip:me@home.org");
  EXPECT_EQ(UriOf(back.h->m_hRemoteContact), "sip:peer@far.org");
  EXPECT_EQ(RecipientsOf(back.h), RecipientsOf(m.h));
  EXPECT_EQ(back.h->m_bRemoveWhenSent, 1);
  EXPECT_EQ(back.h->m_ucReserved, 77);
  // Only the send time was set, so the receive time has to come back as absent and not as a date
  // of zero seconds.
  EXPECT_EQ(back.h->m_hReceiveTime, nullptr);
  T_Qor_UInt32 seconds = 0;
  Qor_DatetimeToSeconds(back.h->m_hSendTime, &seconds);
  EXPECT_EQ(seconds, 1600000000u);
}

// A refused header must not leave traces: the answer is cleared, and after the first record the
// message is still New. The same message is then used for the second record, so the first refusal
// must leave it usable.
TEST(MessageRecord, HeaderOfAnotherVersionOrCutShortIsRefused) {
  Message m = Message::Pager();
  Record other = {2, 3, 0};
  T_Qor_DataStream r = nullptr;
  Qor_DataStreamCreateReader(3, other.data(), &r);
  T_Qor_Bool answer = 1;
  EXPECT_EQ(Qor_ImMessageReadHeader(m.h, r, &answer), e_Qor_Status_InvalidParameter);
  Qor_DataStreamDestroy(&r);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(m.h->m_eState, e_Qor_ImMessageState_New);

  // Count 1000 recipients behind a record that holds none: refused at the
  // first missing one, nothing allocated for the rest.
  Record cut = {3, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xE8, 0x03, 0, 0};
  Qor_DataStreamCreateReader(static_cast<T_Qor_UInt32>(cut.size()), cut.data(), &r);
  // Any failure will do here, unlike the version check above, which insists on InvalidParameter.
  // What counts is that no half-read recipient list stays in the message.
  EXPECT_TRUE(Qor_IsFailure(Qor_ImMessageReadHeader(m.h, r, &answer)));
  Qor_DataStreamDestroy(&r);
  EXPECT_TRUE(RecipientsOf(m.h).empty());
}

// A stored record that loads is written again; that record loads and is
// written to the same bytes, its remote contact's URI too.
TEST(MessageRecord, AStoredHeaderWrittenAgainStaysTheSame) {
  // A system message whose remote contact a damaged store keeps as a name
  // and a control byte in brackets.
  const Record stored = {3, 2, 1,                            // version, state, kind
                         4, 0, 0, 0, 't', 'e', 'x', 't',     // content type
                         0, 3, 1,                            // reserved, store state, removed once sent
                         0, 0, 0, 1,                         // no local contact, no times; parts set
                         1, 7, 0, 0, 0, 'P', 'i', 'e', ' ', '<', 0x10, '>',  // the remote contact
                         0, 0, 0, 0, 0,                      // no shared URI, its state
                         0, 0, 0, 0};                        // no recipients
  // Writes the message's header into a stream of its own and returns a copy of the bytes, so that
  // two writes can be compared after their messages are gone.
  const auto written = [](T_Qor_ImMessage h) {
    T_Qor_DataStream w = nullptr;
    Qor_DataStreamCreateWriter(0, &w);
    EXPECT_EQ(Qor_ImMessageWriteHeader(h, w), e_Qor_Status_Success);
    Record bytes = BytesOf(w);
    Qor_DataStreamDestroy(&w);
    return bytes;
  };
  T_Qor_ImMessage h = nullptr;
  // LoadStored makes the message itself, where ReadHeader fills an existing one, so the test has
  // to destroy the result. Lengths in the record are four bytes, lowest first: 7, 0, 0, 0 covers
  // the contact from its P to the closing bracket.
  ASSERT_EQ(Qor_ImMessageLoadStored(e_Qor_ImMessageKind_System, 0, 7, stored.data(),
                                    static_cast<T_Qor_UInt32>(stored.size()), &h),
            e_Qor_Status_Success);
  // The first rewrite is the reference, not the stored bytes: loading may tidy a damaged record
  // once, but from then on loading and writing must change nothing.
  const Record once = written(h);
  Qor_ImMessageDestroy(&h);
  ASSERT_EQ(Qor_ImMessageLoadStored(e_Qor_ImMessageKind_System, 0, 7, once.data(),
                                    static_cast<T_Qor_UInt32>(once.size()), &h),
            e_Qor_Status_Success);
  EXPECT_EQ(written(h), once);
  Qor_ImMessageDestroy(&h);
}

// Each setter has its own condition. The parts depend on kind and state, the remote contact on the
// state, and the recipients on a list that is not empty.
TEST(MessageRecord, SettersKeepToTheirKindsAndStates) {
  Message m = Message::Pager();
  T_Qor_Vector hParts = nullptr;
  Qor_VectorCreate(&hParts);
  EXPECT_EQ(Qor_ImMessageSetParts(m.h, hParts), e_Qor_Status_Success);
  // Written straight into the field, which avoids the transition check and the need for a
  // controller.
  m.h->m_eState = e_Qor_ImMessageState_Sending;
  EXPECT_EQ(Qor_ImMessageSetParts(m.h, hParts), e_Qor_Status_IllegalState);
  Contact peer("sip:p@x.org");
  EXPECT_EQ(Qor_ImMessageSetRemoteContact(m.h, &peer.h), e_Qor_Status_IllegalState);
  Message alert = Message::Alert();
  EXPECT_EQ(Qor_ImMessageSetParts(alert.h, hParts), e_Qor_Status_NotSupported);
  // The same empty vector that passed as a list of parts is refused as a list of recipients. The
  // message is still Sending, yet the answer concerns the argument, and the recipients set below
  // are accepted in that same state.
  EXPECT_EQ(Qor_ImMessageSetRecipients(m.h, hParts), e_Qor_Status_IllegalArgument);
  Qor_VectorDestroy(&hParts);

  // Its own list handed back keeps its entries.
  CoreText uri("sip:own@x.org");
  Qor_ImMessageAddRecipientUri(m.h, uri, e_Qor_ImRecipientKind_Cc);
  T_Qor_Vector hOwn = nullptr;
  // The getter hands out the list the message itself holds. A setter that emptied the old list
  // before copying the new one would therefore destroy its own input.
  Qor_ImMessageGetRecipients(m.h, &hOwn);
  EXPECT_EQ(Qor_ImMessageSetRecipients(m.h, hOwn), e_Qor_Status_Success);
  EXPECT_EQ(RecipientsOf(m.h), (message_test::Entries{{"sip:own@x.org", 1}}));
}

// What counts as having a recipient depends on the kind: a pager looks at its list, an alert at
// its remote contact, and a message made without kind data cannot answer.
TEST(MessageRecord, HasRecipientAndNoteAnswerPerKind) {
  T_Qor_ImMessage hBase = nullptr;
  Qor_ImMessageCreate(e_Qor_ImMessageKind_Sms, &hBase);
  // Starts at 1 to show that even the refused call clears the answer.
  T_Qor_Bool has = 1;
  EXPECT_EQ(Qor_ImMessageHasRecipient(hBase, &has), e_Qor_Status_NotSupported);
  EXPECT_EQ(has, 0);
  Qor_ImMessageDestroy(&hBase);

  Message pager = Message::Pager();
  Qor_ImMessageHasRecipient(pager.h, &has);
  EXPECT_EQ(has, 0);
  CoreText uri("sip:list@x.org");
  Qor_ImMessageAddRecipientUri(pager.h, uri, 0);
  Qor_ImMessageHasRecipient(pager.h, &has);
  EXPECT_EQ(has, 1);  // a pager goes to its list

  Message alert = Message::Alert();
  Qor_ImMessageAddRecipientUri(alert.h, uri, 0);
  Qor_ImMessageHasRecipient(alert.h, &has);
  EXPECT_EQ(has, 0);  // an alert only to its peer
  Contact peer("sip:p@x.org");
  Qor_ImMessageSetRemoteContact(alert.h, &peer.h);
  Qor_ImMessageHasRecipient(alert.h, &has);
  EXPECT_EQ(has, 1);

  // The text mixes a two-byte character with characters that XML reserves. It must come back
  // exactly as given, so whatever escaping the body needs has to be undone on reading.
  CoreText note("na\xC3\xAFve & <b>");
  // The kind table's function takes the kind data, not the message handle, which is why the
  // wrapper keeps both.
  alert.h->m_pMethods->m_fpSetNote(alert.data, note);
  T_Qor_HString hNote = nullptr;
  EXPECT_EQ(Qor_ImMessageGetNote(alert.h, &hNote), e_Qor_Status_Success);
  EXPECT_EQ(TakeUtf8(hNote), "na\xC3\xAFve & <b>");
  // Media types compare without regard to case, so the upper-case spelling must still be
  // recognised as an alert body.
  Qor_StringAssignAscii(alert.h->m_hContentType, "APPLICATION/VND.POC.ALERT+XML");
  EXPECT_EQ(Qor_ImMessageGetNote(alert.h, &hNote), e_Qor_Status_Success);
  Qor_StringDestroy(&hNote);
  // The body has not changed; the declared type alone makes the note unavailable.
  Qor_StringAssignAscii(alert.h->m_hContentType, "MULTIPART/MIXED");
  EXPECT_EQ(Qor_ImMessageGetNote(alert.h, &hNote), e_Qor_Status_NotSupported);
  EXPECT_EQ(Qor_ImMessageGetNote(pager.h, &hNote), e_Qor_Status_NotSupported);
}

}  // namespace
