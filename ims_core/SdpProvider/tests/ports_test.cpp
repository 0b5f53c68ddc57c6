// The port chooser: ranges from the configuration, even ports whose RTCP
// port is free too, never 0, never handed out twice until released. Each
// test keeps to its own range, so runs side by side do not meet.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "qor_sdp_provider_private.h"
#include "sdp_provider_world.h"

namespace {

TEST(PortRange, ConfiguredTextGivesFirstAndLast) {
  struct Case {
    const char* text;
    T_Qor_UInt32 first, last;
  } const cases[] = {
      // One port, as configurations before ranges held it: a hundred pairs from it.
      {"6000", 6000, 6199},  {"65500", 65500, 65534},     {"6000,6010", 6000, 6010},
      {"7001,7003", 7001, 7003}, {"9001,70000", 9001, 65534},
  };
  for (const Case& c : cases) {
    T_Qor_UInt32 first = 1, last = 1;
    SdpParsePortRange(c.text, &first, &last);
    EXPECT_EQ(first, c.first) << c.text;
    EXPECT_EQ(last, c.last) << c.text;
  }
}

T_Qor_UInt32 Allocate(const SdpWorld& w, T_Qor_UInt32 first, T_Qor_UInt32 last,
                      T_Qor_Status expected = 10) {
  T_Qor_UInt32 port = 0;
  EXPECT_EQ(Qor_SdpProvider_AllocatePort(first, w.hContext, last, &port), expected);
  return port;
}

int BindUdp(T_Qor_UInt32 port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

TEST(PortAllocation, EvenPortsOnceEachUntilReleased) {
  SdpWorld w;
  EXPECT_EQ(Allocate(w, 41000, 41010), 41000u);
  EXPECT_EQ(Allocate(w, 41000, 41010), 41002u);
  EXPECT_EQ(Allocate(w, 41000, 41010), 41004u);
  EXPECT_EQ(Qor_SdpProvider_ReleasePort(41002), e_Qor_Status_Success);
  EXPECT_EQ(Allocate(w, 41000, 41010), 41002u);
  EXPECT_EQ(Qor_SdpProvider_ReleasePort(47777), e_Qor_Status_Success);  // not listed: still 10
  for (T_Qor_UInt32 expected : {41006u, 41008u, 41010u})
    EXPECT_EQ(Allocate(w, 41000, 41010), expected);
  Allocate(w, 41000, 41010, e_Qor_Status_UnknownFailure);
  EXPECT_EQ(Allocate(w, 41101, 41103), 41102u);
  Allocate(w, 0, 0, e_Qor_Status_UnknownFailure);  // 0 is never handed out
}

TEST(PortAllocation, BusyRtpOrRtcpPortIsSkipped) {
  SdpWorld w;
  const int rtp = BindUdp(41200);
  const int rtcp = BindUdp(41203);
  EXPECT_EQ(Allocate(w, 41200, 41220), 41204u);
  close(rtp);
  close(rtcp);
  // Busy then, free now: another program's call ended, and its pairs serve
  // ours again (a bounded range that kept them out would run dry).
  EXPECT_EQ(Allocate(w, 41200, 41220), 41200u);
  EXPECT_EQ(Allocate(w, 41200, 41220), 41202u);
}

// The pair of an audio line stays bound from its choice until the media
// stack lets go of it: another program's bind fails meanwhile, so it never
// picks the pair our ringing call put in its answer.
TEST(PortAllocation, AnAudioPairIsHeldUntilTheMediaStackTakesIt) {
  SdpWorld w("PCMU;");
  T_Qor_UInt8 index = 255;
  ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Audio, &index),
            e_Qor_Status_Success);
  T_Qor_UInt16 port = 0;
  Qor_SdpProvider_GetMediaPort(w.hContext, index, &port);
  ASSERT_NE(port, 0);
  const auto binds = [](T_Qor_UInt32 p) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(p));
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return bound;
  };
  EXPECT_FALSE(binds(port));
  EXPECT_FALSE(binds(port + 1));
  EXPECT_EQ(Qor_SdpProvider_LetGoOfPort(port), e_Qor_Status_Success);
  EXPECT_TRUE(binds(port));
  EXPECT_TRUE(binds(port + 1));
  // Still handed out: our next line gets another pair.
  T_Qor_UInt8 next = 255;
  ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Audio, &next),
            e_Qor_Status_Success);
  T_Qor_UInt16 other = 0;
  Qor_SdpProvider_GetMediaPort(w.hContext, next, &other);
  EXPECT_NE(other, port);
  // A released pair is let go of too.
  ASSERT_EQ(Qor_SdpProvider_RejectMedia(w.hContext, next), e_Qor_Status_Success);
  EXPECT_TRUE(binds(other));
}

TEST(PortAllocation, DefaultConfigurationGivesEveryLineItsOwnPair) {
  SdpWorld w("PCMU;");
  std::vector<T_Qor_UInt16> ports;
  for (int i = 0; i < 3; ++i) {
    T_Qor_UInt8 index = 255;
    ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(w.hContext, e_Qor_SdpMediaKind_Audio, &index),
              e_Qor_Status_Success);
    T_Qor_UInt16 port = 0;
    Qor_SdpProvider_GetMediaPort(w.hContext, index, &port);
    EXPECT_GE(port, 6000);  // the default range: a hundred pairs from 6000
    EXPECT_LE(port, 6198);
    EXPECT_EQ(port % 2, 0);
    for (T_Qor_UInt16 other : ports) EXPECT_NE(port, other);
    ports.push_back(port);
  }
  // A refused line gives its port back to the registry.
  const auto& listed = w.hProvider->m_portsInUse;
  EXPECT_NE(std::find(listed.begin(), listed.end(), ports[0]), listed.end());
  ASSERT_EQ(Qor_SdpProvider_RejectMedia(w.hContext, 0), e_Qor_Status_Success);
  T_Qor_UInt16 zero = 1;
  Qor_SdpProvider_GetMediaPort(w.hContext, 0, &zero);
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(std::find(listed.begin(), listed.end(), ports[0]), listed.end());
}

}  // namespace
