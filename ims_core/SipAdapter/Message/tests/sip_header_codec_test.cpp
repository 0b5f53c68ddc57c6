// Header values through kit header instances: every core header text is
// encoded into a kit message, written to the wire, parsed back and decoded
// into the core's stated layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sip_message_test_support.h"

namespace {

// Shared by every case, so that only the header under test varies. The method agrees with the CSeq
// line that RoundTrip adds.
const char* kRequestLine = "OPTIONS sip:bob@example.com SIP/2.0";

// Encodes the header by name into a request, sends it through the wire and
// reads every occurrence back by name.
std::vector<std::string> RoundTrip(const char* pName, const char* pValue,
                                   T_Qor_Status* pStatus = nullptr, std::string* pWire = nullptr) {
  // The base headers are ones the case table never uses. A row for From or Via, say, would meet
  // the value already present here, and the list read back would no longer come from the encoded
  // text alone.
  Wire out(WireText(kRequestLine,
                    "Call-ID: 1@x\nCSeq: 1 OPTIONS\nFrom: <sip:a@x>;tag=1\nTo: <sip:b@x>\n"
                    "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKrt"));
  // A failed encode doesn't stop the trip: the status goes to the caller, which judges it apart
  // from the values read back.
  T_Qor_Status status = Qor_SipMessageEncodeHeaderByName(CoreText(pName), CoreText(pValue), out);
  if (pStatus != nullptr) *pStatus = status;
  // Decoding starts from a second message parsed out of this text, so nothing the encoder left in
  // the first message's structures can reach the result.
  std::string wire = out.Encode();
  if (pWire != nullptr) *pWire = wire;
  Wire in(wire);
  std::vector<std::string> values;
  // Both early returns hand back a single bracketed marker that no row expects, so a failed parse
  // or bind shows up as a mismatch that names the stage.
  if (!in.Ok()) return {"<wire refused>"};
  T_Qor_HSipMessage m = nullptr;
  if (Qor_SipMessageCreateFromStack(TestAdapter(), in, &m) != e_Qor_Status_Success)
    return {"<not bound>"};
  T_Qor_UInt16* pIt = nullptr;
  T_Qor_HString h = nullptr;
  // Mode 0 makes the first read and mode 1 each later one, with pIt carrying the position between
  // calls. For the Record-Route row, mode 0 gives rr1, mode 1 gives rr2, and the third call fails
  // and ends the loop. Any other failure ends it too and shows as a list that is too short.
  for (T_Qor_Int32 mode = 0;
       Qor_SipMessageGetHeaderByName(m, CoreText(pName), mode, &pIt, &h) == e_Qor_Status_Success;
       mode = 1) {
    // Each value is turned into a std::string at once, because the next pass writes to the same h.
    values.push_back(TakeUtf8(h));
  }
  Qor_SipMessageFreeHeaderIterator(&pIt);
  Qor_SipMessageDestroy(&m);
  return values;
}

// One expected entry per value read back, in order; a comma-separated pValue therefore needs
// several.
struct Case {
  const char* pName;
  const char* pValue;
  std::vector<std::string> expected;
};

TEST(SipHeaderCodec, EveryCoreTextComesBackInItsStatedLayout) {
  using V = std::vector<std::string>;
  // Where expected differs from pValue, the row pins what the trip normalises. Accept-Encoding
  // keeps q but loses x=1, while Accept-Language loses even q. Content-Type gains a space after
  // the semicolon, Date pads "1 Feb" and "3:04:05" to two digits, and Expires keeps only the
  // number. P-Access-Network-Info moves the cell id ahead of x=y and drops the valueless z.
  // P-Called-Party-ID gains angle brackets. Digest items come back in a changed order, joined by
  // bare commas.
  const Case cases[] = {
      {"Accept", "application/sdp;level=1, text/plain", V{"application/sdp;level=1", "text/plain"}},
      {"Accept-Contact", "*;+g.oma.sip-im;explicit", V{"*;+g.oma.sip-im;explicit"}},
      {"Accept-Encoding", "gzip;q=0.5;x=1", V{"gzip;q=0.5"}},
      {"Accept-Language", "en;q=0.5", V{"en"}},
      {"Allow", "INVITE,ACK,BYE", V{"INVITE", "ACK", "BYE"}},
      {"Allow-Events", "presence,refer", V{"presence", "refer"}},
      {"Call-Info", "<http://x/p.png>;purpose=icon", V{"<http://x/p.png>;purpose=icon"}},
      {"Contact", "<sip:a@192.0.2.1:5062>;expires=600;q=0.5",
       V{"<sip:a@192.0.2.1:5062>;expires=600;q=0.5"}},
      {"Content-Disposition", "render;handling=optional", V{"render;handling=optional"}},
      {"Content-Encoding", "gzip", V{"gzip"}},
      {"Content-Type", "text/plain;charset=UTF-8", V{"text/plain; charset=UTF-8"}},
      {"Date", "Sat, 13 Nov 2010 23:29:00 GMT", V{"Sat, 13 Nov 2010 23:29:00 GMT"}},
      {"Date", "Mon, 1 Feb 2010 3:04:05 GMT", V{"Mon, 01 Feb 2010 03:04:05 GMT"}},
      {"Event", "presence;id=7", V{"presence;id=7"}},
      {"Event", "presence.winfo", V{"presence.winfo"}},
      {"Expires", "3600 seconds", V{"3600"}},
      {"In-Reply-To", "70710@saturn.example.com", V{"70710@saturn.example.com"}},
      {"MIME-Version", "1.0", V{"1.0"}},
      {"Min-Expires", "60", V{"60"}},
      {"Min-SE", "90;x=y", V{"90;x=y"}},
      {"Organization", "Ostrel Labs", V{"Ostrel Labs"}},
      {"P-Access-Network-Info", "3GPP-UTRAN-TDD; x=y; utran-cell-id-3gpp=23456789ABCDE; z",
       V{"3GPP-UTRAN-TDD;utran-cell-id-3gpp=23456789ABCDE;x=y"}},
      {"P-Answer-State", "Confirmed", V{"Confirmed"}},
      {"P-Asserted-Identity", "\"Alice\" <sip:alice@x>, <tel:+15551234>",
       V{"\"Alice\"<sip:alice@x>", "<tel:+15551234>"}},
      {"P-Associated-URI", "<sip:a2@x>", V{"<sip:a2@x>"}},
      {"P-Called-Party-ID", "sip:called@x", V{"<sip:called@x>"}},
      {"P-Media-Authorization", "0020000100100101", V{"0020000100100101"}},
      {"P-Preferred-Identity", "<sip:me@x>", V{"<sip:me@x>"}},
      {"Path", "<sip:p1@x;lr>", V{"<sip:p1@x;lr>"}},
      {"Priority", "urgent", V{"urgent"}},
      {"Privacy", "id", V{"id"}},
      {"Proxy-Require", "sec-agree", V{"sec-agree"}},
      {"Record-Route", "<sip:rr1@x;lr>,<sip:rr2@x;lr>", V{"<sip:rr1@x;lr>", "<sip:rr2@x;lr>"}},
      {"Refer-To", "<sip:c@x?Replaces=abc>;method=INVITE",
       V{"<sip:c@x?Replaces=abc>;method=INVITE"}},
      {"Referred-By", "<sip:r@x>", V{"<sip:r@x>"}},
      {"Replaces", "abc@x;to-tag=1;from-tag=2", V{"abc@x;to-tag=1;from-tag=2"}},
      {"Reply-To", "<sip:reply@x>", V{"<sip:reply@x>"}},
      {"Require", "100rel", V{"100rel"}},
      {"Retry-After", "120;duration=3600", V{"120;duration=3600"}},
      {"Route", "<sip:p1@x;lr>, <sip:p2@x;lr>", V{"<sip:p1@x;lr>", "<sip:p2@x;lr>"}},
      {"Security-Client", "ipsec-3gpp;alg=hmac-sha-1-96;spi-c=1;port-c=5062",
       V{"ipsec-3gpp;alg=hmac-sha-1-96;spi-c=1;port-c=5062"}},
      {"Security-Server", "ipsec-3gpp;q=0.1", V{"ipsec-3gpp;q=0.1"}},
      {"Security-Verify", "ipsec-3gpp;q=0.1", V{"ipsec-3gpp;q=0.1"}},
      {"Server", "Ostrel/1.0", V{"Ostrel/1.0"}},
      {"Session-Expires", "1800;refresher=uac", V{"1800;refresher=uac"}},
      {"SIP-ETag", "dx200xyz", V{"dx200xyz"}},
      {"SIP-If-Match", "dx200xyz", V{"dx200xyz"}},
      {"Subject", "Lunch", V{"Lunch"}},
      {"Subscription-State", "active;expires=600", V{"active;expires=600"}},
      {"Supported", "100rel,timer", V{"100rel", "timer"}},
      {"Timestamp", "54 0.5", V{"54 0.5"}},
      {"Unsupported", "foo", V{"foo"}},
      {"User-Agent", "Ostrel/1.0 (Linux)", V{"Ostrel/1.0 (Linux)"}},
      {"Warning", "301 isi.edu \"Incompatible network address\", 399 p \"x y\"",
       V{"301 isi.edu \"Incompatible network address\"", "399 p \"x y\""}},
      {"Authorization",
       "Digest username=\"bob\", realm=\"x\", nonce=\"n1\", uri=\"sip:x\", response=\"0123\"",
       V{"Digest nonce=\"n1\",realm=\"x\",response=\"0123\",uri=\"sip:x\",username=\"bob\""}},
      // Unquoted uri and response get their quotes; other items go as written.
      {"Proxy-Authorization",
       "Digest username=bob, uri=sip:x, response=0123, auts=\"zz\", algorithm=MD5",
       V{"Digest algorithm=MD5,response=\"0123\",uri=\"sip:x\",username=bob"}},
      {"Authentication-Info",
       "nextnonce=\"n2\", qop=auth, rspauth=\"ab\", cnonce=\"c\", nc=00000001",
       V{"cnonce=\"c\",nextnonce=\"n2\",nc=00000001,qop=auth,rspauth=\"ab\""}},
      {"X-Test", "anything; at all", V{"anything; at all"}},
  };
  // Each row builds its own messages, so a name may appear twice, as Date does, without one row's
  // values reaching the other. The EXPECT checks let the remaining rows run after a failure.
  for (const Case& c : cases) {
    T_Qor_Status status = 0;
    std::string wire;
    // RoundTrip has filled wire before the failure message is put together, so the printed text
    // shows whether a value was already lost in encoding or only in decoding.
    EXPECT_EQ(RoundTrip(c.pName, c.pValue, &status, &wire), c.expected) << c.pName << "\n" << wire;
    // Only the low 16 bits are compared, and words up to 10 pass: 0x1000A masks to 10 and is
    // accepted, 0x1001D masks to 29 and fails.
    EXPECT_FALSE((status & 0xFFFF) > 10) << c.pName;
  }
}

}  // namespace
