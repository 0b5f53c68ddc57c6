// The rules for an offered message medium as tables: the kind of session
// an offer asks for or its refusal, the a=setup pairs, the peer's path and
// the target of a request.
#include <gtest/gtest.h>

#include <string>

#include "core_text.h"
#include "qor_im_session.h"
#include "qor_status.h"
#include "qor_string.h"

namespace {

// Takes over the handle: it copies the text out and destroys the string. A null handle reads as
// "<null>", which lets a table row expect that no string was made.
std::string Take(T_Qor_HString h) {
  std::string text = h != nullptr ? AsciiOf(h) : "<null>";
  Qor_StringDestroy(&h);
  return text;
}

// The line registers two IARIs in one quoted, comma-separated, percent-encoded list. The rows
// below are accepted or refused by whether every IARI they ask for is in it.
constexpr const char* kLineTags =
    "+g.oma.sip-im;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.ft,"
    "urn%3Aurn-7%3A3gpp-application.ims.iari.gsma-is\";";

// Neighbouring rows differ in one input to show what decides. "file pushed" and "large message"
// differ in the file name alone and give kinds 1 and 3; the image share's IARI turns 1 into 4; an
// image share already open turns that same offer into a refusal with 11.
TEST(OfferRules, AnOfferedMediumAsksForItsKindOrIsRefused) {
  struct Case {
    const char* what;
    T_Qor_UInt32 direction, protocol;
    bool tls, file, imageShareOpen;
    const char* acceptContact;
    const char* contact;
    T_Qor_Status status;
    T_Qor_Int32 kind;
  };
  const char* ft = "*;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.ft\"";
  const char* is = "*;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.gsma-is\"";
  const Case cases[] = {
      {"chat", 3, 2, false, false, false, "*;+g.oma.sip-im", "<sip:b@x>", 10, 0},
      {"group chat", 3, 2, false, false, false, "*;+g.oma.sip-im", "<sip:conf@x>;isfocus", 10, 5},
      {"file transfer", 3, 2, false, true, false, ft, "<sip:b@x>", 10, 1},
      {"file pushed", 1, 2, false, true, false, "", "", 10, 1},
      {"image share", 1, 2, false, true, false, is, "", 10, 4},
      {"large message", 1, 2, false, false, false, "", "", 10, 3},
      {"second image share", 1, 2, false, true, true, is, "", 11, -1},
      {"receive only", 2, 2, false, false, false, "", "", 32, -1},
      {"inactive", 4, 2, false, false, false, "", "", 32, -1},
      {"TCP/TLS/MSRP", 3, 3, false, false, false, "", "", 32, -1},
      {"an msrps description", 3, 2, true, false, false, "", "", 32, -1},
      {"an IARI the line does not register", 3, 2, false, false, false,
       "*;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.other\"", "", 32, -1},
      {"one of two IARIs unknown", 3, 2, false, true, false,
       "*;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.ft,urn%3Aother\"", "", 32,
       -1},
      {"an unquoted IARI the line registers", 3, 2, false, true, false,
       "*;+g.3gpp.iari-ref=urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.ft;explicit", "", 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Value-initialised, so a row without a file leaves the file name null, which is how the
    // classifier tells it from a file offer.
    T_Qor_MediaDescription d{};
    d.eKind = 8;
    d.eRemoteDirection = c.direction;
    d.eProtocol = c.protocol;
    d.part.msrp[1].bTls = c.tls ? 1 : 0;
    // The description and the context carry bare handles, so these objects have to live until the
    // classifier has returned.
    Text name("photo.jpg"), accept(c.acceptContact), contact(c.contact), line(kLineTags);
    if (c.file) d.part.msrp[1].hFileName = name.h;
    const T_Qor_ImOfferContext context = {accept.h, contact.h, line.h,
                                          c.imageShareOpen ? T_Qor_Bool{1} : T_Qor_Bool{0}};
    T_Qor_Int32 kind = -1;
    EXPECT_EQ(c.status, Qor_StatusCode(Qor_ImSessionClassifyOffer(&d, &context, &kind)));
    // The kind counts on success only; for a refusal both sides are -1, whatever the call left in
    // it.
    EXPECT_EQ(c.kind, c.status == 10 ? kind : -1);
  }
}

// The parameter's name must match as a whole, in any case and with or without a value.
// "isfocused;isfocus" makes the search go on after a name that merely begins the same way.
TEST(OfferRules, AFocusIsKnownByItsContactsIsfocusParameter) {
  const struct {
    const char* contact;
    bool focus;
  } kCases[] = {
      {"<sip:conf@x>;isfocus", true},
      {"<sip:conf@x>;IsFocus;expires=60", true},  // a parameter's name in any case
      {"<sip:conf@x>;isfocus=\"\"", true},
      {"<sip:conf@x>;isfocused;isfocus", true},  // the second is the parameter
      {"<sip:conf@x>;isfocused", false},
      {"<sip:conf@x>", false},
      {"", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(Qor_ImContactIsFocus(c.contact), c.focus) << c.contact;
}

// The first table gives our answer to an offered a=setup, null where there is none to give; the
// second gives who connects once both values are known. Pairs in which both sides would connect,
// both would wait or both leave it open are refused with 11.
TEST(OfferRules, SetupPairsDecideWhoConnects) {
  const struct {
    const char* remote;
    const char* answer;
  } answers[] = {{"actpass", "active"},
                 {"passive", "active"},
                 {"active", "passive"},
                 {"holdconn", nullptr},
                 {"", nullptr}};
  for (const auto& a : answers) {
    Text remote(a.remote);
    const char* answer = Qor_ImSessionAnswerSetup(remote.h);
    // STREQ compares the text and takes null as equal to null alone, so "no answer" can't pass for
    // an empty string.
    EXPECT_STREQ(a.answer, answer) << a.remote;
  }
  const struct {
    const char* local;
    const char* remote;
    T_Qor_Bool incoming;
    T_Qor_Status status;
    T_Qor_Int32 role;  // 1 we connect
  } pairs[] = {
      {"active", "passive", 0, 10, 1},   {"active", "actpass", 0, 10, 1},
      {"active", "active", 0, 11, -1},   {"passive", "active", 1, 10, 0},
      {"passive", "actpass", 1, 10, 0},  {"passive", "passive", 1, 11, -1},
      {"actpass", "active", 0, 10, 0},   {"actpass", "passive", 0, 10, 1},
      {"actpass", "actpass", 0, 11, -1}, {"", "passive", 0, 10, 1},
      {"active", "", 1, 10, 0},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::string(p.local) + " / " + p.remote);
    Text local(p.local), remote(p.remote);
    T_Qor_Int32 role = -1;
    // An empty entry in the table stands for an absent attribute and is passed as a null handle;
    // the other side's value then decides alone, so a "passive" peer means we connect.
    EXPECT_EQ(p.status, Qor_StatusCode(Qor_ImSessionResolveSetupRole(*p.local ? local.h : nullptr,
                                                                     *p.remote ? remote.h : nullptr,
                                                                     p.incoming, &role)));
    // The role starts at -1 and must still read -1 after a refused pair.
    EXPECT_EQ(p.role, role);
  }
}

// Host and port are replaced while the session part and the transport stay, and an IPv6 address
// gains its brackets. The path is kept as it is when it has more than one hop, is msrps, lacks a
// session part or comes without an address.
TEST(OfferRules, APeersSingleHopTakesTheAddressOfItsConnectionLine) {
  const struct {
    const char* path;
    const char* address;
    T_Qor_UInt16 port;
    const char* fixed;
  } cases[] = {
      {"msrp://h.example:1234/abc;tcp", "10.0.0.9", 5000, "msrp://10.0.0.9:5000/abc;tcp"},
      {"msrp://h:1/abc;tcp", "fd00::9", 5000, "msrp://[fd00::9]:5000/abc;tcp"},
      {"msrp://relay.example:2855/r1;tcp msrp://h:1234/abc;tcp", "10.0.0.9", 5000,
       "msrp://relay.example:2855/r1;tcp msrp://h:1234/abc;tcp"},  // through a relay: kept
      {"msrps://h:1234/abc;tls", "10.0.0.9", 5000, "msrps://h:1234/abc;tls"},
      {"msrp://h:1234", "10.0.0.9", 5000, "msrp://h:1234"},
      {"msrp://h:1234/abc;tcp", "", 5000, "msrp://h:1234/abc;tcp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Text path(c.path), address(c.address);
    T_Qor_HString hFixed = nullptr;
    // A path that needs no change is a success too and still yields a string, which Take releases.
    ASSERT_EQ(e_Qor_Status_Success, Qor_ImSessionFixRemotePath(path.h, address.h, c.port, &hFixed));
    EXPECT_EQ(c.fixed, Take(hFixed));
  }
}

// A URI with a known scheme passes unchanged, parameters included. A bare number becomes a tel URI
// with exactly one plus: "4930123" gains it, "+4930123" keeps its own.
TEST(OfferRules, ARequestTargetsSipAndTelUrisAsTheyAre) {
  const struct {
    const char* remote;
    T_Qor_Status status;
    const char* target;
  } cases[] = {
      {"sip:bob@ostrel.test:5060", 10, "sip:bob@ostrel.test:5060"},
      {"sips:bob@ostrel.test", 10, "sips:bob@ostrel.test"},
      {"tel:+4930123", 10, "tel:+4930123"},
      {"tel:030123;phone-context=example.com", 10, "tel:030123;phone-context=example.com"},
      {"4930123", 10, "tel:+4930123"},
      {"+4930123", 10, "tel:+4930123"},
      {"mailto:bob@ostrel.test", 22, "<null>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    Text remote(c.remote);
    T_Qor_HString hTarget = nullptr;
    EXPECT_EQ(c.status, Qor_StatusCode(Qor_ImSessionTargetUri(remote.h, &hTarget)));
    // Checked for the refused scheme as well: the out handle must still be null there.
    EXPECT_EQ(c.target, Take(hTarget));
  }
}

// Colons of a port, an IPv6 host or a missing scheme must not mislead the sorting. Case and
// enclosing angle brackets don't matter, "sips" is told apart from "sip", and 0 covers an unknown
// scheme, no scheme and an empty text.
TEST(OfferRules, AUriIsSortedByItsSchemeNotByItsColons) {
  struct Case {
    const char* uri;
    T_Qor_UInt32 scheme;
  };
  const Case cases[] = {
      {"sip:alice@ostrel.test", 1},      {"sip:alice@ostrel.test:5060", 1},
      {"SIP:alice@ostrel.test", 1},      {"<sip:alice@[::1]:5060>", 1},
      {"sips:alice@ostrel.test", 2},     {"tel:+4930123", 3},
      {"tel:+49-30;phone-context=x", 3}, {"mailto:alice@ostrel.test", 0},
      {"alice@ostrel.test", 0},          {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    Text uri(c.uri);
    EXPECT_EQ(c.scheme, Qor_ImUriScheme(uri.h));
  }
}

}  // namespace
