// Whether a party's Accept takes our CPIM envelope, and the memory of what
// each party accepts: a party never heard of is sent the envelope, the
// latest word about a party wins, and parties beyond the bound are
// forgotten oldest first.
#include <gtest/gtest.h>

#include <string>

#include "ims_service_api_private.h"

namespace {

using ims_api::AcceptTakesCpim;

TEST(PeerAccept, AnAcceptTakesCpimWhenItNamesItOrAWildcardWithoutQZero) {
  const struct {
    const char* accept;
    bool takes;
  } cases[] = {
      {"text/plain, message/cpim, message/imdn+xml", true},
      {"Message/CPIM", true},
      {"text/plain,message/cpim;q=0.5", true},
      {"message/*", true},
      {"*/*", true},
      {"  text/plain ,\t message/cpim  ", true},
      {"text/plain", false},
      {"application/sdp", false},
      {"message/cpim;q=0", false},
      {"message/cpim; Q=0.000", false},
      {"message/cpimx, text/message/cpim", false},
      {"", false},
      {",,,", false},
      {"message/cpim;q=0, */*", true},
  };
  for (const auto& c : cases) EXPECT_EQ(AcceptTakesCpim(c.accept), c.takes) << c.accept;
}

TEST(PeerAccept, TheLatestWordAboutAPartyWinsAndStrangersAreBounded) {
  ims_api::ForgetPeerAccepts();
  const std::string carol = "sip:carol@ostrel.test";
  EXPECT_TRUE(ims_api::PeerTakesCpim(carol));  // never heard of
  ims_api::KeepPeerAccept(carol, "");          // a 415 that named nothing
  EXPECT_FALSE(ims_api::PeerTakesCpim(carol));
  ims_api::KeepPeerAccept(carol, "text/plain, message/cpim");
  EXPECT_TRUE(ims_api::PeerTakesCpim(carol));
  ims_api::KeepPeerAccept(carol, "text/plain");
  EXPECT_FALSE(ims_api::PeerTakesCpim(carol));
  // A flood of parties pushes the oldest out: carol is a stranger again.
  for (int i = 0; i < 1024; i++)
    ims_api::KeepPeerAccept("sip:p" + std::to_string(i) + "@ostrel.test", "text/plain");
  EXPECT_TRUE(ims_api::PeerTakesCpim(carol));
  EXPECT_FALSE(ims_api::PeerTakesCpim("sip:p1023@ostrel.test"));
  ims_api::ForgetPeerAccepts();
  EXPECT_TRUE(ims_api::PeerTakesCpim("sip:p1023@ostrel.test"));
}

}  // namespace
