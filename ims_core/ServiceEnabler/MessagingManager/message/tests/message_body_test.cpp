// Kind bodies: the pager's parts and their body record, the alert's note,
// its document and body record, and the received bodies a pager takes in.
#include "message_world.h"

namespace {

using message_test::BytesOf;
using message_test::Message;
using message_test::PartsOf;

// Builds the list a caller would pass to SetParts. The vector stores bare pointers to the parts,
// so the result has to be released with DestroyParts.
T_Qor_Vector Parts(const std::vector<std::pair<std::string, std::string>>& parts) {
  T_Qor_Vector h = nullptr;
  Qor_VectorCreate(&h);
  for (const auto& [type, content] : parts) {
    CoreText t(type.c_str());
    CoreText c(content.c_str());
    T_Qor_ImPart* p = nullptr;
    Qor_ImPartCreate(t, c, &p);
    Qor_VectorAddItem(h, p);
  }
  return h;
}

// The parts are reachable only through the vector, so they are destroyed first and the vector
// last. Its slots still hold the old pointers after the loop and must not be read again.
void DestroyParts(T_Qor_Vector* ph) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(*ph, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(*ph, i, &item);
    auto* p = static_cast<T_Qor_ImPart*>(item);
    Qor_ImPartDestroy(&p);
  }
  Qor_VectorDestroy(ph);
}

// Calls the kind's own method with the kind data and an empty writer, so the bytes are those of
// the body alone, without the rest of the message record.
Record SerializedBody(const Message& m) {
  T_Qor_DataStream w = nullptr;
  Qor_DataStreamCreateWriter(0, &w);
  EXPECT_EQ(m.h->m_pMethods->m_fpSerializeBody(m.data, w), e_Qor_Status_Success);
  Record bytes = BytesOf(w);
  Qor_DataStreamDestroy(&w);
  return bytes;
}

// The record is taken by value and so stays alive until the reader is destroyed. The rewrite flag
// starts at 1, which shows that the method clears it, for refused records too.
T_Qor_Status DeserializeBody(const Message& m, Record bytes) {
  T_Qor_DataStream r = nullptr;
  Qor_DataStreamCreateReader(static_cast<T_Qor_UInt32>(bytes.size()), bytes.data(), &r);
  T_Qor_Bool rewrite = 1;
  const T_Qor_Status status = m.h->m_pMethods->m_fpDeserializeBody(m.data, r, &rewrite);
  EXPECT_EQ(rewrite, 0);
  Qor_DataStreamDestroy(&r);
  return status;
}

// The first byte must be 0, and a record starting with 1 is refused. Two bytes then count the
// parts, lowest first, and each part is its type and its content as length-prefixed texts.
// "text/plain" (10) with "hi" (2) gives 3 + 4 + 10 + 4 + 2 = 23 bytes. Changing this layout would
// make stored messages unreadable.
TEST(PagerBody, RecordBytesAreTheStoreFormat) {
  const Record none = {0x00, 0x00, 0x00};
  const Record hi = {0x00, 0x01, 0x00, 0x0A, 0x00, 0x00, 0x00, 't', 'e', 'x', 't', '/',
                     'p',  'l',  'a',  'i',  'n',  0x02, 0x00, 0x00, 0x00, 'h', 'i'};
  Message m = Message::Pager();
  EXPECT_EQ(SerializedBody(m), none);
  T_Qor_Vector hParts = Parts({{"text/plain", "hi"}});
  Qor_ImMessageSetParts(m.h, hParts);
  // The caller's parts go before the body is serialized, so the message must have made its own
  // copies.
  DestroyParts(&hParts);
  EXPECT_EQ(SerializedBody(m), hi);

  Message back = Message::Pager();
  EXPECT_EQ(DeserializeBody(back, hi), e_Qor_Status_Success);
  EXPECT_EQ(PartsOf(back.h), PartsOf(m.h));
  EXPECT_EQ(DeserializeBody(back, {0x01, 0x00, 0x00}), e_Qor_Status_InvalidParameter);
  // A count of 65535 parts behind three bytes: refused at the first missing one.
  EXPECT_TRUE(Qor_IsFailure(DeserializeBody(back, {0x00, 0xFF, 0xFF})));
  // Neither refused record touched the body: the part read from the good record is still there.
  EXPECT_EQ(PartsOf(back.h).size(), 1u);
}

// A clone starts out marked as changed. Releasing a body is allowed to do nothing: the first
// release answers success and still keeps both parts.
TEST(PagerBody, CloneCopiesPartsAndReleaseKeepsAChangedBody) {
  Message m = Message::Pager();
  T_Qor_Vector hParts = Parts({{"text/plain", "one"}, {"text/html", "<b>\xC3\xA9</b>"}});
  Qor_ImMessageSetParts(m.h, hParts);
  DestroyParts(&hParts);
  Message copy;
  ASSERT_EQ(m.h->m_pMethods->m_fpClone(m.h, &copy.h), e_Qor_Status_Success);
  // The clone call fills in only the handle, so the wrapper's pointer to the kind data is set by
  // hand.
  copy.data = copy.h->m_pKindData;
  EXPECT_EQ(PartsOf(copy.h), PartsOf(m.h));
  EXPECT_EQ(copy.h->m_bBodyChanged, 1);
  EXPECT_EQ(m.h->m_pMethods->m_fpReleaseBody(m.data), e_Qor_Status_Success);
  EXPECT_EQ(PartsOf(m.h).size(), 2u);  // never stored: nothing to reload it from
  // These three fields describe a body that is stored, unchanged and loaded. Now the release does
  // drop the parts.
  m.h->m_eStoreState = 3;
  m.h->m_bBodyChanged = 0;
  m.h->m_bBodyLoaded = 1;
  m.h->m_pMethods->m_fpReleaseBody(m.data);
  EXPECT_TRUE(PartsOf(m.h).empty());
}

std::string BodyText(const Message& m) {
  T_Qor_HString h = nullptr;
  EXPECT_EQ(m.h->m_pMethods->m_fpGetBodyText(m.data, &h), e_Qor_Status_Success);
  return TakeUtf8(h);
}

// Goes through the public getter and the message handle, so it works even for a clone whose data
// pointer was not set.
std::string NoteOf(const Message& m) {
  T_Qor_HString h = nullptr;
  Qor_ImMessageGetNote(m.h, &h);
  return TakeUtf8(h);
}

TEST(AlertBody, WritesItsDocumentAroundTheEscapedNote) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<alert>\n<note>";
  const std::string tail = "</note>\n</alert>";
  // Pins the fixed text: a declaration of 38, "<alert>" of 7, "<note>" of 6 and two line breaks
  // make 53, so an alert with an empty note is 53 + 16 = 69 bytes.
  ASSERT_EQ(head.size(), 53u);
  ASSERT_EQ(tail.size(), 16u);
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a<&'", "a&lt;&amp;&apos;"},
      {"\"x\" > y", "&quot;x&quot; &gt; y"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // UTF-8 kept, no blanks
  };
  for (const auto& [note, written] : cases) {
    Message m = Message::Alert();
    CoreText text(note.c_str());
    m.h->m_pMethods->m_fpSetNote(m.data, text);
    EXPECT_EQ(BodyText(m), head + written + tail) << note;
  }
}

// Names are case-sensitive, so NOTE is passed over and the note stays empty without an error. The
// text ends at the first child element, giving "before". With several notes the last one counts,
// even when it is empty.
TEST(AlertBody, ReadsTheNoteOfAnyDocumentHoldingOne) {
  const std::pair<std::string, std::string> cases[] = {
      {"<alert><note>hello</note></alert>", "hello"},
      {"<?xml version=\"1.0\"?><alert><note>hello</note></alert>", "hello"},
      {"<alert><NOTE>hello</NOTE></alert>", ""},
      {"<alert><note></note></alert>", ""},
      {"<alert><note>a &amp; b</note></alert>", "a & b"},
      {"<alert><note>before<b>x</b>after</note></alert>", "before"},
      {"<alert><note>one</note><note>two</note></alert>", "two"},
      {"<alert><note>one</note><note/></alert>", ""},
      {"<alert><note lang=\"de\">attr</note></alert>", "attr"},
      {"<p:alert xmlns:p=\"urn:x\"><p:note>prefixed</p:note></p:alert>", "prefixed"},
      {"<alert><note>\xC3\xA9t\xC3\xA9</note></alert>", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& [document, note] : cases) {
    Message m = Message::Alert();
    EXPECT_EQ(m.h->m_pMethods->m_fpParseBody(m.data, document.data(),
                                             static_cast<T_Qor_UInt32>(document.size())),
              e_Qor_Status_Success)
        << document;
    EXPECT_EQ(NoteOf(m), note) << document;
  }
}

// The first document has already delivered the text "open" when its closing tag turns out wrong,
// so the note may only be replaced once the whole document has been accepted. The long one has
// 65563 bytes and is passed with a 32-bit length, so it arrives uncut.
TEST(AlertBody, BadDocumentsLeaveTheNote) {
  const std::string cases[] = {
      "<alert><note>open</alert>",
      "<!DOCTYPE alert [<!ENTITY e \"x\">]><alert><note>&e;</note></alert>",
      "<alert><note>" + std::string(65535, 'a') + "</note></alert>",
      "<alert><u:note>unbound</u:note></alert>",
  };
  for (const std::string& document : cases) {
    Message m = Message::Alert();
    CoreText kept("kept");
    m.h->m_pMethods->m_fpSetNote(m.data, kept);
    EXPECT_TRUE(Qor_IsFailure(m.h->m_pMethods->m_fpParseBody(
        m.data, document.data(), static_cast<T_Qor_UInt32>(document.size()))))
        << document.substr(0, 60);
    EXPECT_EQ(NoteOf(m), "kept");
  }
}

// The alert's record is a zero byte and the note as a length-prefixed text, with no count in
// between. As with the pager, another first byte is refused and leaves the present note alone.
TEST(AlertBody, RecordBytesAndCloneKeepTheNote) {
  Message m = Message::Alert();
  CoreText hi("hi");
  m.h->m_pMethods->m_fpSetNote(m.data, hi);
  EXPECT_EQ(SerializedBody(m), (Record{0x00, 0x02, 0x00, 0x00, 0x00, 0x68, 0x69}));
  Message back = Message::Alert();
  EXPECT_EQ(DeserializeBody(back, SerializedBody(m)), e_Qor_Status_Success);
  EXPECT_EQ(NoteOf(back), "hi");
  EXPECT_EQ(DeserializeBody(back, {0x01, 0, 0, 0, 0}), e_Qor_Status_InvalidParameter);
  EXPECT_EQ(NoteOf(back), "hi");
  Message copy;
  ASSERT_EQ(m.h->m_pMethods->m_fpClone(m.h, &copy.h), e_Qor_Status_Success);
  EXPECT_EQ(NoteOf(copy), "hi");
  EXPECT_EQ(copy.h->m_bBodyChanged, 1);
}

}  // namespace
