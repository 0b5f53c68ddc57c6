// The CPIM envelope: the bytes we write, python's email package reading
// them, our reader taking both forms, and values that would break a header.
#include <gtest/gtest.h>

#include <string>

#include "core_text.h"
#include "oracle_run.h"
#include "qor_im_session.h"
#include "qor_memory.h"
#include "qor_status.h"
#include "qor_string.h"

namespace {

// A content record holding a type and a body, released with the test.
struct Content {
  // The record owns its type and its body. The destructor releases whatever the two members hold
  // by then, which after a successful wrap is the new type and the envelope rather than what the
  // constructor put there.
  T_Qor_MsrpContent c{};
  Content(const char* type, const std::string& body) {
    Qor_StringCreateFromAscii(type, &c.hContentType);
    Qor_MsrpContentSetData(&c, body.data(), static_cast<T_Qor_UInt32>(body.size()));
  }
  ~Content() {
    Qor_StringDestroy(&c.hContentType);
    Qor_Free(&c.pData);
  }
  std::string Body() const {
    return std::string(reinterpret_cast<const char*>(c.pData), c.uiLength);
  }
  std::string Type() const { return c.hContentType != nullptr ? AsciiOf(c.hContentType) : ""; }
};

// On success the result is "type|body", on failure the body alone. A refused wrap therefore shows
// at once whether the body was left as it was, and callers get the envelope by cutting after the
// first "|", which "message/CPIM" does not contain.
std::string Wrap(const std::string& from, const std::string& to, const char* type,
                 const std::string& body, T_Qor_Status* pStatus = nullptr) {
  Content content(type, body);
  Text f(from.c_str()), t(to.c_str());
  const T_Qor_Status status = Qor_ImCpimWrap(f.h, t.h, &content.c);
  if (pStatus != nullptr) *pStatus = Qor_StatusCode(status);
  return Qor_IsSuccess(status) ? content.Type() + "|" + content.Body() : content.Body();
}

// Serves both as the result of a read and as a table row; in the reader's table the members are
// shifted by one, with the input bytes in from.
struct Read {
  T_Qor_Status status;
  std::string from, to, type, body;
};
Read ReadEnvelope(const std::string& bytes) {
  T_Ims_CpimResult r{};
  // The strings start empty and are filled only from handles that are not null, so a missing
  // recipient and an empty one look the same here.
  Read read{
      Qor_StatusCode(Ims_CpimParse(bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()), &r)), "",
      "", "", ""};
  if (r.hFrom != nullptr) read.from = AsciiOf(r.hFrom);
  if (r.hTo != nullptr) read.to = AsciiOf(r.hTo);
  if (r.hContentType != nullptr) read.type = AsciiOf(r.hContentType);
  // The body is taken by its length, not up to a NUL, and like the strings it must be copied
  // before the clear below.
  read.body.assign(reinterpret_cast<const char*>(r.pBody), r.uiBodyLength);
  Ims_CpimResultClear(&r);
  return read;
}

// 4 + 2040 + 12 = 2056 characters, long enough to show a writer or reader that cuts addresses at a
// fixed size such as 2048.
const std::string kLongUri = "sip:" + std::string(2040, 'a') + "@ostrel.test";

TEST(CpimEnvelope, IsWrittenWithNameAddrsAndTheBodyUntouched) {
  struct Case {
    std::string from, to;
    const char* type;
    std::string body, wanted;
  };
  // A bare URI gets angle brackets, while a value that already is a name-addr is written
  // unchanged. The second body has a blank line of its own, which must not be altered, and the
  // third is empty, so that envelope ends right after the inner header section.
  const Case cases[] = {
      {"sip:alice@ostrel.test", "sip:conf@ostrel.test", "text/plain", "hi",
       "message/CPIM|From: <sip:alice@ostrel.test>\r\nTo: <sip:conf@ostrel.test>\r\n\r\n"
       "Content-Type: text/plain\r\n\r\nhi"},
      {"\"Alice\" <sip:alice@ostrel.test>", "tel:+4930123", "text/plain; charset=utf-8",
       "line one\r\n\r\nline \xc3\xa9",
       "message/CPIM|From: \"Alice\" <sip:alice@ostrel.test>\r\n"
       "To: <tel:+4930123>\r\n\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nline one\r\n\r\n"
       "line \xc3\xa9"},
      {kLongUri, "sip:b@ostrel.test", "text/plain", "",
       "message/CPIM|From: <" + kLongUri +
           ">\r\nTo: <sip:b@ostrel.test>\r\n\r\n"
           "Content-Type: text/plain\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(c.wanted, Wrap(c.from, c.to, c.type, c.body));
  }
}

TEST(CpimEnvelope, AValueThatWouldStartAHeaderIsRefusedAndNothingChanges) {
  struct Case {
    std::string from, to;
    const char* type;
  };
  // Besides control characters, the rows cover values that would change the address. Put in
  // brackets, "sip>a@b" becomes "<sip>a@b>", and a reader stopping at the first ">" would get
  // "sip". Text after the closing bracket, nested brackets, an empty sender and an empty type are
  // refused as well.
  const Case cases[] = {
      {"sip:a@b\r\nTo: <sip:evil@x>", "sip:c@d", "text/plain"},
      {"sip:a@b", "sip:c@d\n", "text/plain"},
      {"sip:a@b", "sip:c@d", "text/plain\r\n\r\nforged"},
      {"sip:a@b\x01", "sip:c@d", "text/plain"},
      {"sip:a@b", "sip:c@d\x7f", "text/plain"},
      {"", "sip:c@d", "text/plain"},
      {"sip>a@b", "sip:c@d", "text/plain"},  // would read back as another address
      {"<sip:a@b>;x", "sip:c@d", "text/plain"},
      {"x <a<b>>", "sip:c@d", "text/plain"},
      {"sip:a@b", "sip:c@d", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " / " + c.to + " / " + c.type);
    T_Qor_Status status = 0;
    // The bare "the line" checks two things: a wrap that succeeded would put "message/CPIM|" in
    // front, and one that failed halfway could leave a changed body.
    EXPECT_EQ("the line", Wrap(c.from, c.to, c.type, "the line", &status));
    EXPECT_EQ(e_Qor_Status_InvalidParameter, status);
  }
}

TEST(CpimEnvelope, PythonsEmailPackageReadsWhatWeWrite) {
  // The body holds a line that looks like a header, a blank line and bytes beyond ASCII, so a
  // reader that ends the inner header section in the wrong place gives a different result.
  const std::string body = "first line\r\nsecond: not a header\r\n\r\n\xc3\xa9t\xc3\xa9";
  const std::string wrapped =
      Wrap("sip:alice@ostrel.test", "sip:conf@ostrel.test", "text/plain; charset=utf-8", body);
  // Should the wrap fail, there is no "|" and npos + 1 is 0, so the plain body goes on to Python
  // and the comparison below fails, with no exception from substr.
  const std::string envelope = wrapped.substr(wrapped.find('|') + 1);
  // The message is parsed twice because the inner headers are the payload of the outer ones.
  // Python finds header names in any case, so asking for "Content-type" matches the "Content-Type"
  // we write. The body is printed in hex so that its CR LF and its non-ASCII bytes pass through
  // the text output unchanged.
  static const char* kScript =
      "import sys, email\n"
      "outer = email.message_from_bytes(open(sys.argv[1], 'rb').read())\n"
      "inner = email.message_from_bytes(outer.get_payload(decode=True))\n"
      "print(outer['From']); print(outer['To']); print(inner['Content-type'])\n"
      "print(inner.get_payload(decode=True).hex())\n";
  OracleTempFile file(std::vector<uint8_t>(envelope.begin(), envelope.end()));
  std::string out;
  ASSERT_TRUE(Oracle_Run({"/usr/bin/python3", "-c", kScript, file.Path()}, &out)) << out;
  const std::string hex = Oracle_ToHex(std::vector<uint8_t>(body.begin(), body.end()));
  EXPECT_EQ(
      "<sip:alice@ostrel.test>\n<sip:conf@ostrel.test>\ntext/plain; charset=utf-8\n" + hex + "\n",
      out);
}

TEST(CpimEnvelope, OurReaderTakesBothFormsAndRefusesWhatIsNoEnvelope) {
  // The good rows go from the plain form with an extra header, through the older form, to
  // lower-case names with no recipient and an empty body. Among the refused ones, an inner header
  // line without its CR LF fails even though its type is legible, and so does a control character
  // inside the address.
  const Read cases[] = {
      // input in `from`; the expected values after it
      {10,
       "From: <sip:a@b>\r\nTo: <sip:c@d>\r\nDateTime: 2026-12-13T16:00:00Z\r\n\r\n"
       "Content-type: text/plain\r\n\r\nhi\r\nthere",
       "sip:a@b", "sip:c@d", "text/plain|hi\r\nthere"},
      {10,
       "Content-type: Message/CPIM\r\n\r\nFrom: sip:a@b\r\nTo: sip:c@d\r\n\r\n"
       "Content-type: text/plain\r\n\r\nhi",
       "sip:a@b", "sip:c@d", "text/plain|hi"},
      {10,
       "content-type: message/cpim\r\n\r\nfrom: \"A\" <sip:a@b>\r\n\r\n"
       "CONTENT-TYPE: text/html\r\nContent-ID: <1@x>\r\n\r\n",
       "sip:a@b", "", "text/html|"},
      // Brackets and quoted pairs inside a display name are the name's.
      {10,
       "From: \"Bob <boss>\" <sip:b@c>\r\nTo: \"\\\"<x>\" <sip:c@d>\r\n\r\n"
       "Content-type: text/plain\r\n\r\nhi",
       "sip:b@c", "sip:c@d", "text/plain|hi"},
      {29, "From: <sip:a@b>\r\nTo: <sip:c@d>\r\n\r\n\r\nhi", "", "", "|"},  // no inner type
      {29, "From: <sip:a@b>\r\nTo: <sip:c@d>\r\n\r\nContent-type: text/plain", "", "", "|"},
      {29, "From: <sip:a@b>", "", "", "|"},
      {29, "", "", "", "|"},
      {29, "From: <sip:a\x01@b>\r\n\r\nContent-type: text/plain\r\n\r\nhi", "", "", "|"},
  };
  for (const Read& c : cases) {
    SCOPED_TRACE(c.from);
    const Read read = ReadEnvelope(c.from);
    EXPECT_EQ(c.status, read.status);
    // The members are compared one place apart: the row's to is the expected sender, its type the
    // expected recipient, and its body the expected type and body joined by "|". A refused
    // envelope must give "|", that is, neither of them.
    EXPECT_EQ(c.to, read.from);
    EXPECT_EQ(c.type, read.to);
    EXPECT_EQ(c.body, read.type + "|" + read.body);
  }
}

TEST(CpimEnvelope, WhatWeWriteReadsBackWholeAlsoWithALongUri) {
  // With the 2056-character sender the envelope is over 7000 bytes, and both the address and the
  // body must come back uncut.
  const std::string body(5000, 'x');
  const std::string wrapped = Wrap(kLongUri, "sip:conf@ostrel.test", "text/plain", body);
  const Read read = ReadEnvelope(wrapped.substr(wrapped.find('|') + 1));
  EXPECT_EQ(10, read.status);
  EXPECT_EQ(kLongUri, read.from);
  EXPECT_EQ("sip:conf@ostrel.test", read.to);
  EXPECT_EQ("text/plain", read.type);
  EXPECT_EQ(body, read.body);
}

// The IMDN fields of an envelope as the reader gives them, "|"-joined:
// DateTime, Message-ID, Disposition-Notification, inner Content-Disposition.
std::string FieldsOf(const std::string& bytes, T_Qor_Status* pStatus = nullptr) {
  T_Ims_CpimResult r{};
  const T_Qor_Status status =
      Ims_CpimParse(bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()), &r);
  if (pStatus != nullptr) *pStatus = Qor_StatusCode(status);
  std::string fields;
  // The order here fixes the order of the expected strings. "-" keeps a field that is absent apart
  // from one that is present but empty.
  for (T_Qor_HString h : {r.hDateTime, r.hImdnMessageId, r.hDisposition, r.hContentDisposition})
    fields += (h != nullptr ? AsciiOf(h) : "-") + "|";
  Ims_CpimResultClear(&r);
  return fields;
}

// RFC 5438 §7's message and notification, written with their fields: the
// name space declared before its headers, and read back whole.
TEST(CpimEnvelope, CarriesDateTimeAndTheImdnFieldsUnderTheirNameSpace) {
  Content content("text/plain", "Hello World");
  Text from("sip:alice@ostrel.test"), to("sip:bob@ostrel.test"), when("2008-04-04T12:16:49Z"),
      id("34jk324j"), ask("positive-delivery, display");
  // The members are set by position: time, message ID, disposition, inner disposition. The struct
  // holds only handles, so the texts they come from must live until the wrap returns. The null
  // last member is left out of the envelope and reads back as "-".
  T_Qor_ImCpimFields fields{when.h, id.h, ask.h, nullptr};
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImCpimWrapFields(from.h, to.h, &fields, &content.c));
  // One NS line serves both imdn headers and stands before them.
  EXPECT_EQ(
      "From: <sip:alice@ostrel.test>\r\nTo: <sip:bob@ostrel.test>\r\n"
      "DateTime: 2008-04-04T12:16:49Z\r\nNS: imdn <urn:ietf:params:imdn>\r\n"
      "imdn.Message-ID: 34jk324j\r\nimdn.Disposition-Notification: positive-delivery, display\r\n"
      "\r\nContent-Type: text/plain\r\n\r\nHello World",
      content.Body());
  EXPECT_EQ("2008-04-04T12:16:49Z|34jk324j|positive-delivery, display|-|", FieldsOf(content.Body()));

  Content notification("message/imdn+xml", "<imdn/>");
  Text disposition("notification");
  T_Qor_ImCpimFields marked{when.h, id.h, nullptr, disposition.h};
  // The notification travels the other way, so the two parties are swapped.
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImCpimWrapFields(to.h, from.h, &marked, &notification.c));
  // The disposition belongs to the inner headers, after the content type, and not to the
  // envelope's. The leading CR LF in the pattern makes sure that the type starts a line, and the
  // blank line that no other header follows.
  EXPECT_NE(std::string::npos,
            notification.Body().find("\r\nContent-Type: message/imdn+xml\r\n"
                                     "Content-Disposition: notification\r\n\r\n<imdn/>"));
  EXPECT_EQ("2008-04-04T12:16:49Z|34jk324j|-|notification|", FieldsOf(notification.Body()));

  // A field that could start a header of its own is refused, the content kept.
  Text broken("x\r\nFrom: <sip:mallory@ostrel.test>");
  T_Qor_ImCpimFields bad{nullptr, broken.h, nullptr, nullptr};
  Content kept("text/plain", "hi");
  EXPECT_EQ(e_Qor_Status_InvalidParameter,
            Qor_StatusCode(Qor_ImCpimWrapFields(from.h, to.h, &bad, &kept.c)));
  EXPECT_EQ("hi", kept.Body());
}

// Fields are found by the URN their prefix is declared for, in any case:
// another prefix, a declaration after its headers; a prefix nobody declared
// for the IMDN URN names nothing.
TEST(CpimEnvelope, ImdnFieldsAreReadUnderTheirDeclaredPrefix) {
  // Prefixes are matched in any case, as "x" and "X" in the first row show, and a declaration may
  // follow the headers it covers. An NS value without a prefix does not make ".Message-ID" an IMDN
  // field, since an empty prefix names nothing.
  const struct {
    const char* headers;
    const char* fields;
  } cases[] = {
      {"NS: x <urn:ietf:params:imdn>\r\nx.Message-ID: a1\r\nX.disposition-notification: display\r\n",
       "-|a1|display|-|"},
      {"imdn.Message-ID: a2\r\nNS: imdn <urn:ietf:params:imdn>\r\n", "-|a2|-|-|"},
      {"NS: imdn <urn:example:other>\r\nimdn.Message-ID: a3\r\n", "-|-|-|-|"},
      {"imdn.Message-ID: a4\r\n", "-|-|-|-|"},
      {"NS: <urn:ietf:params:imdn>\r\n.Message-ID: a5\r\n", "-|-|-|-|"},
      {"ns: imdn <urn:ietf:params:imdn>\r\nIMDN.MESSAGE-ID: a6\r\ndatetime: 2026-01-02T03:04:05Z\r\n",
       "2026-01-02T03:04:05Z|a6|-|-|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    T_Qor_Status status = 0;
    // The row's headers go between the From line and the end of the section, so each must end in
    // CR LF; the CR LF added after them then forms the blank line.
    EXPECT_EQ(c.fields, FieldsOf(std::string("From: <sip:a@b>\r\n") + c.headers +
                                     "\r\nContent-type: text/plain\r\n\r\nhi",
                                 &status));
    // A refused envelope could also show four absent fields, so the status is what proves that the
    // rows expecting "-|-|-|-|" were really read.
    EXPECT_EQ(e_Qor_Status_Success, status);
  }
}

TEST(ImdnAsk, DispositionValuesReadAndWrittenByRfc5438sNames) {
  // Blanks around a name and its case do not matter, so " Display ,processing" gives 4 + 8 = 12.
  // Names must match whole: "positive-deliveryx" sets no bit, and neither does the empty item
  // after a trailing comma.
  const struct {
    const char* value;
    T_Qor_UInt32 ask;
  } cases[] = {
      {"positive-delivery, negative-delivery", e_Qor_ImdnAsk_PositiveDelivery | e_Qor_ImdnAsk_NegativeDelivery},
      {" Display ,processing", e_Qor_ImdnAsk_Display | e_Qor_ImdnAsk_Processing},
      {"positive-deliveryx, read, ", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    Text value(c.value);
    EXPECT_EQ(c.ask, Qor_ImdnAskParse(value.h)) << c.value;
  }
  EXPECT_EQ(0u, Qor_ImdnAskParse(nullptr));
  EXPECT_EQ("positive-delivery, display",
            Qor_ImdnAskText(e_Qor_ImdnAsk_PositiveDelivery | e_Qor_ImdnAsk_Display));
  // All four bits, 1 + 2 + 4 + 8 = 15, go through the writer and back, so a name spelled
  // differently on the two sides would lose its bit.
  const T_Qor_UInt32 all = e_Qor_ImdnAsk_PositiveDelivery | e_Qor_ImdnAsk_NegativeDelivery |
                           e_Qor_ImdnAsk_Display | e_Qor_ImdnAsk_Processing;
  Text written(Qor_ImdnAskText(all).c_str());
  EXPECT_EQ(all, Qor_ImdnAskParse(written.h));
}

TEST(CpimEnvelope, DateTimeIsUtcInRfc3339Form) {
  T_Qor_HString h = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ImCpimDateTimeNow(&h));
  const std::string text = AsciiOf(h);
  Qor_StringDestroy(&h);
  // The clock's value cannot be known here, so only the shape is checked: 10 characters of date,
  // "T", 8 of time and "Z" make 20. The length is asserted first because the indexes below, up to
  // 19, rely on it.
  ASSERT_EQ(20u, text.size()) << text;
  EXPECT_EQ('T', text[10]);
  EXPECT_EQ('Z', text[19]);
  const std::string separators{text[4], text[7], text[13], text[16]};
  EXPECT_EQ("--::", separators);
}

}  // namespace

namespace {

// The From an envelope names, as UTF-8; empty when it does not read.
std::string FromOf(const std::string& bytes) {
  // A refused envelope and an empty sender both give an empty string, which the test below takes
  // as nothing to write. The sender is copied out before the clear.
  T_Ims_CpimResult r{};
  std::string from;
  if (Qor_IsSuccess(Ims_CpimParse(bytes.data(), static_cast<T_Qor_UInt32>(bytes.size()), &r)))
    from = Utf8Of(r.hFrom);
  Ims_CpimResultClear(&r);
  return from;
}

// A From that the name-addr reader refuses (bytes that are no UTF-8 after
// or inside the address, blanks before them) reads as one URI, or the
// envelope is refused, and what we write from it reads back as that same URI.
TEST(CpimEnvelope, AnUnreadableFromReadsBackAsItWasRead) {
  // 0xff and 0xfe never occur in UTF-8, 0xc3 lacks the continuation byte it needs, and 0x97 is a
  // continuation byte with no lead. The last "c" is a literal of its own because "\x97c" would be
  // read as one hex escape.
  const char* const froms[] = {"<sip:a@b>\xff",        "sip:a@b\xff",    "<sip:a\xc3@b>",
                               "\xfe<sip:a@b>",        "sip:a@b \xff\xff", "sip:a@b\t\t\x97" "c",
                               "s\"x: y \t\t\xff\xff\td>"};
  for (const char* from : froms) {
    SCOPED_TRACE(from);
    const std::string envelope = std::string("From: ") + from +
                                 "\r\nTo: <sip:c@d>\r\n\r\nContent-Type: text/plain\r\n\r\nhi";
    const std::string first = FromOf(envelope);
    if (first.empty()) continue;  // the envelope is refused whole: nothing to write
    T_Qor_Status status = 0;
    const std::string wrapped = Wrap(first, "sip:c@d", "text/plain", "hi", &status);
    if (status != e_Qor_Status_Success) continue;  // refused as a sender: nothing written
    // What must hold is that reading, writing and reading again gives the first result. The exact
    // text a bad sender reads as is left open, so a change in how such bytes are replaced passes
    // as long as it is stable.
    EXPECT_EQ(first, FromOf(wrapped.substr(wrapped.find('|') + 1)));
  }
}

}  // namespace
