// Lease data of dhclient, systemd-networkd and NetworkManager on sample
// files, and the discovery walk over real interfaces in a network namespace
// of the test's own.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qor_dhcp_private.h"
#include "qor_memory.h"
#include "source_path.h"

namespace {

using Bytes = std::vector<T_Qor_UInt8>;

// Fixtures are found relative to this source file, not the working directory. One that cannot be
// opened reads as empty text, so it shows up as a wrong answer in the test that uses it.
std::string Fixture(const std::string& name) {
  std::ifstream file(SourcePath(__FILE__).parent_path() / "fixtures" / name);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Encoding byte 0, then the labels of pcscf.example.test with their lengths 5, 7 and 4, closed by
// the root label: 21 bytes.
const Bytes kPcscfName = {0,   5,   'p', 'c', 's', 'c', 'f', 7,   'e', 'x', 'a',
                          'm', 'p', 'l', 'e', 4,   't', 'e', 's', 't', 0};
const Bytes kTwoAddresses = {1, 192, 0, 2, 1, 192, 0, 2, 2};

// With bAnyBlock false a block has to name the interface. eth1 and eth9 separate the two empty
// results: a lease that lacks the option, and no lease at all.
TEST(DhclientLease, LastBlockOfTheInterfaceIsInForce) {
  const std::string content = Fixture("dhclient.leases");
  const struct {
    const char* interfaceName;
    LeaseAnswer answer;
    Bytes option;
  } kCases[] = {
      {"eth0", LeaseAnswer::Option, kPcscfName},
      {"wlan0", LeaseAnswer::Option, {0, 4, 'w', 'i', 'f', 'i', 0}},
      {"eth1", LeaseAnswer::NoOption, {}},
      {"eth9", LeaseAnswer::NoLease, {}},
  };
  for (const auto& c : kCases) {
    Bytes option;
    EXPECT_EQ(Qor_DhcpReadDhclientLease(content, c.interfaceName, false, option), c.answer)
        << c.interfaceName;
    EXPECT_EQ(option, c.option) << c.interfaceName;
  }
}

TEST(DhclientLease, QuotedOptionOfAFileKeptForOneInterface) {
  const std::string content = Fixture("dhclient-quoted.lease");
  Bytes option;
  EXPECT_EQ(Qor_DhcpReadDhclientLease(content, "eth3", true, option), LeaseAnswer::Option);
  EXPECT_EQ(option, kTwoAddresses);
  // The same text without bAnyBlock finds nothing, which shows that the block which answered above
  // names no interface.
  EXPECT_EQ(Qor_DhcpReadDhclientLease(content, "eth3", false, option), LeaseAnswer::NoLease);
}

TEST(DhclientLease, MalformedOptionValuesCountAsNoOption) {
  // In order: a trailing colon, a byte of three digits, an empty byte, no hexadecimal digits, an
  // octal escape one digit short, an escape worth 256, and no value at all. The last never matches
  // the option prefix, yet ends in the same answer.
  const char* kValues[] = {"1:c0:0:2:", "1:c0:0:2:1ff", "1::2", "xy", "\"\\00\"", "\"\\400\"", ""};
  for (const char* value : kValues) {
    std::string content =
        std::string("lease { interface \"eth0\"; option unknown-120 ") + value + "; }";
    Bytes option;
    EXPECT_EQ(Qor_DhcpReadDhclientLease(content, "eth0", false, option), LeaseAnswer::NoOption)
        << value;
    EXPECT_TRUE(option.empty()) << value;
  }
  // A block cut short, or one whose quote never closes, is no lease.
  for (const char* cut : {"lease { interface \"eth0\"; option unknown-120 1:2:3:4:5;",
                          "lease { interface \"eth0\"; option unknown-120 \"\\001; }"}) {
    Bytes option;
    // The first text has no "}" at all; in the second it lies inside the open quote. BlockEnd
    // gives npos for both, and the walk stops before any answer is set.
    EXPECT_EQ(Qor_DhcpReadDhclientLease(cut, "eth0", false, option), LeaseAnswer::NoLease) << cut;
  }
}

TEST(KeyValueLease, SipAddressesBecomeAnAddressOption) {
  Bytes option;
  EXPECT_EQ(Qor_DhcpReadKeyValueLease(Fixture("networkd.lease"), option), LeaseAnswer::Option);
  EXPECT_EQ(option, (Bytes{1, 192, 0, 2, 30, 192, 0, 2, 31}));
  EXPECT_EQ(Qor_DhcpReadKeyValueLease(Fixture("networkd-nosip.lease"), option),
            LeaseAnswer::NoOption);
  EXPECT_EQ(Qor_DhcpReadKeyValueLease("SIP=192.0.2.1 sip.example.test\n", option),
            LeaseAnswer::NoOption);
  // The vector was filled by the first call and is reused, so this also checks that a refusal
  // leaves no earlier bytes behind.
  EXPECT_TRUE(option.empty());
}

// ---- The walk over the interfaces of a namespace of our own ----

const char* IpTool() {
  // InNamespace skips the test on a null result before it forks, so Ip can hand this path to execv
  // unchecked.
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

bool Ip(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "ip");
  // execv finds the end of the arguments by this null pointer.
  arguments.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(IpTool(), const_cast<char* const*>(arguments.data()));
    // Reached only when execv fails. _exit keeps the child from flushing output buffers copied
    // from the test process, and 127 makes Ip return false.
    _exit(127);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One end of a veth pair (Ethernet hardware) with an address; its peer has none.
bool AddEthernet(const char* pName, const char* pPeer, const char* pAddress) {
  // The order matters: the pair must exist before its end can take an address and be set up, and
  // && stops at the first command that fails.
  return Ip({"link", "add", pName, "type", "veth", "peer", "name", pPeer}) &&
         Ip({"addr", "add", pAddress, "dev", pName}) && Ip({"link", "set", pName, "up"});
}

void WriteFile(const std::string& path, const std::string& content) {
  // Makes the parent directories one slash at a time, starting after the leading slash: /tmp, then
  // /tmp/x, and so on. The result of mkdir is ignored because the upper ones usually exist.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0700);
  }
  std::ofstream(path) << content;
}

struct Request {
  T_Qor_Status status;
  Bytes answer;
};

Request Ask(T_Qor_UInt32 link) {
  // A starting value that is not 0 shows whether the call writes the length: left at 99 without a
  // buffer, it fails the check below.
  T_Qor_UInt32 length = 99;
  T_Qor_UInt8* pAnswer = nullptr;
  Request request{Qor_DhcpRequestPcscf(link, &length, &pAnswer), {}};
  // The length counts the leading length byte, so the copy holds the whole answer and the block
  // can be freed.
  if (pAnswer != nullptr) request.answer.assign(pAnswer, pAnswer + length);
  EXPECT_EQ(pAnswer == nullptr, length == 0);
  Qor_Free(&pAnswer);
  return request;
}

// Builds the expected answer: the 9 bytes of kTwoAddresses become 10, the first of them 9.
Bytes WithLength(const Bytes& option) {
  Bytes answer(option.size() + 1);
  answer[0] = static_cast<T_Qor_UInt8>(option.size());
  std::copy(option.begin(), option.end(), answer.begin() + 1);
  return answer;
}

// Runs the cases in a child in a fresh network namespace; 77 means skip.
void InNamespace(void (*body)(const std::string& root)) {
  if (IpTool() == nullptr) GTEST_SKIP() << "the ip tool (package iproute2) is not installed";
  char root[] = "/tmp/ostrel-dhcp-XXXXXX";
  // mkdtemp writes the final name over the X characters, so root has to be a writable array.
  ASSERT_NE(mkdtemp(root), nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Done in the child, so the test process stays in its own network namespace. The interfaces
    // made here belong to the child's namespace alone.
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    // eth7 is made before eth8, and the cases below expect the walk to reach eth7 first.
    if (!AddEthernet("eth7", "eth7p", "192.0.2.10/24") ||
        !AddEthernet("eth8", "eth8p", "198.51.100.10/24")) {
      _exit(77);
    }
    body(root);
    // Failures recorded in the child stay in its memory; the exit code is what carries them to the
    // parent. _exit keeps the child from running the rest of the test program.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Comes before the checks on the exit code, so the files are removed even when the child failed
  // or crashed.
  std::filesystem::remove_all(root);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "network namespaces or veth links are refused here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the failures the child printed above";
}

TEST(PcscfDiscovery, FirstDhcpAdapterOfTheLinkAnswersWithItsOption) {
  InNamespace([](const std::string& root) {
    const std::string leases = "/var/lib/dhcp/dhclient.leases";
    // Each case writes below a directory of its own, /a to /e, so no lease from an earlier case
    // can answer. The two added blocks differ in their addresses, which would reveal an answer
    // taken from eth8.
    WriteFile(root + "/a" + leases,
              Fixture("dhclient.leases") +
                  "lease { interface \"eth7\"; option unknown-120 1:c0:0:2:1:c0:0:2:2; }\n"
                  "lease { interface \"eth8\"; option unknown-120 1:a:0:0:1; }\n");
    Qor_DhcpSetLeaseRoot((root + "/a").c_str());
    Request cellular = Ask(e_Qor_DhcpLink_Cellular);
    EXPECT_EQ(cellular.status, e_Qor_Status_Success);
    EXPECT_EQ(cellular.answer, WithLength(kTwoAddresses));
    // No wireless interface: no adapter serves the Wi-Fi link.
    Request wifi = Ask(e_Qor_DhcpLink_Wifi);
    // Having no adapter for the link is a success with an empty answer, unlike the NotFound of an
    // adapter whose lease lacks the option.
    EXPECT_EQ(wifi.status, e_Qor_Status_Success);
    EXPECT_TRUE(wifi.answer.empty());

    // A lease without the option: the adapter decides, and it has none.
    WriteFile(root + "/b" + leases,
              "lease { interface \"eth7\"; option routers 192.0.2.1; }\n"
              "lease { interface \"eth8\"; option unknown-120 1:a:0:0:1; }\n");
    Qor_DhcpSetLeaseRoot((root + "/b").c_str());
    // The option of eth8 must not be used: the lease of eth7 settles the matter.
    EXPECT_EQ(Ask(e_Qor_DhcpLink_Cellular).status, e_Qor_Status_NotFound);

    // The first adapter without a DHCP lease ends the walk.
    WriteFile(root + "/c" + leases,
              "lease { interface \"eth8\"; option unknown-120 1:a:0:0:1; }\n");
    Qor_DhcpSetLeaseRoot((root + "/c").c_str());
    Request none = Ask(e_Qor_DhcpLink_Cellular);
    EXPECT_EQ(none.status, e_Qor_Status_Success);
    EXPECT_TRUE(none.answer.empty());

    // systemd-networkd keeps its lease under the interface index.
    WriteFile(root + "/d/run/systemd/netif/leases/" + std::to_string(if_nametoindex("eth7")),
              Fixture("networkd.lease"));
    Qor_DhcpSetLeaseRoot((root + "/d").c_str());
    // The file name uses the index of eth7 in the child's namespace, the same one that
    // FromNetworkd looks up.
    EXPECT_EQ(Ask(e_Qor_DhcpLink_Cellular).answer, WithLength({1, 192, 0, 2, 30, 192, 0, 2, 31}));

    // NetworkManager's dhclient files are kept per connection and interface.
    WriteFile(root + "/e/var/lib/NetworkManager/dhclient-5f1c-eth7.lease",
              Fixture("dhclient-quoted.lease"));
    Qor_DhcpSetLeaseRoot((root + "/e").c_str());
    // The quoted fixture names no interface; it is accepted because the file name ends in
    // "-eth7.lease".
    EXPECT_EQ(Ask(e_Qor_DhcpLink_Cellular).answer, WithLength(kTwoAddresses));
    Qor_DhcpSetLeaseRoot(nullptr);
  });
}

TEST(PcscfDiscovery, NullOutputsAndTheIpv6RequestAreRefused) {
  T_Qor_UInt32 length = 0;
  T_Qor_UInt8* pAnswer = nullptr;
  EXPECT_EQ(Qor_DhcpRequestPcscf(e_Qor_DhcpLink_Cellular, nullptr, &pAnswer),
            e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_DhcpRequestPcscfIpv6(e_Qor_DhcpLink_Cellular, &length, &pAnswer),
            e_Qor_Status_UnknownFailure);
  // Still null after both calls, so a refused request hands out no block to free.
  EXPECT_EQ(pAnswer, nullptr);
}

}  // namespace
