// URI records: parse, print and compare as the core's callers use them, and
// the address headers of a message in and out of URI records.
#include <gtest/gtest.h>

#include <string>

#include "qor_sip_uri.h"
#include "sip_message_test_support.h"

namespace {

// A parsed URI owned by the test (null when the text does not parse).
class Uri {
 public:
  // The parse status is kept instead of asserted, since a constructor can't return it and some
  // tests expect the parse to fail.
  explicit Uri(const char* pText) { status_ = Qor_SipUriParse(&h_, CoreText(pText)); }
  ~Uri() { Qor_SipUriDestroy(&h_); }
  // A copy would hold the same handle, and both destructors would then destroy it.
  Uri(const Uri&) = delete;
  Uri& operator=(const Uri&) = delete;
  // Lends the handle to the Qor_SipUri calls; the object still owns it, so a test must not destroy
  // it.
  operator T_Qor_HSipUri() const { return h_; }
  T_Qor_Status Status() const { return status_; }
  T_Qor_Int32 Kind() const {
    // None of the expected kinds is -9, so a scheme read that leaves its output unwritten fails
    // the comparison.
    T_Qor_Int32 kind = -9;
    Qor_SipUriGetScheme(h_, &kind);
    return kind;
  }
  std::string Print(T_Qor_Bool bFull) const {
    T_Qor_HString h = nullptr;
    Qor_SipUriToString(h_, &h, bFull);
    return TakeUtf8(h);
  }

 private:
  T_Qor_HSipUri h_ = nullptr;
  T_Qor_Status status_ = 0;
};

// One row: the input, the number Qor_SipUriGetScheme must give (0 sip, 1 sips, 2 tel, 3 for the
// rest) and the two printed forms.
struct ParseCase {
  const char* pText;
  T_Qor_Int32 kind;
  const char* pFull;
  const char* pShort;
};

// The scheme "SIP:" is matched without regard to case and printed in lower case, but the host
// keeps its spelling. An upper-case "TEL:" is expected as kind 3 and comes back as it was written.
TEST(SipUri, ParsesAndPrintsEveryKind) {
  const ParseCase cases[] = {
      {"<sip:alice:pw@example.com:5070;transport=tcp;lr?Subject=hi&X=1>", 0,
       "sip:alice:pw@example.com:5070;transport=tcp;lr?Subject=hi&X=1",
       "sip:alice:pw@example.com:5070"},
      {"\"Alice A\" <sip:alice@example.com>", 0, "\"Alice A\"<sip:alice@example.com>",
       "sip:alice@example.com"},
      {"Bob <sips:bob@example.com;user=phone>", 1, "Bob<sips:bob@example.com;user=phone>",
       "sips:bob@example.com"},
      {"SIP:carol@Example.COM", 0, "sip:carol@Example.COM", "sip:carol@Example.COM"},
      {"<sip:192.0.2.1:5060>", 0, "sip:192.0.2.1:5060", "sip:192.0.2.1:5060"},
      {"<tel:+1-555-0100;phone-context=x>", 2, "tel:+1-555-0100;phone-context=x",
       "tel:+1-555-0100;phone-context=x"},
      {"TEL:+15550100", 3, "TEL:+15550100", "TEL:+15550100"},
      {"mailto:dave@example.com", 3, "mailto:dave@example.com", "mailto:dave@example.com"},
      // Without brackets ";" starts parameters of the address, not of the URI.
      {"sip:eve@example.com;tag=1", 0, "sip:eve@example.com", "sip:eve@example.com"},
  };
  for (const ParseCase& c : cases) {
    Uri uri(c.pText);
    // A failed parse stops the test here, as kind and text say nothing without a record.
    ASSERT_EQ(uri.Status(), e_Qor_Status_Success) << c.pText;
    EXPECT_EQ(uri.Kind(), c.kind) << c.pText;
    EXPECT_EQ(uri.Print(1), c.pFull) << c.pText;
    EXPECT_EQ(uri.Print(0), c.pShort) << c.pText;
  }
}

TEST(SipUri, PartsOfASipUri) {
  Uri uri("<sip:alice@example.com:5070;lr?h=1>");
  T_Qor_HString h = nullptr;
  Qor_SipUriGetUser(uri, &h);
  EXPECT_EQ(TakeUtf8(h), "alice");
  // The port is part of the host text, so there is no separate value to read for 5070.
  Qor_SipUriGetHost(uri, &h);
  EXPECT_EQ(TakeUtf8(h), "example.com:5070");
  // A missing display name reads as a null string, not as an empty one.
  Qor_SipUriGetDisplayName(uri, &h);
  EXPECT_EQ(h, nullptr);
  // Asking a SIP URI for a number is a wrong kind of record, which has another status than a tel
  // URI whose number is still unset (NotFound in the next test).
  EXPECT_EQ(Qor_SipUriGetTelNumber(uri, &h), e_Qor_Status_UnknownFailure);
  Qor_SipUriSetDisplayName(uri, CoreText("\"A\""));
  // Setting headers replaces those that were parsed: "h=1" is gone from the full print at the end
  // of the test.
  Qor_SipUriSetHeaders(uri, CoreText("Replaces=abc%40x"));
  // Text with no scheme is refused.
  EXPECT_EQ(Uri("x").Status(), e_Qor_Status_UnknownFailure);

  T_Qor_HSipUri copy = nullptr;
  ASSERT_EQ(Qor_SipUriCopy(uri, &copy), e_Qor_Status_Success);
  Qor_SipUriToString(copy, &h, 1);
  EXPECT_EQ(TakeUtf8(h), "\"A\"<sip:alice@example.com:5070;lr>");  // headers stay behind
  Qor_SipUriDestroy(&copy);
  // The source is printed after its copy has been destroyed, which shows that the two share
  // nothing and that copying left the source's headers in place.
  EXPECT_EQ(uri.Print(1), "\"A\"<sip:alice@example.com:5070;lr?Replaces=abc%40x>");
}

TEST(SipUri, TelNumbersAndValidity) {
  T_Qor_HSipUri tel = nullptr, sip = nullptr;
  Qor_SipUriCreate(&tel, e_Qor_SipUri_Tel);
  Qor_SipUriCreate(&sip, e_Qor_SipUri_Sip);
  T_Qor_HString h = nullptr;
  EXPECT_EQ(Qor_SipUriGetTelNumber(tel, &h), e_Qor_Status_NotFound);
  // A record fresh from Qor_SipUriCreate has a kind but no content, so it does not validate until
  // its number or host is set.
  EXPECT_EQ(Qor_SipUriValidate(tel), e_Qor_Status_InvalidParameter);
  // Printing an incomplete record is refused, and the output stays null.
  EXPECT_EQ(Qor_SipUriToString(sip, &h, 1), e_Qor_Status_InvalidParameter);
  EXPECT_EQ(h, nullptr);
  // Host is a part of SIP URIs, so the setter refuses a tel record.
  EXPECT_EQ(Qor_SipUriSetHost(tel, CoreText("x")), e_Qor_Status_UnknownFailure);
  Qor_SipUriSetTelNumber(tel, CoreText("+15550100"));
  Qor_SipUriToString(tel, &h, 0);
  EXPECT_EQ(TakeUtf8(h), "tel:+15550100");
  Qor_SipUriSetHost(sip, CoreText("example.com"));
  // A host alone makes a SIP URI valid; the user part may be missing.
  EXPECT_EQ(Qor_SipUriValidate(sip), e_Qor_Status_Success);
  Qor_SipUriDestroy(&tel);
  Qor_SipUriDestroy(&sip);
}

struct CompareCase {
  const char* pA;
  const char* pB;
  bool equal;
};

// Hosts compare without regard to case, users exactly. A parameter counts when both sides have it:
// transport=tcp equals no transport, but not transport=udp. Display names and headers are ignored.
// A written port 5060 differs from no port, and tel numbers compare as text, so "+1-555" is not
// "+1555".
TEST(SipUri, ComparesByTheCoreRules) {
  const CompareCase cases[] = {
      {"sip:alice@EXAMPLE.com", "sip:alice@example.COM", true},
      {"sip:Alice@example.com", "sip:alice@example.com", false},
      {"<sip:alice@example.com;transport=tcp>", "sip:alice@example.com", true},
      {"<sip:alice@example.com;transport=tcp>", "<sip:alice@example.com;transport=udp>", false},
      {"sip:alice@example.com", "sips:alice@example.com", false},
      {"\"A\" <sip:alice@example.com>", "<sip:alice@example.com?x=1>", true},
      {"sip:example.com", "sip:alice@example.com", false},
      {"sip:alice@example.com:5060", "sip:alice@example.com", false},
      {"tel:+1555", "tel:+1555", true},
      {"tel:+1-555", "tel:+1555", false},
      {"mailto:a@x", "mailto:a@x", true},
      {"mailto:a@x", "mailto:A@x", false},
  };
  for (const CompareCase& c : cases) {
    Uri a(c.pA), b(c.pB);
    // Starting at 9, an output left unwritten would fail the rows that expect false.
    T_Qor_Bool equal = 9;
    ASSERT_EQ(Qor_SipUriCompare(a, b, &equal), e_Qor_Status_Success) << c.pA;
    EXPECT_EQ(equal != 0, c.equal) << c.pA << " vs " << c.pB;
  }
}

// The read's status is dropped because the callers compare the text, where a failed read shows up
// as a wrong value.
std::string Header(T_Qor_HSipMessage m, T_Qor_Int32 eHeader) {
  T_Qor_HString h = nullptr;
  Qor_SipMessageGetHeaderValue(m, 0, eHeader, &h);
  return TakeUtf8(h);
}

// From is expected in angle brackets just like To. Without them ";user=phone" would be taken for a
// parameter of the header instead of the URI.
TEST(SipMessageAddresses, ToIsBracketedFromIsBareAndBothKeepADisplayName) {
  Uri bare("<sip:bob@example.com;user=phone?h=1>"), named("\"Bob\" <sip:bob@example.com>"),
      tel("tel:+1555");
  Message m;
  Qor_SipMessageSetToUri(m, bare);
  Qor_SipMessageSetFromUri(m, bare);
  EXPECT_EQ(Header(m, e_Qor_SipHeader_To), "<sip:bob@example.com;user=phone?h=1>");
  EXPECT_EQ(Header(m, e_Qor_SipHeader_From), "<sip:bob@example.com;user=phone?h=1>");
  // Setting an address again replaces the header's value, here with a URI whose display name goes
  // in front of the brackets.
  Qor_SipMessageSetToUri(m, named);
  Qor_SipMessageSetFromUri(m, named);
  EXPECT_EQ(Header(m, e_Qor_SipHeader_To), "\"Bob\"<sip:bob@example.com>");
  EXPECT_EQ(Header(m, e_Qor_SipHeader_From), "\"Bob\"<sip:bob@example.com>");
  Qor_SipMessageSetToUri(m, tel);
  EXPECT_EQ(Header(m, e_Qor_SipHeader_To), "<tel:+1555>");
  // Both identities go into one header value, joined by a comma: the SIP one in brackets after its
  // display name, the tel one bare.
  Qor_SipMessageSetPreferredIdentity(m, named, tel);
  EXPECT_EQ(Header(m, e_Qor_SipHeader_PPreferredIdentity),
            "\"Bob\"<sip:bob@example.com>,tel:+1555");
  EXPECT_EQ(Qor_SipMessageSetPreferredIdentity(m, nullptr, nullptr), e_Qor_Status_InvalidHandle);

  // A Request-URI has no place for a display name, so "Bob" is missing when it is read back.
  Qor_SipMessageSetRequestUri(m, named);
  T_Qor_HSipUri back = nullptr;
  ASSERT_EQ(Qor_SipMessageGetRequestUri(m, &back), e_Qor_Status_Success);
  T_Qor_HString h = nullptr;
  Qor_SipUriToString(back, &h, 1);
  EXPECT_EQ(TakeUtf8(h), "sip:bob@example.com");
  Qor_SipUriDestroy(&back);
  ASSERT_EQ(Qor_SipMessageGetToUri(m, &back), e_Qor_Status_Success);
  Qor_SipUriDestroy(&back);
  // No Contact was set on this message, and reading an absent header is NotFound.
  EXPECT_EQ(Qor_SipMessageGetContactUri(m, &back), e_Qor_Status_NotFound);
}

// A text of "<null>" is what TakeUtf8 gives for a null string and stands for an identity that must
// not be returned.
struct AssertedCase {
  const char* pHeaders;
  T_Qor_Status status;
  const char* pSip;
  const char* pTel;
};

// The scheme decides which output an identity goes to, so neither the order nor a list against
// repeated headers matters. Of two SIP identities the later is kept ("sip:b@x"). Other schemes are
// passed over, and if nothing is left the result is NotFound.
TEST(SipMessageAddresses, AssertedIdentitiesSplitIntoSipAndTel) {
  const AssertedCase cases[] = {
      {"P-Asserted-Identity: <sip:a@x>, <tel:+1555>", e_Qor_Status_Success, "sip:a@x", "tel:+1555"},
      {"P-Asserted-Identity: <tel:+1555>\nP-Asserted-Identity: \"A\" <sip:a@x>",
       e_Qor_Status_Success, "\"A\"<sip:a@x>", "tel:+1555"},
      {"P-Asserted-Identity: <sip:a@x>, <sip:b@x>", e_Qor_Status_Success, "sip:b@x", "<null>"},
      {"Subject: none", e_Qor_Status_NotFound, "<null>", "<null>"},
      {"P-Asserted-Identity: <mailto:a@x>", e_Qor_Status_NotFound, "<null>", "<null>"},
  };
  for (const AssertedCase& c : cases) {
    // WireText splits the headers at each line feed, which lets one row carry two
    // P-Asserted-Identity lines.
    Wire wire(WireText("MESSAGE sip:b@x SIP/2.0",
                       std::string("Call-ID: 1\nCSeq: 1 MESSAGE\n") + c.pHeaders));
    ASSERT_TRUE(wire.Ok()) << c.pHeaders;
    T_Qor_HSipMessage m = nullptr;
    ASSERT_EQ(Qor_SipMessageCreateFromStack(TestAdapter(), wire, &m), e_Qor_Status_Success);
    T_Qor_HSipUri sip = nullptr, tel = nullptr;
    EXPECT_EQ(Qor_SipMessageGetAssertedIdentity(m, &sip, &tel), c.status) << c.pHeaders;
    T_Qor_HString h = nullptr;
    if (sip != nullptr) Qor_SipUriToString(sip, &h, 1);
    EXPECT_EQ(TakeUtf8(h), c.pSip) << c.pHeaders;
    // Cleared so that a row without a tel identity does not read the SIP text's handle again.
    h = nullptr;
    if (tel != nullptr) Qor_SipUriToString(tel, &h, 1);
    EXPECT_EQ(TakeUtf8(h), c.pTel) << c.pHeaders;
    Qor_SipUriDestroy(&sip);
    Qor_SipUriDestroy(&tel);
    Qor_SipMessageDestroy(&m);
  }
}

TEST(SipMessageAddresses, ReceivedAddressesComeFromTheKitMessage) {
  Wire wire(WireText(
      "INVITE sip:bob@example.com;transport=udp SIP/2.0",
      "Call-ID: 1\nCSeq: 1 INVITE\nFrom: \"Al\" <sip:al@x>;tag=9\nTo: sip:bob@example.com\n"
      "Contact: <sip:al@192.0.2.7:5062>;expires=60"));
  ASSERT_TRUE(wire.Ok());
  T_Qor_HSipMessage m = nullptr;
  ASSERT_EQ(Qor_SipMessageCreateFromStack(TestAdapter(), wire, &m), e_Qor_Status_Success);
  // The expected texts leave out the header parameters, tag=9 of From and expires=60 of Contact.
  // The transport=udp of the Request-URI stays, because in the start line it can belong only to
  // the URI.
  const std::pair<T_Qor_Status (*)(T_Qor_HSipMessage, T_Qor_HSipUri*), const char*> reads[] = {
      {Qor_SipMessageGetRequestUri, "sip:bob@example.com;transport=udp"},
      {Qor_SipMessageGetFromUri, "\"Al\"<sip:al@x>"},
      {Qor_SipMessageGetToUri, "sip:bob@example.com"},
      {Qor_SipMessageGetContactUri, "sip:al@192.0.2.7:5062"},
  };
  for (const auto& read : reads) {
    T_Qor_HSipUri uri = nullptr;
    ASSERT_EQ(read.first(m, &uri), e_Qor_Status_Success) << read.second;
    T_Qor_HString h = nullptr;
    Qor_SipUriToString(uri, &h, 1);
    EXPECT_EQ(TakeUtf8(h), read.second);
    Qor_SipUriDestroy(&uri);
  }
  T_Qor_HSipUri uri = nullptr;
  // The null URI is reported before the message's state is looked at; with a real URI the same
  // call gives IllegalState below.
  EXPECT_EQ(Qor_SipMessageSetToUri(m, uri), e_Qor_Status_InvalidHandle);
  Uri other("sip:x@y");
  // A message created from a received kit message does not let its To address be changed.
  EXPECT_EQ(Qor_SipMessageSetToUri(m, other), e_Qor_Status_IllegalState);
  Qor_SipMessageDestroy(&m);
}

// A printed URI is one RFC 3261 reads back to the same record: decoded
// escapes are escaped again where the grammar needs it, and URIs with
// parameters or headers go into address headers in angle brackets.
TEST(SipUri, PrintedUrisReadBackToTheSameRecord) {
  // Escapes come back only where they are needed: %2B is printed as "+", but %25 stays, since a
  // bare "%" would start an escape of its own.
  struct Case {
    const char* pText;
    const char* pFull;  // printed with bFull 1
  } const cases[] = {
      {"<sip:sips%3Auser%40example.com@example.net>", "sip:sips%3Auser%40example.com@example.net"},
      {"<sip:a%3Bb%3Fc@example.net>", "sip:a%3Bb%3Fc@example.net"},
      {"<sip:al%20ice:p%40ss@h;x=a%3Bb;lr?Subject=a%26b&to=x%3D1>",
       "sip:al%20ice:p%40ss@h;x=a%3Bb;lr?Subject=a%26b&to=x%3D1"},
      {"<sip:%2B1303@h;user=phone>", "sip:+1303@h;user=phone"},
      {"\"A\" <sip:a%25b@h>", "\"A\"<sip:a%25b@h>"},
      {"<soap.beep://example.com>", "soap.beep://example.com"},
  };
  for (const Case& c : cases) {
    Uri uri(c.pText);
    ASSERT_EQ(uri.Status(), e_Qor_Status_Success) << c.pText;
    const std::string printed = uri.Print(1);
    EXPECT_EQ(printed, c.pFull) << c.pText;
    // Text without brackets is wrapped before it is parsed again, or ";lr" would count as a
    // parameter of the address and be lost. The temporary string lives until the constructor has
    // returned, so its c_str() stays valid.
    Uri again(printed.find('<') == std::string::npos ? ("<" + printed + ">").c_str()
                                                     : printed.c_str());
    ASSERT_EQ(again.Status(), e_Qor_Status_Success) << printed;
    EXPECT_EQ(again.Print(1), printed);
    T_Qor_Bool equal = 0;
    Qor_SipUriCompare(uri, again, &equal);
    // The compare ignores headers and display names; the text comparison above covers those.
    EXPECT_TRUE(equal != 0) << printed;
    Message m;
    ASSERT_EQ(Qor_SipMessageSetFromUri(m, uri), e_Qor_Status_Success);
    // The same record must also survive a trip through the From header.
    Uri fromHeader(Header(m, e_Qor_SipHeader_From).c_str());
    EXPECT_EQ(fromHeader.Print(1), printed) << Header(m, e_Qor_SipHeader_From);
  }
  // An escaped zero byte is refused, in the user as in the password.
  EXPECT_EQ(Uri("<sip:null-%00-null@h>").Status(), e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Uri("sip:a:p%00w@h").Status(), e_Qor_Status_UnknownFailure);
}

}  // namespace
