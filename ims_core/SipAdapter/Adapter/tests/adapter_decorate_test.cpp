// Decorations of outgoing messages and the SIP text utilities, as tables
// of messages in and headers out.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "controller_world.h"
#include "core_text.h"
#include "qor_line.h"
#include "qor_sip_adapter_private.h"

namespace {

using controller_test::Entry;
using controller_test::World;

// The PoC and IM switches are written with a trailing semicolon and SigComp without one, so
// Config("YES", "NO", "NO") yields "YES;", "NO;" and "NO". The port 5080 comes back in the Route
// that the first test expects.
std::string Config(const char* pPoc, const char* pIm, const char* pSigComp) {
  return Entry("PrivateId", "alice@ims.example.net") + Entry("SipPort", "5070") +
         Entry("RegEventEnabled", "NO") + Entry("PocServiceEnabled", std::string(pPoc) + ";") +
         Entry("ImServiceEnabled", std::string(pIm) + ";") + Entry("SigComp", pSigComp) +
         Entry("OutboundProxyPort", "5080");
}

struct Decorated {
  explicit Decorated(const std::string& config) : world(config) {
    if (world.createStatus == e_Qor_Status_Success &&
        Qor_IsSuccess(Qor_SipAdapterCreateContext(0, &adapter)))
      loadStatus = Qor_SipAdapterLoadSettings(adapter);
  }
  // The body runs before the members are destroyed, so the adapter's context goes while the world
  // it was created in still stands.
  ~Decorated() { Qor_SipAdapterDestroyContext(&adapter); }
  World world;
  T_Qor_HSipAdapter adapter = nullptr;
  T_Qor_Status loadStatus = 0;
};

// Null when the text does not decode. Otherwise the caller owns the message and has to release it
// with IFX_SIP_MsgRelease.
x_IFX_SIP_Message* Parse(const std::string& text) {
  x_IFX_SIP_Message* pMsg = nullptr;
  IFX_SIP_MsgAlloc(&pMsg);
  if (IFX_SIP_MsgDecode(pMsg, text.data(), static_cast<uint32_t>(text.size())) != 0)
    IFX_SIP_MsgRelease(&pMsg);
  return pMsg;
}

// pExtra-style header lines go in whole, each with its own CRLF, between Via and From. The Via
// test searches for this exact Via value, so the two have to change together.
std::string Request(const char* pMethod, const std::string& extra = "") {
  return std::string(pMethod) +
         " sip:bob@example.net SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1:5070;branch=z9hG4bKx\r\n" +
         extra +
         "From: <sip:alice@example.net>;tag=1\r\nTo: <sip:bob@example.net>\r\nCall-ID: c1\r\nCSeq: "
         "1 " +
         pMethod + "\r\nContent-Length: 0\r\n\r\n";
}

// Every value of the header in the message, joined by " | ".
std::string Values(x_IFX_SIP_Message* pMsg, const char* pName) {
  std::string joined;
  x_IFX_SIP_Header xHeader{};
  char acValue[512];
  // Header instances are counted from 1 and the first missing one ends the loop. A message without
  // the header gives an empty string, which is how the tables write "no such header".
  for (uint32_t n = 1; IFX_SIP_GetHeaderByName(pMsg, pName, n, &xHeader) == 0; ++n) {
    if (IFX_SIP_HdrGetValue(&xHeader, acValue, sizeof acValue) != 0) break;
    // Values "a" and "b" become "a | b", so a header added a second time fails a comparison with a
    // single value.
    joined += (n > 1 ? " | " : "") + std::string(acValue);
  }
  return joined;
}

TEST(Decoration, RouteGoesToTheOutboundProxyOnRequestsOtherThanRegisterThatHaveNone) {
  Decorated d(Config("NO", "NO", "NO"));
  ASSERT_EQ(e_Qor_Status_Success, d.loadStatus);
  Text proxy("proxy.example.net");
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_ServiceManagerSetLineProxyAddress(d.world.manager, 0, proxy.h));
  // The INVITE's Route joins the host set on the line with the port from the configuration.
  // REGISTER gets none, and the MESSAGE keeps its own: a proxy route put beside it would show up
  // as a second value.
  const struct {
    std::string request;
    const char* route;
  } rows[] = {
      {Request("INVITE"), "<sip:proxy.example.net:5080;lr>"},
      {Request("REGISTER"), ""},
      {Request("MESSAGE", "Route: <sip:other.example.net;lr>\r\n"), "<sip:other.example.net;lr>"},
  };
  for (const auto& row : rows) {
    x_IFX_SIP_Message* pMsg = Parse(row.request);
    ASSERT_NE(nullptr, pMsg);
    EXPECT_EQ(e_Qor_Status_Success, Qor_SipAdapterAddRoute(d.adapter, pMsg, 0));
    EXPECT_EQ(row.route, Values(pMsg, "Route")) << row.request;
    IFX_SIP_MsgRelease(&pMsg);
  }
}

TEST(Decoration, UserAgentNamesThePocAndImClientsOnRegisterOnly) {
  const struct {
    const char* poc;
    const char* im;
    const char* method;
    const char* agent;
  } rows[] = {
      {"YES", "YES", "REGISTER", "PoC-client/OMA1.0 IM-client/OMA1.0"},
      {"YES", "NO", "REGISTER", "PoC-client/OMA1.0"},
      {"NO", "YES", "REGISTER", "IM-client/OMA1.0"},  // no User-Agent set: still one REGISTER
      {"NO", "NO", "REGISTER", ""},
      {"YES", "YES", "INVITE", ""},
  };
  // The service switches are part of the configuration text, so each row builds its own world and
  // adapter and loads the settings afresh.
  for (const auto& row : rows) {
    Decorated d(Config(row.poc, row.im, "NO"));
    ASSERT_EQ(e_Qor_Status_Success, d.loadStatus);
    x_IFX_SIP_Message* pMsg = Parse(Request(row.method));
    EXPECT_EQ(e_Qor_Status_Success, Qor_SipAdapterAddUserAgent(d.adapter, pMsg));
    EXPECT_EQ(row.agent, Values(pMsg, "User-Agent")) << row.poc << row.im << row.method;
    IFX_SIP_MsgRelease(&pMsg);
  }
}

TEST(Decoration, ViaParametersForCompressionAndNatKeepWhatIsThere) {
  Decorated d(Config("NO", "NO", "YES"));
  ASSERT_EQ(e_Qor_Status_Success, d.loadStatus);
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_ServiceManagerSetLineNatType(d.world.manager, 0, 1));  // a cone NAT
  // The first Via lacks both parameters and gains them in the order of the two calls below. The
  // second already has both, with other values, and must come out unchanged, neither overwritten
  // nor given a duplicate.
  const struct {
    const char* via;
    const char* result;
  } rows[] = {
      {"SIP/2.0/UDP 10.0.0.1:5070;branch=z9hG4bKa",
       "SIP/2.0/UDP 10.0.0.1:5070;branch=z9hG4bKa;comp=sigcomp;rport"},
      {"SIP/2.0/UDP 10.0.0.1;comp=other;rport=5", "SIP/2.0/UDP 10.0.0.1;comp=other;rport=5"},
  };
  for (const auto& row : rows) {
    // Only the Via value is exchanged; the rest of the request stays as Request wrote it.
    std::string text = Request("INVITE");
    text.replace(text.find("SIP/2.0/UDP 10.0.0.1:5070;branch=z9hG4bKx"),
                 std::strlen("SIP/2.0/UDP 10.0.0.1:5070;branch=z9hG4bKx"), row.via);
    x_IFX_SIP_Message* pMsg = Parse(text);
    ASSERT_NE(nullptr, pMsg);
    EXPECT_EQ(e_Qor_Status_Success, Qor_SipAdapterAddViaCompression(d.adapter, pMsg));
    EXPECT_EQ(e_Qor_Status_Success, Qor_SipAdapterAddViaRport(d.adapter, 0, pMsg));
    EXPECT_EQ(row.result, Values(pMsg, "Via"));
    IFX_SIP_MsgRelease(&pMsg);
  }
}

TEST(Decoration, TheContactValueBracketsAnIpv6HostWithoutItsZone) {
  Decorated d(Config("NO", "NO", "YES"));
  ASSERT_EQ(e_Qor_Status_Success, d.loadStatus);
  // Host and port are put straight into the settings, so the text can be checked without this
  // machine having such an address. The zone "%eth0" is dropped, the brackets keep the address's
  // colons apart from the port's, and comp=sigcomp follows from SigComp being YES.
  Qor_StringAssignAscii(d.adapter->settings.hContactHost, "fe80::1%eth0");
  Qor_StringAssignAscii(d.adapter->settings.hContactPort, "5060");
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipAdapterBuildContactText(d.adapter));
  EXPECT_EQ("<sip:[fe80::1]:5060;comp=sigcomp>", AsciiOf(d.adapter->settings.hContact));
}

TEST(Decoration, AccessNetworkInfoNamesTheAccessTypeAndTheCellInformation) {
  // The type chooses the leading token and the kind chooses the parameter name. The refused rows
  // sit just outside the accepted numbers, types 0 and 11 and kinds 0 and 5, and leave the output
  // string empty.
  const struct {
    T_Qor_UInt32 type, kind;
    const char* text;
    T_Qor_UInt16 status;
  } rows[] = {
      {5, 1, "3GPP-GERAN; cgi-3gpp=26201ab12cd34", e_Qor_Status_Success},
      {1, 4, "IEEE-802.11; extension-access-info=26201ab12cd34", e_Qor_Status_Success},
      {7, 2, "3GPP-UTRAN-TDD; utran-cell-id-3gpp=26201ab12cd34", e_Qor_Status_Success},
      {10, 3, "3GPP-CDMA2000; ci-3gpp2=26201ab12cd34", e_Qor_Status_Success},
      {0, 1, "", e_Qor_Status_IllegalArgument},
      {11, 1, "", e_Qor_Status_IllegalArgument},
      {5, 0, "", e_Qor_Status_IllegalArgument},
      {5, 5, "", e_Qor_Status_IllegalArgument},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.type) + "/" + std::to_string(row.kind));
    std::string value;
    EXPECT_EQ(row.status, Qor_StatusCode(Qor_SipAdapterAccessInfoText(row.type, row.kind,
                                                                      "26201ab12cd34", &value)));
    EXPECT_EQ(row.text, value);
  }
}

TEST(SipText, InsertWritesWithinTheBufferItIsGiven) {
  // "abcdef" with "XY" is 8 characters and needs 9 bytes with the zero: a capacity of 9 succeeds
  // and 8 is refused with nothing written. A position past the end, such as 99, appends, and a
  // null text counts as empty.
  const struct {
    const char* text;
    const char* insert;
    T_Qor_UInt32 at;
    T_Qor_UInt32 capacity;
    T_Qor_Status status;
    const char* out;
  } rows[] = {
      {"abcdef", "XY", 2, 16, e_Qor_Status_Success, "abXYcdef"},
      {"abc", "XY", 99, 16, e_Qor_Status_Success, "abcXY"},
      {nullptr, "XY", 0, 16, e_Qor_Status_Success, "XY"},
      {"abcdef", "XY", 2, 9, e_Qor_Status_Success, "abXYcdef"},  // exactly fits with its zero byte
      {"abcdef", "XY", 2, 8, e_Qor_Status_InsufficientBuffer, ""},
  };
  for (const auto& row : rows) {
    char acBuffer[16] = {};
    EXPECT_EQ(row.status, Qor_StatusCode(Qor_SipStringInsert(row.text, row.insert, row.at, acBuffer,
                                                             row.capacity)));
    EXPECT_STREQ(row.out, acBuffer);
    // The buffer starts zeroed, so a character in the byte just after the stated capacity betrays
    // an overrun. At capacity 16 no such byte exists, and the last one is looked at instead, which
    // the short results never reach.
    EXPECT_EQ('\0', acBuffer[row.capacity < 16 ? row.capacity : 15]) << "wrote beyond the capacity";
  }
}

TEST(SipText, TheTopViaSentByDefaultsTo5060AndAMissingRouteIsNotFound) {
  x_IFX_SIP_Message* pMsg = Parse(Request("OPTIONS"));
  std::string text = Request("OPTIONS");
  // The 13 characters of host and port shrink to the host alone, so the 5060 expected below cannot
  // have come from the message.
  text.replace(text.find("10.0.0.1:5070"), 13, "10.0.0.1");
  x_IFX_SIP_Message* pNoPort = Parse(text);
  T_Qor_HString hHost = nullptr;
  T_Qor_UInt16 usPort = 0;
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipMessageGetViaSentBy(nullptr, pNoPort, &hHost, &usPort));
  EXPECT_EQ("10.0.0.1", AsciiOf(hHost));
  EXPECT_EQ(5060, usPort);
  // The next call takes the same handle variable, so the first host is given back before it.
  Qor_StringDestroy(&hHost);
  EXPECT_EQ(e_Qor_Status_NotFound,
            Qor_StatusCode(Qor_SipMessageGetRouteHostPort(nullptr, pMsg, &hHost, &usPort)));
  IFX_SIP_MsgRelease(&pMsg);
  IFX_SIP_MsgRelease(&pNoPort);
}

}  // namespace
