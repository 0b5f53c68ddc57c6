// The link monitor on real interfaces in the test's own namespaces:
// coverage follows an interface's carrier and addresses on the component of
// its kind, listeners hear of it on the timer worker thread, and the local
// addresses come from the chosen interface.
#include "core_text.h"
#include "link_test_support.h"

namespace {

testing::Environment* const g_privateNetwork =
    testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment);

using LinkMonitorNs = LinkNamespaceTest;

TEST_F(LinkMonitorNs, CoverageFollowsTheCarrierOfTheCellularInterface) {
  AddLink("ostc0", "ostp0", "10.9.0.1/24");
  CreateMonitor();
  EXPECT_EQ(1u, Coverage(e_Qor_LinkType_Cellular));
  EXPECT_EQ(0u, Coverage(e_Qor_LinkType_WiFi));
  LinkRecorder& cellular = Listen(e_Qor_LinkType_Cellular);
  LinkRecorder& second = Listen(e_Qor_LinkType_Cellular);
  LinkRecorder& wifi = Listen(e_Qor_LinkType_WiFi);

  const double downAt = NowMs();
  ASSERT_TRUE(Ip({"link", "set", "ostp0", "down"}));
  ASSERT_TRUE(cellular.WaitFor(LinkCall::kCoverage, 1));
  ASSERT_TRUE(second.WaitFor(LinkCall::kCoverage, 1));
  const LinkCall lost = cellular.Calls(LinkCall::kCoverage)[0];
  EXPECT_EQ(e_Qor_LinkType_Cellular, lost.linkType);
  EXPECT_EQ(0u, lost.value);
  EXPECT_EQ(m_workerThread, lost.threadId);
  EXPECT_GE(lost.atMs, downAt);
  EXPECT_EQ(0u, Coverage(e_Qor_LinkType_Cellular));

  ASSERT_TRUE(Ip({"link", "set", "ostp0", "up"}));
  ASSERT_TRUE(cellular.WaitFor(LinkCall::kCoverage, 2));
  EXPECT_EQ(1u, cellular.Calls(LinkCall::kCoverage)[1].value);
  EXPECT_EQ(1u, Coverage(e_Qor_LinkType_Cellular));
  EXPECT_TRUE(wifi.Calls(LinkCall::kCoverage).empty());
}

TEST_F(LinkMonitorNs, AWirelessInterfaceCarriesOnlyTheWiFiLinkAndLosesItWithItsAddress) {
  AddLink("wlost0", "wlostp0", "10.8.0.1/24");
  CreateMonitor();
  EXPECT_EQ(1u, Coverage(e_Qor_LinkType_WiFi));
  EXPECT_EQ(0u, Coverage(e_Qor_LinkType_Cellular));
  LinkRecorder& wifi = Listen(e_Qor_LinkType_WiFi);
  // The kernel's fe80:: address stays: it carries no sign-in.
  ASSERT_TRUE(Ip({"addr", "del", "10.8.0.1/24", "dev", "wlost0"}));
  ASSERT_TRUE(wifi.WaitFor(LinkCall::kCoverage, 1));
  EXPECT_EQ(e_Qor_LinkType_WiFi, wifi.Calls(LinkCall::kCoverage)[0].linkType);
  EXPECT_EQ(0u, wifi.Calls(LinkCall::kCoverage)[0].value);
}

TEST_F(LinkMonitorNs, LocalAddressesComeFromTheChosenInterface) {
  AddLink("ostc0", "ostp0", "10.9.0.1/24");
  CreateMonitor();
  T_Qor_LinkComponent cellular = Component(e_Qor_LinkType_Cellular);
  T_Qor_HString v4 = nullptr, v6 = nullptr;
  // No IPv6 address but the kernel's fe80:: one, which no registrar beyond
  // the link can answer: only the IPv4 text.
  ASSERT_EQ(e_Qor_Status_Success, Qor_LinkMonitorGetLocalAddresses(cellular, 0, &v4, &v6));
  EXPECT_EQ("10.9.0.1", Utf8Of(v4));
  EXPECT_EQ(nullptr, v6);
  Qor_StringDestroy(&v4);

  ASSERT_TRUE(Ip({"-6", "addr", "add", "2001:db8:9::1/64", "dev", "ostc0", "nodad"}));
  T_Qor_HString address = nullptr;
  Qor_StringCreateFromAscii("old", &address);  // an existing string takes the text
  ASSERT_EQ(e_Qor_Status_Success, Qor_LinkComponentGetLocalAddress(cellular, 0, &address));
  EXPECT_EQ("2001:db8:9::1", Utf8Of(address));
  Qor_StringDestroy(&address);

  // The Wi-Fi link has no interface: neither text.
  EXPECT_EQ(e_Qor_Status_UnknownFailure,
            Qor_LinkMonitorGetLocalAddresses(Component(e_Qor_LinkType_WiFi), 0, &v4, &v6));
  EXPECT_EQ(nullptr, v4);
  EXPECT_EQ(nullptr, v6);
  EXPECT_EQ(e_Qor_Status_UnknownFailure,
            Qor_LinkComponentGetLocalAddress(Component(1), 0, &address));
}

// Two wired interfaces up: the one the default route leaves by carries the
// link, not the first by index.
TEST_F(LinkMonitorNs, OfSeveralInterfacesUpTheDefaultRoutesOneIsChosen) {
  AddLink("ostc0", "ostp0", "10.9.0.1/24");
  AddLink("ostd0", "ostq0", "10.10.0.1/24");
  ASSERT_TRUE(Ip({"route", "add", "default", "via", "10.10.0.2", "dev", "ostd0"}));
  CreateMonitor();
  T_Qor_HString v4 = nullptr, v6 = nullptr;
  ASSERT_EQ(e_Qor_Status_Success,
            Qor_LinkMonitorGetLocalAddresses(Component(e_Qor_LinkType_Cellular), 0, &v4, &v6));
  EXPECT_EQ("10.10.0.1", Utf8Of(v4));
  Qor_StringDestroy(&v4);
  Qor_StringDestroy(&v6);
}

TEST_F(LinkMonitorNs, ComponentsAnswerTheirFixedValuesAndRefuseNullArguments) {
  CreateMonitor();
  T_Qor_LinkComponent cellular = Component(e_Qor_LinkType_Cellular);
  T_Qor_LinkComponent other = nullptr;
  EXPECT_EQ(e_Qor_Status_UnknownFailure, Qor_LinkMonitorGetComponent(m_monitor, &other, 2));
  EXPECT_EQ(e_Qor_Status_InvalidHandle, Qor_LinkMonitorGetComponent(nullptr, &other, 0));
  T_Qor_UInt32 value = 7;
  EXPECT_EQ(e_Qor_Status_Success, Qor_LinkComponentGetInterfaceIndex(cellular, &value));
  EXPECT_EQ(0u, value);
  T_Qor_UInt8 a = 0, b = 0, c = 0;
  EXPECT_EQ(e_Qor_Status_Success, Qor_LinkComponentGetCapabilities(cellular, &a, &b, &c));
  EXPECT_EQ(3, a + b + c);
  const T_Qor_LinkListener listener{};
  EXPECT_EQ(e_Qor_Status_NullPointer,
            Qor_LinkComponentRegisterListener(cellular, &listener, nullptr, nullptr));
  EXPECT_EQ(e_Qor_Status_InvalidHandle, Qor_LinkComponentGetState(nullptr, &value));
}

TEST_F(LinkMonitorNs, AccessNetworkInformationInventsNoCellIdentity) {
  AddLink("ostc0", "ostp0", "10.9.0.1/24");
  CreateMonitor();
  T_Qor_UInt32 type = 0, kind = 0;
  T_Qor_HString text = nullptr;
  EXPECT_EQ(e_Qor_Status_NotFound, Qor_LinkComponentGetAccessNetworkInfo(
                                       Component(e_Qor_LinkType_Cellular), &type, &kind, &text));
  EXPECT_EQ(nullptr, text);
  EXPECT_EQ(e_Qor_Status_InvalidHandle,
            Qor_LinkComponentGetAccessNetworkInfo(Component(e_Qor_LinkType_Cellular), &type, &kind,
                                                  nullptr));
}

TEST_F(LinkMonitorNs, AParameterFileThatCannotBeReadFailsCreation) {
  std::filesystem::create_directories(m_params.Path());  // present, but no file to read
  T_Qor_HString hPath = nullptr;
  Qor_StringCreateFromAscii(m_params.Path().c_str(), &hPath);
  EXPECT_EQ(e_Qor_Status_UnknownFailure, Qor_LinkMonitorCreateFromFile(hPath, &m_monitor));
  EXPECT_EQ(nullptr, m_monitor);
  Qor_StringDestroy(&hPath);
}

TEST_F(LinkMonitorNs, DestroyWithNothingToStopCompletesAtOnce) {
  T_Qor_LinkMonitor none = nullptr;
  EXPECT_EQ(e_Qor_Status_Success, Qor_LinkMonitorDestroy(&none));
  EXPECT_EQ(e_Qor_Status_NullPointer, Qor_LinkMonitorDestroy(nullptr));
  // A monitor that sees no change stops without waiting for its watch period.
  CreateMonitor();
  ASSERT_EQ(e_Qor_Status_Success, Qor_LinkMonitorDestroy(&m_monitor));
  EXPECT_EQ(nullptr, m_monitor);
}

}  // namespace
