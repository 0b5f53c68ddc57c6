// What a burst of traffic leaves behind on the kit's thread is given back
// once the line goes quiet, and a line at rest is not woken for it again.
#include <chrono>
#include <string>

#include "kit_sipp.h"
#include "udp_peer.h"
#include "wait_until.h"

namespace {

using KitAfterABurst = KitWithSipp<::testing::Test>;

// A response no transaction waits for, its route set parsed piece by piece
// and then dropped.
std::string StrayResponse(int i) {
  std::string text = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bKstray" +
                     std::to_string(i) + "\r\n";
  for (int hop = 0; hop < 20; ++hop)
    text += "Record-Route: <sip:proxy" + std::to_string(hop) + ".example.org;lr>\r\n";
  return text +
         "From: <sip:a@example.org>;tag=1\r\nTo: <sip:b@example.org>;tag=2\r\nCall-ID: stray" +
         std::to_string(i) + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
}

TEST_F(KitAfterABurst, GivesBackWhatItLeftOnceTheLineIsQuietAndStaysAsleepAfter) {
  const uint32_t uiBefore = IFX_SIP_QuietGiveBacks();
  UdpPeer peer;
  // One datagram at a time, so that each takes a round of the kit's loop.
  for (int i = 0; i < 200; ++i) {
    peer.SendText(m_ua.Port(), StrayResponse(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(WaitUntil([&] { return IFX_SIP_QuietGiveBacks() == uiBefore + 1; },
                        std::chrono::seconds(20)));
  // Once given back, the loop waits without a bound again: no wake-up
  // comes of a line at rest.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(IFX_SIP_QuietGiveBacks(), uiBefore + 1);
}

}  // namespace
