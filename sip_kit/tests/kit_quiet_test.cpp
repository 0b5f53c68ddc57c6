// What a burst of traffic leaves behind on the kit's thread is given back
// once the line goes quiet, and a line at rest is not woken for it again.
#include <chrono>
#include <string>

#include "kit_sipp.h"
#include "udp_peer.h"
#include "wait_until.h"

namespace {

using KitAfterABurst = KitWithSipp<::testing::Test>;

// A request the kit refuses at once (its CSeq names another method), its
// route set parsed piece by piece first; answered to the peer's port.
std::string RefusedRequest(int i, uint16_t usPeerPort) {
  std::string text = "MESSAGE sip:kit@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                     std::to_string(usPeerPort) + ";branch=z9hG4bKburst" + std::to_string(i) +
                     "\r\nMax-Forwards: 70\r\n";
  for (int hop = 0; hop < 20; ++hop)
    text += "Record-Route: <sip:proxy" + std::to_string(hop) + ".example.org;lr>\r\n";
  return text + "From: <sip:a@example.org>;tag=1\r\nTo: <sip:kit@127.0.0.1>\r\nCall-ID: burst" +
         std::to_string(i) + "\r\nCSeq: " + std::to_string(i + 1) +
         " INFO\r\nContent-Length: 0\r\n\r\n";
}

TEST_F(KitAfterABurst, GivesBackWhatItLeftOnceTheLineIsQuietAndStaysAsleepAfter) {
  const uint32_t uiBefore = IFX_SIP_QuietGiveBacks();
  UdpPeer peer;
  // More messages than a burst needs, one after another.
  for (int i = 0; i < 100; ++i) {
    const std::string answer = peer.Exchange(RefusedRequest(i, peer.Port()), m_ua.Port());
    ASSERT_EQ(answer.rfind("SIP/2.0 400 ", 0), 0u) << answer;
  }
  // Given back once the line is quiet: at its end, or already during it
  // should the burst have paused for a second.
  ASSERT_TRUE(
      WaitUntil([&] { return IFX_SIP_QuietGiveBacks() > uiBefore; }, std::chrono::seconds(20)));
  // Then the loop waits without a bound again: a line at rest is not woken.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const uint32_t uiSettled = IFX_SIP_QuietGiveBacks();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(IFX_SIP_QuietGiveBacks(), uiSettled);
}

}  // namespace
