// The coverage check of a link component on a list of the host's
// interfaces: which interface carries the link, and whether it is usable.
// The cellular link takes a PPP interface before a wired Ethernet one; the
// Wi-Fi link takes a wireless interface. Once chosen, an interface type is
// kept, so a link that comes back returns on the first interface of that type.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include "qor_link_internal.h"
#include "qor_string.h"

namespace {

// Per link type, the words of the traces that name it.
struct LinkTexts {
  const char* name;          // "IPCAN WiFi" / "IPCAN Cellular"
  const char* notAvailable;  // "Coverage Not Available," and its spacing
  const char* newPreferred;  // what the cellular text adds when it picks a new index
  const char* noneFound;
};
constexpr LinkTexts kTexts[2] = {
    {"IPCAN Cellular", "Coverage Not Available,  ", "new ", "IPCAN Cellular"},
    {"IPCAN WiFi", "Coverage Not Available, ", "", "IPCAN Wifi"},
};

// An address others can reach: a link-local one (169.254/16, fe80::/10) or
// an IPv6 one still tentative carries no sign-in.
bool Usable(const T_Qor_LinkAddress& address) {
  if (address.family == AF_INET) return !(address.aucBytes[0] == 169 && address.aucBytes[1] == 254);
  const bool linkLocal = address.aucBytes[0] == 0xFE && (address.aucBytes[1] & 0xC0) == 0x80;
  return address.bPreferred && !linkLocal;
}

bool HasAddress(const T_Qor_LinkAdapter& a) {
  return std::any_of(a.addresses.begin(), a.addresses.end(), Usable);
}

const T_Qor_LinkAdapter* Find(const T_Qor_LinkAdapterList& list, T_Qor_UInt32 type,
                              T_Qor_UInt32 index) {
  for (const T_Qor_LinkAdapter& a : list) {
    if (a.uiType == type && a.uiIndex == index) return &a;
  }
  return nullptr;
}

bool SuitsWiFi(const T_Qor_LinkAdapter& a) {
  return a.uiType == e_Qor_IfType_Ieee80211 ||
         (a.uiType == e_Qor_IfType_Ethernet && a.bWirelessNamed);
}

bool SuitsCellularEthernet(const T_Qor_LinkAdapter& a) {
  return a.uiType == e_Qor_IfType_Ethernet && !a.bCellularExcluded;
}

template <typename Predicate>
const T_Qor_LinkAdapter* FirstUsable(const T_Qor_LinkAdapterList& list, Predicate suits) {
  for (const T_Qor_LinkAdapter& a : list) {
    if (a.bUp && HasAddress(a) && suits(a)) return &a;
  }
  return nullptr;
}

// No interface type recorded yet: choose one among the usable interfaces.
T_Qor_UInt32 ChooseInterface(T_Qor_UInt32 linkType, const T_Qor_LinkAdapterList& list,
                             T_Qor_LinkPreferred* pPreferred) {
  const LinkTexts& t = kTexts[linkType];
  Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_CoverageCheck,
                "%s: Preferred Interface not set, trying for the preferred interface", t.name);
  const T_Qor_LinkAdapter* pChosen = nullptr;
  if (linkType == e_Qor_LinkType_WiFi) {
    pChosen = FirstUsable(list, SuitsWiFi);
    if (pChosen != nullptr) {
      Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_CoverageCheck,
                    "IPCAN WiFi: Coverage Available, Setting Preferred Interface index [%u]",
                    pChosen->uiIndex);
    }
  } else if ((pChosen = FirstUsable(
                  list, [](const T_Qor_LinkAdapter& a) { return a.uiType == e_Qor_IfType_Ppp; }))) {
    Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_CoverageCheck,
                  "IPCAN Cellular: Setting Preferred Interface to PPP with Interface index [%u]",
                  pChosen->uiIndex);
  } else if ((pChosen = FirstUsable(list, SuitsCellularEthernet))) {
    Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_CoverageCheck,
                  "IPCAN Cellular: Coverage Available, Setting Preferred Interface to Ethernet "
                  "with Interface index [%u]",
                  pChosen->uiIndex);
  }
  if (pChosen == nullptr) {
    Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_CoverageCheck,
                  "%s: Coverage Not Available, No Active Interface Found", t.noneFound);
    return 0;
  }
  *pPreferred = {pChosen->uiType, pChosen->uiIndex};
  return 1;
}

// An interface type is recorded: check its interface, or find the first of that type that is up.
T_Qor_UInt32 CheckRecorded(T_Qor_UInt32 linkType, const T_Qor_LinkAdapterList& list,
                           T_Qor_LinkPreferred* pPreferred) {
  const LinkTexts& t = kTexts[linkType];
  const T_Qor_UInt32 index = pPreferred->uiIndex;
  Qor_LinkTrace(e_Qor_Level_Detail, e_Qor_LinkFn_CoverageCheck,
                "Checking coverage for [IfType,IfIndex] => [%u,%u]", pPreferred->uiType, index);
  const T_Qor_LinkAdapter* pFound = Find(list, pPreferred->uiType, index);
  if (pFound != nullptr && pFound->bUp && HasAddress(*pFound)) {
    Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_CoverageCheck,
                  "%s: Coverage Available, Interface index [%u]", t.name, index);
    return 1;
  }
  if (pFound != nullptr || index != 0) {
    pPreferred->uiIndex = 0;
    Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_CoverageCheck, "%s: %sInterface index [%u]%s",
                  t.name, t.notAvailable, index, pFound != nullptr ? "" : " no longer available");
    return 0;
  }
  // An interface without an address is no coverage here either: taking it
  // would report coverage that the next check withdraws again.
  for (const T_Qor_LinkAdapter& a : list) {
    if (a.uiType != pPreferred->uiType || !a.bUp || !HasAddress(a)) continue;
    pPreferred->uiIndex = a.uiIndex;
    Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_CoverageCheck,
                  "%s: Coverage Available, Setting %sPreferred Interface index [%u]", t.name,
                  t.newPreferred, a.uiIndex);
    return 1;
  }
  Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_CoverageCheck,
                "%s: %sNo activeInterface available", t.name, t.notAvailable);
  return 0;
}

const char* TypeWords(T_Qor_UInt32 type) {
  switch (type) {
    case e_Qor_IfType_Ethernet: return "Ethernet Adapter(IF_TYPE_ETHERNET_CSMACD)";
    case e_Qor_IfType_Ppp: return "PPP Adapter(IF_TYPE_PPP)";
    case e_Qor_IfType_Ieee80211: return "Wifi Adapter(IF_TYPE_IEEE80211)";
    default: return nullptr;
  }
}

void LogFamily(const T_Qor_LinkAdapterList& list, int family) {
  for (const T_Qor_LinkAdapter& a : list) {
    if (const char* words = TypeWords(a.uiType)) {
      Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_MonitorCreate,
                    "%s => If Index, Operational Status(UP=1) =>  [%u,%u]", words, a.uiIndex,
                    a.bUp ? 1u : 2u);
    } else {
      Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_MonitorCreate,
                    "Other Adapter => If Type, If Index, Operational Status(UP=1) => [%u, %u,%u]",
                    a.uiType, a.uiIndex, a.bUp ? 1u : 2u);
    }
    for (const T_Qor_LinkAddress& address : a.addresses) {
      if (address.family != family) continue;
      char text[INET6_ADDRSTRLEN] = "";
      inet_ntop(family, address.aucBytes, text, sizeof(text));
      Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_MonitorCreate,
                    "IP Address [%s], Description[%s]", text, a.acName);
    }
  }
}

}  // namespace

T_Qor_UInt32 Qor_LinkCoverageEvaluate(T_Qor_UInt32 linkType, const T_Qor_LinkAdapterList& list,
                                      T_Qor_LinkPreferred* pPreferred) {
  if (list.empty()) {
    Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_CoverageCheck,
                  "GetAdaptersAddresses returned no addresses, setting coverage to not available");
    return 0;
  }
  linkType = linkType == e_Qor_LinkType_WiFi ? 1 : 0;
  return pPreferred->uiType != 0 ? CheckRecorded(linkType, list, pPreferred)
                                 : ChooseInterface(linkType, list, pPreferred);
}

void Qor_LinkAdapterLog(const T_Qor_LinkAdapterList& list) {
  if (list.empty()) {
    Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_MonitorCreate,
                  "GetAdaptersAddresses returned no addresses");
    return;
  }
  Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_MonitorCreate, "AdaptersInfo for IPv6");
  LogFamily(list, AF_INET6);
  Qor_LinkTrace(e_Qor_Level_Cleanup, e_Qor_LinkFn_MonitorCreate, "AdaptersInfo for IPv4");
  LogFamily(list, AF_INET);
}

T_Qor_Status Qor_LinkAddressOf(const T_Qor_LinkAdapterList& list,
                               const T_Qor_LinkPreferred& preferred, T_Qor_UInt8 family,
                               T_Qor_HString* phText) {
  const T_Qor_LinkAdapter* pAdapter = Find(list, preferred.uiType, preferred.uiIndex);
  if (pAdapter == nullptr) return e_Qor_Status_UnknownFailure;
  const T_Qor_LinkAddress* pChosen = nullptr;
  for (const T_Qor_LinkAddress& address : pAdapter->addresses) {
    // A link-local, tentative or deprecated address would be bound and
    // advertised in Contact, yet no registrar beyond the link can answer it.
    if (address.family != family || !Usable(address)) continue;
    pChosen = &address;
    if (family == AF_INET) break;
    // IPv6: the last preferred address, unless a stateless one comes first.
    if (address.bAutoconfigured) break;
  }
  if (pChosen == nullptr) return e_Qor_Status_UnknownFailure;
  char text[INET6_ADDRSTRLEN] = "";
  if (inet_ntop(family, pChosen->aucBytes, text, sizeof(text)) == nullptr)
    return e_Qor_Status_UnknownFailure;
  return Qor_StringCreateFromAscii(text, phText);
}
