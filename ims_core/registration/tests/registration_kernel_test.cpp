// The agreement's six associations installed into the kernel, in a network
// namespace of the test's own (tests run as root; without namespaces or an
// ESP transform in the kernel the test skips and says why).
#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ip_tool.h"
#include "machine_limit.h"
#include "registration_world.h"

namespace {

using registration_test::Peer;
using registration_test::ProviderWorld;

// What `ip` prints for the arguments (no shell).
std::string IpOutput(std::vector<const char*> args) {
  int fds[2];
  // On success fds[0] is the read end and fds[1] the write end; a failed pipe gives an empty
  // string.
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    // argv[0] is the program's own name, and execv needs a null pointer after the last argument.
    args.insert(args.begin(), "/bin/ip");
    args.push_back(nullptr);
    execv("/bin/ip", const_cast<char* const*>(args.data()));
    // Reached only when execv fails; _exit keeps the child from running the test process's exit
    // handlers.
    _exit(127);
  }
  // The parent must drop its write end, or the read loop would never see end of file.
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  // Waiting comes after draining: a child blocked on a full pipe would never exit.
  waitpid(pid, nullptr, 0);
  return out;
}

TEST(KernelAssociations, TheSixAssociationsAndPoliciesOfAnAgreementReachTheKernel) {
  // The new namespace stays with the calling thread after the test ends.
  if (unshare(CLONE_NEWNET) != 0)
    GTEST_SKIP() << "network namespaces refused here (" << strerror(errno) << ")";
  if (!IpKernelHasEsp()) GTEST_SKIP() << MachineLimit("this kernel has no ESP transform (CONFIG_INET_ESP)");
  ProviderWorld world;
  Qor_RegProviderCreateSecContext(&world.provider->pSecurityContext);
  T_Qor_RegSecContext* pContext = world.provider->pSecurityContext;
  Qor_RegProviderCreateSecAgree(&pContext->pSecAgree);
  T_Qor_SecAgree agree = pContext->pSecAgree;
  T_Qor_HString hOffer = nullptr;
  ASSERT_EQ(Qor_RegProviderBuildSecurityClient(world.provider, nullptr, &hOffer), 10u);
  // Bytes 0x30, 0x31 and so on make the key recognisable in the state listing.
  for (size_t i = 0; i < sizeof pContext->aucIk; ++i)
    pContext->aucIk[i] = static_cast<T_Qor_UInt8>(0x30 + i);
  agree->pKeySource = pContext;
  ASSERT_EQ(Qor_RegProviderParseSecurityServer(
                agree,
                "ipsec-3gpp;alg=hmac-md5-96;ealg=null;spi-c=1111;spi-s=2222;port-c=7000;"
                "port-s=7001"),
            10u);
  Peer().peer = "192.0.2.20";
  Peer().local = "192.0.2.10";
  ASSERT_EQ(Qor_RegProviderInstallAssociations(agree, nullptr), 10u);
  const std::string states = IpOutput({"xfrm", "state"});
  char spi[16];
  // Two SPIs are from our own offer and two from the server's text; 2222 is searched as 0x000008ae
  // and 1111 as 0x00000457.
  for (T_Qor_UInt32 value : {agree->offer.uiSpiS, agree->offer.uiSpiC, 2222u, 1111u}) {
    snprintf(spi, sizeof spi, "0x%08x", value);
    EXPECT_NE(states.find(spi), std::string::npos) << spi << "\n" << states;
  }
  // The key is the sixteen bytes 0x30 to 0x3f, and 96 is the truncated length in bits.
  EXPECT_NE(states.find("auth-trunc hmac(md5) 0x303132333435363738393a3b3c3d3e3f 96"),
            std::string::npos)
      << states;
  const std::string policies = IpOutput({"xfrm", "policy"});
  // 7001 is the port-s the server named.
  EXPECT_NE(policies.find("dport 7001"), std::string::npos) << policies;
}

}  // namespace
