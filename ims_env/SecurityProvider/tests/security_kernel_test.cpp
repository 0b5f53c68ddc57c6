// Installs against the kernel through the real `ip` tool, each test in a
// network namespace of its own (tests run as root; where namespaces are
// refused the tests skip).
#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ip_tool.h"
#include "machine_limit.h"
#include "security_test_support.h"
#include "temp_dir.h"
#include "trace_capture.h"

namespace {

// Runs the provider against a live kernel and reads the result back as `ip xfrm` text, which is
// searched for expected fragments. The fixture moves the process into a fresh network namespace
// before each test, so the lists start empty, and the children forked for `ip` inherit that
// namespace. One test calls the row and xfrm functions directly, to load policies without their
// states. Others judge the traces, the warnings on stderr or the recorded command lines, and the
// tests that must give up more of the process's surroundings do so in a forked child.
constexpr T_Qor_Status kSuccess = e_Qor_Status_Success;

class KernelIpsec : public ::testing::Test {
 protected:
  // Nothing has to be undone afterwards: the next unshare leaves this namespace, and the kernel
  // drops it with its states and policies once nobody uses it. A skip raised here also keeps the
  // test body from running.
  void SetUp() override {
    if (unshare(CLONE_NEWNET) != 0)
      GTEST_SKIP() << "network namespaces refused here (" << strerror(errno) << ")";
  }

  // Stands for another program's policy: it carries no priority of ours, so a removal must pass it
  // by. A failed ASSERT_EQ leaves only this helper, and the calling test runs on.
  static void AddForeignPolicy() {
    // RunIp leaves this untouched when it cannot open a pipe, so a start value of 1 keeps that
    // from looking like success.
    int exit = 1;
    RunIp({"xfrm", "policy", "add", "src", "198.51.100.1", "dst", "198.51.100.2", "dir", "out"},
          &exit);
    ASSERT_EQ(exit, 0);
  }
};

// The six associations of a security agreement: terminal T with client
// port 5062 and server port 5060 (SPIs 1000/1001), P-CSCF P with 7000/7001
// (SPIs 2222/1111); transport selector 0 and 1 as the registration
// provider fills them.
std::vector<PairSpec> AgreementPairs() {
  // The local address becomes the source in both directions: the first row reads src P dst T, dir
  // in, with sport 7000 and dport 5060. A key fill of -1 keeps the key at 16 bytes.
  const char* T = "2001:db8::1";
  const char* P = "2001:db8::2";
  return {
      {1000, T, P, T, 0, 7000, 5060, 0, -1, 0, 0x10},
      {2222, P, T, P, 0, 5062, 7001, 0, -1, 1, 0x20},
      {1000, T, P, T, 1, 7000, 5060, 0, -1, 0, 0x10},
      {1001, T, P, T, 1, 7001, 5062, 0, -1, 0, 0x10},
      {2222, P, T, P, 1, 5062, 7001, 0, -1, 1, 0x20},
      {1111, P, T, P, 1, 5060, 7000, 0, -1, 1, 0x20},
  };
}

TEST_F(KernelIpsec, InstalledAssociationsAndPoliciesShowInTheKernelAndAnEmptyInstallRemovesThem) {
  if (!IpKernelHasEsp()) GTEST_SKIP() << MachineLimit("this kernel has no ESP transform (CONFIG_INET6_ESP)");
  Entry entry(AgreementPairs());
  ASSERT_EQ(Qor_SecurityProviderInstall(entry.Get()), kQorSecurityInstalled);

  // `ip` lists SPIs in hex: 1000 is 0x3e8, 1001 is 0x3e9, 2222 is 0x8ae and 1111 is 0x457. The
  // keys are runs of 16 bytes counting up from 0x10 or 0x20.
  const std::string states = RunIp({"xfrm", "state"});
  for (const char* expected :
       {"src 2001:db8::2 dst 2001:db8::1\n\tproto esp spi 0x000003e8 reqid 11111983 mode transport",
        "src 2001:db8::2 dst 2001:db8::1\n\tproto esp spi 0x000003e9",
        "src 2001:db8::1 dst 2001:db8::2\n\tproto esp spi 0x000008ae",
        "src 2001:db8::1 dst 2001:db8::2\n\tproto esp spi 0x00000457",
        "auth-trunc hmac(md5) 0x101112131415161718191a1b1c1d1e1f 96",
        "auth-trunc hmac(md5) 0x202122232425262728292a2b2c2d2e2f 96"})
    EXPECT_NE(states.find(expected), std::string::npos) << expected << "\n" << states;

  const std::string policies = RunIp({"xfrm", "policy"});
  EXPECT_NE(policies.find("proto ipv6-icmp \n\tdir out priority 11111983"), std::string::npos)
      << policies;

  // A second install of the same list replaces, not duplicates.
  EXPECT_EQ(Qor_SecurityProviderReinstall(entry.Get(), nullptr), kSuccess);

  // No pairs means no rows and no load calls, so it is the removal ahead of a load that empties
  // both lists.
  Entry empty({});
  EXPECT_EQ(Qor_SecurityProviderInstall(empty.Get()), kQorSecurityInstalled);
  EXPECT_EQ(RunIp({"xfrm", "state"}), "");
  EXPECT_EQ(RunIp({"xfrm", "policy"}), "");
}

// Runs on kernels without ESP too: the policies alone, as the install
// would add them, against the real tool.
TEST_F(KernelIpsec, PoliciesBecomeSelectorsTheKernelAcceptsAndSharedAssociationsAreAddedOnce) {
  const struct {
    std::vector<PairSpec> pairs;
    size_t states;
    std::vector<const char*> expected;
  } cases[] = {
      {ThreePairs(),
       3,
       {"src 10.0.0.1/32 dst 10.0.0.2/32 proto udp sport 5060 dport 5062 \n\tdir out priority "
        "11111983",
        "src 10.0.0.2/32 dst 10.0.0.1/32 proto tcp sport 5064 dport 5066 \n\tdir in priority "
        "11111983",
        "src 10.0.0.2/32 dst 10.0.0.1/32 proto icmp \n\tdir in priority 11111983",
        "tmpl src 10.0.0.1 dst 10.0.0.2\n\t\tproto esp spi 0x000003e8 reqid 11111983 mode "
        "transport",
        "tmpl src 10.0.0.2 dst 10.0.0.1\n\t\tproto esp spi 0x000007d0 reqid 11111983 mode "
        "transport"}},
      {AgreementPairs(),
       4,
       {"src 2001:db8::2/128 dst 2001:db8::1/128 proto tcp sport 7000 dport 5060 \n\tdir in",
        "src 2001:db8::2/128 dst 2001:db8::1/128 proto tcp sport 7001 dport 5062 \n\tdir in",
        "src 2001:db8::1/128 dst 2001:db8::2/128 proto tcp sport 5062 dport 7001 \n\tdir out",
        "src 2001:db8::1/128 dst 2001:db8::2/128 proto tcp sport 5060 dport 7000 \n\tdir out",
        "src 2001:db8::2/128 dst 2001:db8::1/128 proto ipv6-icmp \n\tdir in",
        "src 2001:db8::1/128 dst 2001:db8::2/128 proto ipv6-icmp \n\tdir out"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.front());
    // Both cases share one namespace, so the first one's policies must go before the second is
    // loaded. States are only counted here and never reach the kernel.
    RunIp({"xfrm", "policy", "flush"});
    Entry entry(c.pairs);
    SecurityRows rows;
    ASSERT_EQ(Qor_SecurityRowsBuild(entry.Get(), &rows), kSuccess);
    XfrmCalls policies;
    size_t states = 0;
    for (XfrmCall& call : Qor_SecurityXfrmLoadCalls(rows)) {
      // The split rests on the label that PolicyAdd gives its call; if that changed, policies
      // would be counted as states.
      if (call.what == "xfrm policy add")
        policies.push_back(std::move(call));
      else
        ++states;
    }
    // The six agreement pairs make four states, because the ICMP and TCP rows of SPI 1000, and
    // likewise of 2222, give identical state arguments. Their policies differ in protocol, so all
    // six stay.
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(policies.size(), c.pairs.size());
    // The kernel accepts a policy whose template names an SPI without a state, which lets the
    // policies be loaded alone.
    ASSERT_EQ(Qor_SecurityXfrmRun(policies), kSuccess);
    const std::string out = RunIp({"xfrm", "policy"});
    for (const char* expected : c.expected)
      EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  }
}

TEST_F(KernelIpsec, RemovalDeletesOnlyOurPoliciesAndAssociations) {
  AddForeignPolicy();
  int exit = 1;
  // Only the priority marks this policy as ours, since that is the one thing the policy removal
  // matches on.
  RunIp({"xfrm", "policy", "add", "src", "10.0.0.1", "dst", "10.0.0.2", "dir", "out", "priority",
         "11111983"},
        &exit);
  ASSERT_EQ(exit, 0);
  Entry empty({});
  EXPECT_EQ(Qor_SecurityProviderInstall(empty.Get()), kQorSecurityInstalled);
  const std::string out = RunIp({"xfrm", "policy"});
  EXPECT_EQ(out.find("11111983"), std::string::npos) << out;
  EXPECT_NE(out.find("src 198.51.100.1/32 dst 198.51.100.2/32"), std::string::npos) << out;
}

TEST_F(KernelIpsec, RefusedUpdateIsReportedWithoutKeysAndLeavesNoneOfOurs) {
  AddForeignPolicy();
  PairSpec bad = ThreePairs()[0];
  // IsAddressText checks characters, not values, so 300 passes it and the refusal comes from the
  // tool. With dest changed as well, the pair's state add already fails.
  bad.remote = bad.dest = "10.0.0.300";  // an address text that `ip` refuses
  Entry entry({bad, ThreePairs()[1]});   // installed last first: the good pair goes in first

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Qor_SecurityProviderInstall(entry.Get()), kQorSecurityFailure);
  EXPECT_EQ(Qor_SecurityProviderReinstall(entry.Get(), nullptr), kQorSecurityFailure);
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(warnings.find("qor_sp_ipsec_xp"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("failed with exit status"), std::string::npos) << warnings;
  // These are the first three key bytes of the two pairs, 0x10 and 0x20 counting up, in the hex
  // form KeyArgument writes.
  EXPECT_EQ(warnings.find("101112"), std::string::npos) << warnings;
  EXPECT_EQ(warnings.find("202122"), std::string::npos) << warnings;

  // Where the kernel has ESP, the good pair's state and policy were in place before the bad one
  // failed, so empty results show that a failed load is taken back.
  const std::string policies = RunIp({"xfrm", "policy"});
  EXPECT_EQ(policies.find("11111983"), std::string::npos) << policies;
  EXPECT_NE(policies.find("198.51.100.1"), std::string::npos) << policies;
  EXPECT_EQ(RunIp({"xfrm", "state"}), "");
}

TEST_F(KernelIpsec, WithoutThePrivilegeTheInstallReportsFailure) {
  // Entering a user namespace cannot be undone, so a child does it and the later tests keep their
  // privileges.
  const pid_t pid = fork();
  if (pid == 0) {
    // A user namespace of its own holds no capability over this network
    // namespace, as an unprivileged process would not.
    if (unshare(CLONE_NEWUSER) != 0) _exit(77);
    Entry empty({});
    // An exit status carries eight bits, so the comparison below needs kQorSecurityFailure to fit
    // in them and to differ from 77, the mark for a skip.
    _exit(static_cast<int>(Qor_SecurityProviderInstall(empty.Get()) & 0xFF));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "user namespaces refused here";
  EXPECT_EQ(static_cast<T_Qor_Status>(WEXITSTATUS(status)), kQorSecurityFailure);
}

}  // namespace

namespace {

TEST_F(KernelIpsec, KernelCallsAreTracedWithTheKeyAsStars) {
  TraceCapture capture;
  ASSERT_TRUE(capture.IsOpen());
  {
    Entry entry(ThreePairs());
    Qor_SecurityProviderInstall(entry.Get());  // either outcome: the state calls are traced
  }
  const std::string& log = capture.Bytes();
  EXPECT_NE(log.find("ip xfrm policy deleteall priority 11111983"), std::string::npos);
  // The pair with SPI 2000 is last in the list and so loaded first, and TraceCall runs before the
  // tool does. Its line is therefore in the log even if the kernel refuses the state.
  EXPECT_NE(log.find("spi 2000 reqid 11111983 mode transport auth-trunc hmac(md5) *** 96"),
            std::string::npos);
  for (const char* key : {"101112", "202122", "303132"})
    EXPECT_EQ(log.find(key), std::string::npos) << key;
}

// Every `ip` the install starts is a wrapper (bound over the tool in a mount
// namespace of a child process) that records its own command line, as any
// local user could read it, and then runs the real tool.
TEST_F(KernelIpsec, KeysReachTheToolOnlyThroughItsInputAndNeverAFile) {
  TempDir directory;
  TempDir scratch;  // the install's TMPDIR
  const std::string log = directory.File("cmdlines");
  const std::string realIp = directory.File("real-ip");
  const std::string wrapper = directory.File("ip");
  {
    std::ofstream script(wrapper);
    // The kernel separates the arguments in cmdline with NULs; tr makes them blanks and echo ends
    // the line, giving one line per call. Neither reads standard input, so the batch text reaches
    // the real tool after exec.
    script << "#!/bin/sh\ntr '\\0' ' ' </proc/$$/cmdline >>" << log << "\necho >>" << log
           << "\nexec " << realIp << " \"$@\"\n";
  }
  ASSERT_EQ(chmod(wrapper.c_str(), 0700), 0);
  // The bind mount hides the tool's own path, so without this copy the wrapper would start itself
  // again and again.
  std::filesystem::copy_file("/usr/sbin/ip", realIp);
  const pid_t pid = fork();
  if (pid == 0) {
    // The mounts are made private first, as a shared root would pass the bind mount on to the rest
    // of the system.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(wrapper.c_str(), "/usr/sbin/ip", nullptr, MS_BIND, nullptr) != 0)
      _exit(77);
    setenv("TMPDIR", scratch.Path().c_str(), 1);
    Entry entry(ThreePairs());
    Qor_SecurityProviderInstall(entry.Get());  // either outcome: the state calls ran
    // Leaving by _exit skips the destructors of the TempDir objects, which belong to the parent,
    // and keeps the child from going on with the test run.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "mount namespaces refused here";
  std::ifstream file(log);
  std::stringstream text;
  text << file.rdbuf();
  const std::string cmdlines = text.str();
  // Proves that the wrapper really ran; with an empty log the key search below would pass without
  // showing anything.
  EXPECT_GE(std::count(cmdlines.begin(), cmdlines.end(), '\n'), 2) << cmdlines;
  for (const char* key : {"101112", "202122", "303132"})
    EXPECT_EQ(cmdlines.find(key), std::string::npos) << key << "\n" << cmdlines;
  EXPECT_TRUE(std::filesystem::is_empty(scratch.Path()));
}

}  // namespace
