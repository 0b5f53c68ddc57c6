// Which host interface carries each link, on made-up interface lists: the
// cellular link on PPP before wired Ethernet and never on a wireless,
// Bluetooth, tethering or host-only interface; the Wi-Fi link on a wireless
// one; an interface type kept once chosen. Also the local address picked
// from an interface and the kind read from sysfs and the name.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if_arp.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "link_test_support.h"

// EXPECT_EQ compares inside gtest's own templates, which find this operator by argument-dependent
// lookup. It therefore has to sit beside the struct in the global namespace; moved into the
// anonymous namespace below, it would not be found.
bool operator==(const T_Qor_LinkPreferred& a, const T_Qor_LinkPreferred& b) {
  return a.uiType == b.uiType && a.uiIndex == b.uiIndex;
}

namespace {

// The text must be a valid dotted address, as the result of inet_pton is not looked at. Both flags
// stay zero, yet the tables expect such addresses to be picked: the flags decide only among IPv6
// addresses.
T_Qor_LinkAddress V4(const char* text) {
  T_Qor_LinkAddress a{};
  a.family = AF_INET;
  inet_pton(AF_INET, text, a.aucBytes);
  return a;
}

// bPreferred false stands for a deprecated or tentative address, bAuto true for a stateless one.
T_Qor_LinkAddress V6(const char* text, bool bPreferred, bool bAuto) {
  T_Qor_LinkAddress a{};
  a.family = AF_INET6;
  inet_pton(AF_INET6, text, a.aucBytes);
  a.bPreferred = bPreferred;
  a.bAutoconfigured = bAuto;
  return a;
}

// The values index the types table in Adapter, so a new kind needs an entry at the same position
// there.
enum Kind { kEth, kPpp, kWlan, kEthWirelessName, kEthExcluded, kLoop };

T_Qor_LinkAdapter Adapter(T_Qor_UInt32 index, Kind kind, bool bUp, bool bAddress = true) {
  T_Qor_LinkAdapter a{};
  a.uiIndex = index;
  a.bUp = bUp;
  const T_Qor_UInt32 types[] = {e_Qor_IfType_Ethernet,  e_Qor_IfType_Ppp,
                                e_Qor_IfType_Ieee80211, e_Qor_IfType_Ethernet,
                                e_Qor_IfType_Ethernet,  e_Qor_IfType_Loopback};
  a.uiType = types[kind];
  a.bWirelessNamed = kind == kEthWirelessName;
  // The classifier is not run here, so the flags it would set are filled in by hand. kWlan is
  // excluded from cellular but not marked as named wireless, which makes its type alone qualify it
  // for Wi-Fi.
  a.bCellularExcluded = kind == kEthWirelessName || kind == kEthExcluded || kind == kWlan;
  if (bAddress) a.addresses.push_back(V4("10.0.0.1"));
  return a;
}

// An interface whose only addresses are link-local ones.
T_Qor_LinkAdapter LinkLocalOnly(T_Qor_UInt32 index) {
  T_Qor_LinkAdapter a = Adapter(index, kEth, true, false);
  // The interface is up and of a usable type, so only the kind of its addresses can rule it out.
  a.addresses = {V4("169.254.3.4"), V6("fe80::1", true, false)};
  return a;
}

// Expected results for both links from one list. Coverage is 1 or 0, and index 0 means that no
// interface was chosen.
struct ChoiceCase {
  const char* what;
  T_Qor_LinkAdapterList list;
  T_Qor_UInt32 cellularCoverage, cellularIndex, wifiCoverage, wifiIndex;
};

TEST(LinkCoverage, EachLinkChoosesItsKindOfInterface) {
  const ChoiceCase cases[] = {
      {"one wired Ethernet", {Adapter(1, kLoop, true), Adapter(2, kEth, true)}, 1, 2, 0, 0},
      {"Ethernet named wireless", {Adapter(2, kEthWirelessName, true)}, 0, 0, 1, 2},
      {"wireless interface", {Adapter(2, kEth, true), Adapter(3, kWlan, true)}, 1, 2, 1, 3},
      {"Bluetooth, tethering or host-only", {Adapter(2, kEthExcluded, true)}, 0, 0, 0, 0},
      {"PPP wins over Ethernet", {Adapter(2, kEth, true), Adapter(5, kPpp, true)}, 1, 5, 0, 0},
      {"down or without address",
       {Adapter(2, kEth, false), Adapter(3, kEth, true, false)},
       0,
       0,
       0,
       0},
      {"first usable in list order",
       {Adapter(2, kEth, false), Adapter(3, kEth, true), Adapter(4, kEth, true)},
       1,
       3,
       0,
       0},
      {"link-local addresses only: the next one",
       {LinkLocalOnly(2), Adapter(3, kEth, true)},
       1,
       3,
       0,
       0},
      {"no interfaces at all", {}, 0, 0, 0, 0},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Both start zeroed for each row, with no type chosen yet. A type left over from an earlier
    // row would restrict the next choice: after an Ethernet row, PPP would no longer win.
    T_Qor_LinkPreferred cellular{}, wifi{};
    EXPECT_EQ(c.cellularCoverage,
              Qor_LinkCoverageEvaluate(e_Qor_LinkType_Cellular, c.list, &cellular));
    EXPECT_EQ(c.cellularIndex, cellular.uiIndex);
    EXPECT_EQ(c.wifiCoverage, Qor_LinkCoverageEvaluate(e_Qor_LinkType_WiFi, c.list, &wifi));
    EXPECT_EQ(c.wifiIndex, wifi.uiIndex);
  }
}

// One preferred value runs through all the calls, so their order matters: each starts from the
// type and index the one before it left.
TEST(LinkCoverage, AnUnpluggedInterfaceIsReplacedByTheFirstOfItsTypeThatComesUp) {
  T_Qor_LinkPreferred preferred{};
  // Fatal on failure, because the later steps rely on Ethernet having been recorded here as the
  // chosen type.
  ASSERT_EQ(1u, Qor_LinkCoverageEvaluate(0, {Adapter(2, kEth, true)}, &preferred));
  // Unplugged: gone from the list; the index is cleared, the type kept.
  EXPECT_EQ(0u, Qor_LinkCoverageEvaluate(0, {Adapter(1, kLoop, true)}, &preferred));
  // The kept type is why PPP interface 5 is refused in the next call, although with a fresh value
  // PPP would beat Ethernet.
  EXPECT_EQ((T_Qor_LinkPreferred{e_Qor_IfType_Ethernet, 0}), preferred);
  // Still nothing of that type up, and a PPP interface does not count any more.
  EXPECT_EQ(0u, Qor_LinkCoverageEvaluate(0, {Adapter(4, kEth, false), Adapter(5, kPpp, true)},
                                         &preferred));
  // Plugged back under a new index.
  EXPECT_EQ(1u, Qor_LinkCoverageEvaluate(0, {Adapter(4, kEth, false), Adapter(6, kEth, true)},
                                         &preferred));
  // Interface 4 comes first in the list but is down, so the choice moves on to 6.
  EXPECT_EQ(6u, preferred.uiIndex);
  // Carrier lost on the chosen one: no coverage, index cleared.
  EXPECT_EQ(0u, Qor_LinkCoverageEvaluate(0, {Adapter(6, kEth, false)}, &preferred));
  EXPECT_EQ(0u, preferred.uiIndex);
}

TEST(LinkCoverage, AnInterfaceUpWithoutAddressGivesNoCoverageOnAnyCheck) {
  // Taking it on the second check would make coverage flap with every change.
  T_Qor_LinkPreferred preferred{e_Qor_IfType_Ethernet, 2};
  const T_Qor_LinkAdapterList list = {Adapter(2, kEth, true, false)};
  // The same preferred value is reused on purpose. Once a check has cleared the index, the next
  // one looks for any interface of the kept type, and must still turn down number 2 for its
  // missing address.
  for (int check = 0; check < 3; ++check)
    EXPECT_EQ(0u, Qor_LinkCoverageEvaluate(0, list, &preferred));
}

std::string AddressText(const T_Qor_LinkAdapterList& list, T_Qor_UInt8 family) {
  T_Qor_HString h = nullptr;
  if (Qor_IsFailure(Qor_LinkAddressOf(list, {e_Qor_IfType_Ethernet, 2}, family, &h)))
    return "<none>";
  // The conversion is given no buffer size. The longest IPv6 text takes 46 bytes with its
  // terminator, so 64 is enough.
  char text[64] = "";
  Qor_StringConvertStringToAsciiQuiet(h, text);
  Qor_StringDestroy(&h);
  return text;
}

TEST(LinkCoverage, LocalAddressesComeFromThePreferredInterface) {
  struct Case {
    const char* what;
    std::vector<T_Qor_LinkAddress> addresses;
    const char* v4;
    const char* v6;
  } cases[] = {
      {"IPv4 only, first one", {V4("10.0.0.7"), V4("10.0.0.8")}, "10.0.0.7", "<none>"},
      {"last preferred IPv6",
       {V6("2001:db8::1", true, false), V6("2001:db8::2", true, false)},
       "<none>",
       "2001:db8::2"},
      {"stateless address ends the walk",
       {V6("2001:db8::1", true, false), V6("2001:db8::211:22ff:fe33:4455", true, true),
        V6("2001:db8::3", true, false)},
       "<none>",
       "2001:db8::211:22ff:fe33:4455"},
      {"deprecated or tentative skipped", {V6("2001:db8::1", false, false)}, "<none>", "<none>"},
      {"link-local never taken, even when it is the only one",
       {V4("169.254.3.4"), V6("fe80::211:22ff:fe33:4455", true, true)},
       "<none>",
       "<none>"},
      {"link-local before a global one is passed over",
       {V4("169.254.3.4"), V4("192.0.2.10"), V6("fe80::1", true, true), V6("2001:db8::5", true, false)},
       "192.0.2.10",
       "2001:db8::5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both are Ethernet and up, so only the index tells them apart. A lookup by type alone would
    // stop at interface 1 and return 192.0.2.1.
    T_Qor_LinkAdapterList list = {Adapter(1, kEth, true, false), Adapter(2, kEth, true, false)};
    list[0].addresses.push_back(V4("192.0.2.1"));  // another interface's address is never taken
    list[1].addresses = c.addresses;
    EXPECT_EQ(c.v4, AddressText(list, AF_INET));
    EXPECT_EQ(c.v6, AddressText(list, AF_INET6));
  }
}

// A made-up sysfs tree in a private directory.
class FakeSysfs {
 public:
  // Creates the interface's directory along with the entry. The entry is an empty directory, so
  // only its presence can count.
  void Entry(const std::string& name, const std::string& entry) const {
    std::filesystem::create_directories(m_dir.File(name + "/" + entry));
  }
  // The directory has to exist first, since ofstream does not create it. The temporary stream
  // closes at the end of its statement, so the text is on disk before the classifier reads it.
  void DevType(const std::string& name, const std::string& type) const {
    std::filesystem::create_directories(m_dir.File(name));
    std::ofstream(m_dir.File(name + "/uevent"))
        << "INTERFACE=" << name << "\nDEVTYPE=" << type << "\n";
  }
  const char* Root() const { return m_dir.Path().c_str(); }

 private:
  TempDir m_dir;
};

TEST(LinkClassify, KindComesFromHardwareTypeSysfsAndName) {
  FakeSysfs sysfs;
  // Names without an entry here are judged by the other inputs. eth0 and usb0 share hardware type
  // and kind, so only the name excludes usb0; wlost0 has a wireless name but no entry, and stays
  // Ethernet.
  sysfs.Entry("wlp3s0", "wireless");
  sysfs.Entry("phy0if", "phy80211");
  sysfs.DevType("bt0pan", "bluetooth");
  // mbim0 has the same hardware type as tun0, ARPHRD_NONE. This device type is what makes it count
  // as PPP instead of other.
  sysfs.DevType("mbim0", "wwan");
  struct Case {
    const char* name;
    T_Qor_UInt32 arphrd;
    const char* kind;
    T_Qor_UInt32 type;
    bool bWirelessNamed, bCellularExcluded;
  } cases[] = {
      {"eth0", ARPHRD_ETHER, "", e_Qor_IfType_Ethernet, false, false},
      {"veth7", ARPHRD_ETHER, "veth", e_Qor_IfType_Ethernet, false, false},  // a container's uplink
      {"wlp3s0", ARPHRD_ETHER, "", e_Qor_IfType_Ieee80211, true, true},
      {"phy0if", ARPHRD_ETHER, "", e_Qor_IfType_Ieee80211, false, true},
      {"wlost0", ARPHRD_ETHER, "veth", e_Qor_IfType_Ethernet, true,
       true},  // named as wireless only
      {"bt0pan", ARPHRD_ETHER, "", e_Qor_IfType_Ethernet, false, true},
      {"usb0", ARPHRD_ETHER, "", e_Qor_IfType_Ethernet, false, true},
      {"vboxnet0", ARPHRD_ETHER, "", e_Qor_IfType_Ethernet, false, true},
      {"lan-br", ARPHRD_ETHER, "bridge", e_Qor_IfType_Ethernet, false, true},
      {"ppp0", ARPHRD_PPP, "", e_Qor_IfType_Ppp, false, false},
      {"mbim0", ARPHRD_NONE, "", e_Qor_IfType_Ppp, false, false},
      {"lo", ARPHRD_LOOPBACK, "", e_Qor_IfType_Loopback, false, false},
      {"tun0", ARPHRD_NONE, "tun", e_Qor_IfType_Other, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    T_Qor_LinkAdapter a{};
    // The name must be in place before the call, which gets it only through the adapter. Copying
    // one byte less than the array keeps the zero terminator from the initialisation above.
    std::strncpy(a.acName, c.name, sizeof(a.acName) - 1);
    Qor_LinkClassify(sysfs.Root(), c.arphrd, c.kind, &a);
    EXPECT_EQ(c.type, a.uiType);
    // The comparison with zero turns the flag field into a bool to match the table's column.
    EXPECT_EQ(c.bWirelessNamed, a.bWirelessNamed != 0);
    EXPECT_EQ(c.bCellularExcluded, a.bCellularExcluded != 0);
  }
}

}  // namespace
