// The reader's shortcut around osip's writer: a record it takes as written
// exactly as it came must be what osip's writer gives, and the forms real
// messages carry take the shortcut.
#include <gtest/gtest.h>

#include <string>

#include "ifx_sip_message_private.h"

namespace {

// Tables of SIP texts are run through osip's parser and writer, and the reader's as-came
// predicates are checked against the result. Each row goes through CheckTable, which has
// OsipWrites parse the text, write it back and put the same parsed record to the predicate. A row
// fails when the predicate claims a text that the writer changes, or when its answer differs from
// the row's flag. The template arguments bind an osip record type to its init, parse, write and
// free functions, so one checker serves addresses, Vias and URIs.
struct Case {
  const char* pcText;
  bool bShortcut;  // the form real messages carry: known without osip's writer
};

// osip's own writing of what it read from text; empty when it reads none.
template <typename T, int (*Init)(T**), int (*Parse)(T*, const char*),
          int (*ToStr)(const T*, char**), void (*Free)(T*)>
std::string OsipWrites(const char* pcText, bool (*fnAsCame)(const T*, std::string_view),
                       bool* pbAsCame) {
  T* pRecord = nullptr;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
  EXPECT_EQ(0, Init(&pRecord));
  std::string sWritten;
  char* pcWritten = nullptr;
  // Text that osip cannot parse or write leaves sWritten empty, and the predicate is then not
  // asked at all: the row counts as not taken.
  if (Parse(pRecord, pcText) == 0 && ToStr(pRecord, &pcWritten) == 0) sWritten = pcWritten;
  *pbAsCame = !sWritten.empty() && fnAsCame(pRecord, pcText);
  osip_free(pcWritten);
  Free(pRecord);
  return sWritten;
}

// Gives the URI writer the exact function type that the ToStr template parameter asks for.
int UriToStr(const osip_uri_t* pUri, char** ppcText) { return osip_uri_to_str(pUri, ppcText); }

template <typename T, int (*Init)(T**), int (*Parse)(T*, const char*),
          int (*ToStr)(const T*, char**), void (*Free)(T*)>
void CheckTable(const std::vector<Case>& cases, bool (*fnAsCame)(const T*, std::string_view)) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pcText);
    bool bAsCame = false;
    const std::string sWritten =
        OsipWrites<T, Init, Parse, ToStr, Free>(c.pcText, fnAsCame, &bAsCame);
    // Checked whatever the row's flag says. The reverse is not demanded: a false row may still be
    // written unchanged by osip, since the predicate may decline what it does not know.
    if (bAsCame) {
      EXPECT_EQ(c.pcText, sWritten);
    }
    EXPECT_EQ(c.bShortcut, bAsCame);
  }
}

}  // namespace

TEST(SipWrittenForm, AddressesTakenAsTheyCameAreWhatOsipWrites) {
  ifx_sip::EnsureParserReady();
  // Rows come in near pairs: a space between the quoted name and "<" is taken, the same text
  // without it is not.
  CheckTable<osip_from_t, osip_from_init, osip_from_parse, osip_from_to_str, osip_from_free>(
      {
          {"<sip:proxy0.transit.example.org:5060;transport=udp;lr;ftag=a6c85cf>", true},
          {"\"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774", true},
          {"Alice <sip:alice@atlanta.example.com>;tag=1928301774", true},
          {"<sip:+4930123@ims.example.net;user=phone>", true},
          {"<sip:alice:secret@[2001:db8::1]:5061;maddr=[2001:db8::2]>", true},
          {"<sip:bob@x.org>;expires=3600;+sip.instance=\"<urn:uuid:1>\"", true},
          {"\"A \\\"q\\\"\" <sip:a@b>", true},
          // Written otherwise, or not known without the writer.
          {"\"Alice\"<sip:alice@atlanta.example.com>", false},
          {"sip:bob@x.org;tag=1", false},
          {"<sip:bob@x.org> ;tag=1", false},
          {"<sip:bob@x.org>;tag=", false},
          {"<sip:a@b;p=>", false},
          {"<sip:a@b;p=%41>", false},
          {"<sip:alice%20b@example.com>", false},
          {"<sip:a@b?x>", false},
          {"<sip:a@b?x=1>", false},
          {"<sip:@b>", false},
          {"<tel:+123;phone-context=x>", false},
          {"\"\xc3\x85lice\" <sip:a@b>", false},
      },
      ifx_sip::AddressWritesAsCame);
}

TEST(SipWrittenForm, ViasAndUrisTakenAsTheyCameAreWhatOsipWrites) {
  ifx_sip::EnsureParserReady();
  // An escape such as %41 is accepted in a Via parameter here, while the address and URI tables
  // expect it to be declined.
  CheckTable<osip_via_t, osip_via_init, osip_via_parse, osip_via_to_str, osip_via_free>(
      {
          {"SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKnashds8;rport=5060;received=192.0.2.10",
           true},
          {"SIP/2.0/TCP [2001:db8::1]:5060;branch=z9hG4bK1;rport", true},
          {"SIP/2.0/TLS host.example.com;branch=z9hG4bK%41;x=\"a b\"", true},
          {"sip/2.0/udp host.example.com;branch=z9hG4bK1", false},
          {"SIP / 2.0 / UDP h;branch=z9hG4bK1", false},
          {"SIP/2.0/UDP h;rport=", false},
          {"SIP/2.0/UDP h (comment)", false},
      },
      ifx_sip::ViaWritesAsCame);
  CheckTable<osip_uri_t, osip_uri_init, osip_uri_parse, UriToStr, osip_uri_free>(
      {
          {"sip:bob@biloxi.example.com", true},
          {"sips:+4930123@ims.example.net:5061;user=phone;transport=tls", true},
          {"sip:[2001:db8::1]", true},
          {"SIP:Bob@Example.COM;LR", true},
          {"sip:bob@x.org;p=", false},
          {"sip:bob@x.org;p=%41", false},
          {"sip:bob@x.org?subject=hi", false},
          {"urn:service:sos", false},
      },
      ifx_sip::UriWritesAsCame);
}
