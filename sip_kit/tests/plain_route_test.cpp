// Route and Record-Route entries in the plain form proxies write are read
// by the kit itself rather than osip's address reader: which entries take
// that path, and that every route set, whichever path it took, holds what
// osip alone reads of the same message, in the order the lines came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ifx_sip_message_private.h"

namespace {

TEST(SipPlainRoute, ProxyFormsAreTakenPlainAndEverythingElseIsLeftToOsip) {
  struct Case {
    const char* text;
    bool bPlain;
  };
  const Case cases[] = {
      {"<sip:proxy0.transit.example.org:5060;transport=udp;lr;ftag=a6c85cf>", true},
      {"<sips:pcscf.ims.example.net;lr>", true},
      {"<sip:+49_a.b!~*'@gw-1.example.net:65535;user=phone;lr>", true},
      {"<sip:p1.example.net>", true},
      {"\"Edge\" <sip:p1.example.net;lr>", false},  // display name
      {"<sip:p1.example.net;lr>;x=1", false},       // header parameter
      {"<sip:[2001:db8::1]:5060;lr>", false},       // IPv6
      {"<sip:p1.example.net;lr?Subject=x>", false},  // URI header
      {"<sip:p%31.example.net;lr>", false},         // escape
      {"<sip:p1.example.net; lr>", false},          // blank
      {"<sip:p1.example.net;lr=>", false},          // empty value
      {"<sip:p1.example.net;lr;X-OBR>", false},     // a parameter osip does not write
      {"<sip:p1.example.net:123456;lr>", false},    // port of six digits
      {"<sip:p1.example.net:;lr>", false},          // empty port
      {"<sip:user:pw@p1.example.net>", false},      // password
      {"<SIP:p1.example.net>", false},              // scheme in capitals
      {"<tel:+4930123>", false},
      {"<sip:h>", false},  // a host of one byte
      {"<sip:a@b@c.example.net>", false},
      {"sip:p1.example.net;lr", false},  // no brackets
      {"<sip:p1.example.net;lr", false},
      {"<sip:p1.example.net;lr>>", false},
      {"", false},
  };
  for (const Case& c : cases) {
    ifx_sip::PlainRouteParts parts;
    EXPECT_EQ(c.bPlain, ifx_sip::CutPlainRoute(c.text, &parts)) << c.text;
  }
  ifx_sip::PlainRouteParts parts;
  ASSERT_TRUE(ifx_sip::CutPlainRoute("<sips:u+1@p1.example.net:5061;lr;ftag=x>", &parts));
  EXPECT_EQ("sips", parts.scheme);
  EXPECT_EQ("u+1", parts.user);
  EXPECT_EQ("p1.example.net", parts.host);
  EXPECT_EQ("5061", parts.port);
  EXPECT_EQ(";lr;ftag=x", parts.params);
}

// What one route list of a message holds, written entry by entry.
std::vector<std::string> KitRoutes(x_IFX_SIP_Message* pMsg, int32_t iId) {
  std::vector<std::string> out;
  for (uint32_t i = 1; i <= IFX_SIP_HeaderCount(pMsg, iId); ++i) {
    x_IFX_SIP_Header hdr;
    char acValue[512];
    if (IFX_SIP_GetHeader(pMsg, iId, i, &hdr) != 0 ||
        IFX_SIP_HdrGetValue(&hdr, acValue, sizeof acValue) != 0)
      out.push_back("<unreadable>");
    else
      out.push_back(acValue);
  }
  return out;
}

std::vector<std::string> OsipRoutes(const osip_list_t* pList) {
  std::vector<std::string> out;
  for (int i = 0; i < osip_list_size(pList); ++i) {
    char* pcText = nullptr;
    osip_from_to_str(static_cast<const osip_from_t*>(osip_list_get(pList, i)), &pcText);
    out.push_back(pcText != nullptr ? pcText : "<unwritable>");
    osip_free(pcText);
  }
  return out;
}

TEST(SipPlainRoute, RouteSetsHoldWhatOsipAloneReadsInTheOrderTheyCame) {
  ifx_sip::EnsureParserReady();  // osip's own parse below needs its tables
  std::string manyHops;
  for (int i = 0; i < 26; ++i)
    manyHops += "Record-Route: <sip:proxy" + std::to_string(i) +
                ".transit.example.org:5060;transport=udp;lr;ftag=a6c85cf>\r\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"26 plain hops", manyHops},
      {"comma lists of plain entries",
       "Route: <sip:r0.example.org;lr>,<sips:u@r1.example.org:5061;lr>\r\n"
       "record-route:<sip:p1.example.org:5060;lr>  ,  <sip:p2.example.org;lr>\r\n"},
      {"a display name among plain entries",
       "Record-Route: <sip:p0.example.org;lr>\r\n"
       "Record-Route: \"Edge, west\" <sip:p1.example.org;lr>;x=1\r\n"
       "Record-Route: <sip:p2.example.org;lr>\r\n"
       "Route: <sip:r0.example.org;lr>\r\n"},
      {"a quoted comma before a plain entry",
       "Route: \"a,b\" <sip:r0.example.org;lr>, <sip:r1.example.org;lr>\r\n"},
      {"IPv6 hops among plain ones",
       "Record-Route: <sip:p0.example.org;lr>\r\nRecord-Route: <sip:[2001:db8::1]:5060;lr>\r\n"
       "Route: <sip:[2001:db8::2];lr>, <sip:r1.example.org;lr>\r\n"},
      {"a plain line folded",
       "Record-Route: <sip:p0.example.org;lr>,\r\n <sip:p1.example.org;lr>\r\n"
       "Record-Route: <sip:p2.example.org;lr>\r\n"},
      {"a plain set after a set osip reads",
       "Route: <sip:r0.example.org;lr>;x=1\r\nRecord-Route: <sip:p0.example.org;lr>\r\n"},
  };
  for (const auto& [what, routeLines] : cases) {
    const std::string wire =
        "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK1\r\n" + routeLines +
        "From: <sip:a@a.example>;tag=1\r\nTo: <sip:b@b.example>;tag=2\r\nCall-ID: c1\r\n"
        "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    osip_message_t* pOsip = nullptr;
    ASSERT_EQ(0, osip_message_init(&pOsip));
    ASSERT_EQ(0, osip_message_parse(pOsip, wire.data(), wire.size())) << what;
    x_IFX_SIP_Message* pMsg = nullptr;
    ASSERT_EQ(0, IFX_SIP_MsgAlloc(&pMsg));
    ASSERT_EQ(0, IFX_SIP_MsgDecode(pMsg, wire.data(), wire.size())) << what;
    EXPECT_EQ(OsipRoutes(&pOsip->routes), KitRoutes(pMsg, IFX_SIP_HDR_ROUTE)) << what;
    EXPECT_EQ(OsipRoutes(&pOsip->record_routes), KitRoutes(pMsg, IFX_SIP_HDR_RECORD_ROUTE))
        << what;
    // Written and read again, the sets are the same.
    std::vector<char> buf(IFX_SIP_MAX_MESSAGE + 1);
    uint32_t uiLen = 0;
    ASSERT_EQ(0, IFX_SIP_MsgEncode(pMsg, buf.data(), buf.size(), &uiLen)) << what;
    x_IFX_SIP_Message* pAgain = nullptr;
    ASSERT_EQ(0, IFX_SIP_MsgAlloc(&pAgain));
    ASSERT_EQ(0, IFX_SIP_MsgDecode(pAgain, buf.data(), uiLen)) << what;
    EXPECT_EQ(KitRoutes(pMsg, IFX_SIP_HDR_ROUTE), KitRoutes(pAgain, IFX_SIP_HDR_ROUTE)) << what;
    EXPECT_EQ(KitRoutes(pMsg, IFX_SIP_HDR_RECORD_ROUTE),
              KitRoutes(pAgain, IFX_SIP_HDR_RECORD_ROUTE))
        << what;
    IFX_SIP_MsgRelease(&pAgain);
    IFX_SIP_MsgRelease(&pMsg);
    osip_message_free(pOsip);
  }
}

}  // namespace
