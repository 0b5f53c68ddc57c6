// NAT type discovery through NATs the test builds: three network namespaces
// (client, NAT box, server with coturn on two addresses) joined by veth
// pairs, the NAT box shaped by nftables. Each verdict must agree with
// coturn's own turnutils_natdiscovery on the same topology. The four
// topologies run side by side; needs root, ip, nft and coturn.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "nat_lab.h"

namespace {

struct Verdict {
  T_Qor_UInt32 natType = e_Qor_NatTypeUnknown;
  std::string reference;  // turnutils_natdiscovery's output
};

bool Says(const std::string& out, const char* text) { return out.find(text) != std::string::npos; }

TEST(NatLab, VerdictsAgreeWithCoturnsDiscoveryOnTheSameNat) {
  if (!NatLabPossible()) GTEST_SKIP() << "needs root, coturn and nftables";
  ASSERT_TRUE(StartStunForLab());

  const Shape shapes[] = {kMasquerade, kRandomMasquerade, kFirewall, kAllUdpDropped};
  Verdict verdicts[4];
  std::vector<std::thread> runs;
  for (int i = 0; i < 4; ++i) {
    runs.emplace_back([&, i] {
      NatLab lab(shapes[i], i);
      if (!lab.Ok()) return;
      std::thread reference(
          [&] { verdicts[i].reference = RunReferenceDiscovery(lab, shapes[i] != kAllUdpDropped); });
      verdicts[i].natType = DiscoverIn(lab.Ns("-c"));
      reference.join();
    });
  }
  for (std::thread& t : runs) t.join();
  Qor_StunStop();

  const Verdict& masq = verdicts[0];
  EXPECT_EQ(masq.natType, e_Qor_NatTypePortRestrictedNat);
  EXPECT_TRUE(Says(masq.reference, "Endpoint Independent Mapping")) << masq.reference;
  EXPECT_TRUE(Says(masq.reference, "Address and Port Dependent Filtering")) << masq.reference;

  const Verdict& random = verdicts[1];
  EXPECT_EQ(random.natType, e_Qor_NatTypeSymNat);
  EXPECT_TRUE(Says(random.reference, "Address and Port Dependent Mapping")) << random.reference;

  const Verdict& firewall = verdicts[2];
  EXPECT_EQ(firewall.natType, e_Qor_NatTypeSymFirewall);
  EXPECT_TRUE(Says(firewall.reference, "reflexive addr: 10.99.1.2")) << firewall.reference;
  EXPECT_TRUE(Says(firewall.reference, "Address and Port Dependent Filtering"))
      << firewall.reference;

  const Verdict& blocked = verdicts[3];
  EXPECT_EQ(blocked.natType, e_Qor_NatTypeBlocked);
  EXPECT_TRUE(Says(blocked.reference, "STUN receive timeout")) << blocked.reference;
  EXPECT_FALSE(Says(blocked.reference, "reflexive addr")) << blocked.reference;
}

}  // namespace
