// A plain SIP account as a user sets it up in the program's screens (the
// settings window's account ahead of the desktop's factory file as it
// ships, nothing said about voice or IMS), and what a call to it carried:
// the RTP between sipp's media port and ours, read from a capture.
#ifndef SERVICE_API_PLAIN_ACCOUNT_H
#define SERVICE_API_PLAIN_ACCOUNT_H

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "call_user.h"
#include "sipp_caller.h"

namespace service_api_test {

// extra entries come first and win (the store keeps the first of two).
inline std::string PlainAccount(const std::string& extra = "") {
  using controller_test::Entry;
  std::ifstream factory(SourcePath(__FILE__).parent_path() /
                        "../../../ims_qt/rcs_app/rcs_app_desktop/resources/IMS_Config_Factory.ini");
  const std::string shipped(std::istreambuf_iterator<char>(factory), {});
  return extra + controller_test::PuidListEntry({"sip:alice@ostrel.test"}) +
         Entry("PrivateId", "alice@ostrel.test") + Entry("SipUserPassword", "pw") +
         Entry("HomeDomainName", "sip:ostrel.test") +
         Entry("OutboundProxyName", std::string("STATIC;") + kRegistrarAddress) +
         Entry("OutboundProxyPort", "5060") + controller_test::IpCanEntry("CELLULAR") +
         Entry("AutoLogin", "NEVER") + shipped;
}

// The packets of a capture between a sipp media port and the other end,
// each way, and the other end's ports.
struct MediaWays {
  int toPeer = 0, fromPeer = 0;
  std::set<int> ourPorts;
};

inline MediaWays WaysOf(const std::vector<std::string>& srcDst, uint16_t usPeerPort) {
  MediaWays ways;
  for (const std::string& line : srcDst) {
    int src = 0, dst = 0;
    if (std::sscanf(line.c_str(), "%d %d", &src, &dst) != 2) continue;
    if (dst == usPeerPort) ++ways.toPeer, ways.ourPorts.insert(src);
    if (src == usPeerPort) ++ways.fromPeer;
  }
  return ways;
}

// The UDP ports of every packet of a capture, "source destination" each.
inline std::vector<std::string> UdpPorts(LoopbackCapture& capture) {
  return capture.Fields("udp", {"udp.srcport", "udp.dstport"});
}

// A call of two seconds that carried voice both ways: tens of packets each
// way, ours from one port of the default audio range.
inline void ExpectVoiceBothWays(const MediaWays& ways) {
  EXPECT_GE(ways.toPeer, 20);
  EXPECT_GE(ways.fromPeer, 20);
  ASSERT_EQ(ways.ourPorts.size(), 1u);
  EXPECT_GE(*ways.ourPorts.begin(), 6000);
  EXPECT_LE(*ways.ourPorts.begin(), 6199);
}

// The application takes sipp's call (plain_caller.xml): it is offered,
// connects, and ends with sipp's BYE.
inline void TakeTheCall(CallUser& user, SippCaller& caller) {
  ASSERT_TRUE(user.WaitOffers(1)) << caller.Messages();
  const Offer offer = user.Offers()[0];
  EXPECT_EQ(offer.from, caller.From());
  ASSERT_EQ(Ims_VoIPAcceptCall(&offer.info, nullptr, nullptr), e_Qor_Status_Success);
  EXPECT_TRUE(user.WaitEvent(offer.info.hService, e_Ims_ServiceEvent_Connected))
      << user.Names(offer.info.hService);
  EXPECT_EQ(caller.Exit(), 0) << caller.Messages();
  EXPECT_TRUE(user.WaitEnd(offer.info.hService)) << user.Names(offer.info.hService);
}

}  // namespace service_api_test

#endif
