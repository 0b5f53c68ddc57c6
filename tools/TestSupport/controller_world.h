// Test world of the IMS controller: a private current directory with an
// "IMS_Config.ini" and "sim_params.txt", the component container with its
// timer service, configuration store and SIM provider, small fakes of the
// neighbouring services, and the ServiceManager created on top.
#ifndef CONTROLLER_WORLD_H
#define CONTROLLER_WORLD_H

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core_text.h"
#include "env_audio_device.h"
#include "env_tone_player.h"
#include "qor_config_store.h"
#include "qor_line.h"
#include "qor_memory.h"
#include "qor_service_manager.h"
#include "qor_sim_provider.h"
#include "qor_string.h"
#include "qor_timer.h"
#include "wait_until.h"

namespace controller_test {

inline std::string Str(T_Qor_HString h) { return h == nullptr ? "<null>" : AsciiOf(h); }

// Takes a new string handed out by the code under test.
inline std::string Take(T_Qor_HString* ph) {
  std::string text = Str(*ph);
  Qor_StringDestroy(ph);
  return text;
}

// ---- Fake SIP URI operations: URIs compare without regard to case and
// to angle brackets; a URI is valid with a sip, sips or tel scheme unless it
// names 'refused'.
inline std::string Bare(T_Qor_HString h) {
  std::string text = Str(h);
  const size_t open = text.find('<');
  const size_t close = text.find('>');
  if (open != std::string::npos && close != std::string::npos && close > open)
    text = text.substr(open + 1, close - open - 1);
  return text;
}
inline std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}
inline T_Qor_Status FakeCompare(T_Qor_HString a, T_Qor_HString b, T_Qor_Bool* pbEqual) {
  *pbEqual = Lower(Bare(a)) == Lower(Bare(b)) ? 1 : 0;
  return e_Qor_Status_Success;
}
inline T_Qor_Status FakeValidate(T_Qor_HString h) {
  const std::string text = Bare(h);
  const bool scheme =
      text.rfind("sip:", 0) == 0 || text.rfind("sips:", 0) == 0 || text.rfind("tel:", 0) == 0;
  const bool refused = text.find("refused") != std::string::npos;
  return scheme && !refused ? e_Qor_Status_Success : e_Qor_Status_InvalidHandle;
}
inline T_Qor_Status FakeRewrite(T_Qor_HString h, T_Qor_HString hOut) {
  return Qor_StringAssignAscii(hOut, Bare(h).c_str());
}

// ---- Fake RegProvider: the registered identities it answers.
inline std::vector<std::string>& RegisteredPuids() {
  static std::vector<std::string> puids;
  return puids;
}
inline T_Qor_Status FakeGetRegList(T_Qor_RegProvider, T_Qor_HString** pp, T_Qor_UInt32* pCount) {
  const auto& puids = RegisteredPuids();
  Qor_AllocT(sizeof(T_Qor_HString) * (puids.size() + 1), pp);
  for (size_t i = 0; i < puids.size(); ++i) Qor_StringCreateFromAscii(puids[i].c_str(), &(*pp)[i]);
  *pCount = static_cast<T_Qor_UInt32>(puids.size());
  return e_Qor_Status_Success;
}
inline T_Qor_Status FakeGetDefault(T_Qor_RegProvider, T_Qor_HString h, T_Qor_HString* ph) {
  return Qor_StringCreateCopy(h, ph);
}
// Deregistration watches taken and let go; the fake never tells of one.
inline T_Qor_Status FakeSubscribeDeregistration(T_Qor_RegProvider, T_Qor_HString, T_Qor_UInt32,
                                                T_Qor_DeregistrationEvent, T_Qor_UserData,
                                                T_Qor_UInt16* pusId) {
  static T_Qor_UInt16 usLast = 0;
  *pusId = ++usLast == 0 ? ++usLast : usLast;
  return e_Qor_Status_Success;
}
inline T_Qor_Status FakeUnsubscribeDeregistration(T_Qor_RegProvider, T_Qor_UInt16) {
  return e_Qor_Status_Success;
}
inline T_Qor_Bool& CellularCoverage() {
  static T_Qor_Bool coverage = 0;
  return coverage;
}
inline T_Qor_Status FakeCoverage(T_Qor_Bool* pb) {
  *pb = CellularCoverage();
  return e_Qor_Status_Success;
}

inline T_Qor_ServiceManagerNeighbours FakeNeighbours() {
  T_Qor_ServiceManagerNeighbours n{};
  n.pfnSipUriCompareStrings = FakeCompare;
  n.pfnSipUriValidateString = FakeValidate;
  n.pfnSipUriRewrite = FakeRewrite;
  n.pfnGetDefaultPUID = FakeGetDefault;
  n.pfnGetRegPUIDList = FakeGetRegList;
  n.pfnSubscribePUIDDeregistration = FakeSubscribeDeregistration;
  n.pfnUnsubscribePUIDDeregistration = FakeUnsubscribeDeregistration;
  n.pfnGetCellularCoverage = FakeCoverage;
  return n;
}

constexpr const char* kSimParams =
    "e_Qor_Configuration_SimType|USIM|\n"
    "e_Qor_Configuration_Imsi|262011234567890|\n"
    "e_Qor_Configuration_Impi|262011234567890@ims.operator.example|\n"
    "e_Qor_Configuration_Impu|sip:+4915112345678@ims.operator.example|\n"
    "e_Qor_Configuration_HomeNetwork|ims.operator.example|\n"
    "e_qor_configuration_Key|465B5CE8B199B49FAA5F0A2EE238A6BC|\n"
    "e_qor_configuration_Op|CDC202D5123E20F62B6D676AC72CB318|\n";

// One configuration entry line of a writable parameter.
inline std::string Entry(const std::string& key, const std::string& value) {
  return "R|1|e_Qor_Configuration_" + key + "|W|" + value + "|\n";
}

// The preferred access network's key lacks the underscore of the others.
inline std::string IpCanEntry(const std::string& value) {
  return "R|1|e_Qor_ConfigurationPreferredIPCAN|W|" + value + "|\n";
}

// The identity list as the store keeps it: "D|first|1|second|2|third".
inline std::string PuidListEntry(const std::vector<std::string>& puids) {
  std::string value = "D";
  for (size_t i = 0; i < puids.size(); ++i)
    value += (i == 0 ? "|" : "|" + std::to_string(i) + "|") + puids[i];
  return "R|1|e_Qor_Configuration_AutoLoginPuidList|R|" + value + "|\n";
}

// The manager's start-up starts the other platform services (link monitor,
// tones, sockets, codec engine) into the same container, and its destroy
// stops and frees them all, the container included. The world sounds
// nothing: its tone player is none and beeps go to the null audio device, so
// that no desktop sound system (GStreamer, PulseAudio) runs threads of its
// own beside the core's.
class World {
 public:
  explicit World(const std::string& config,
                 const T_Qor_ServiceManagerNeighbours& neighbours = FakeNeighbours(),
                 const std::string& simParams = kSimParams) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-sm-XXXXXX").string();
    m_dir = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    m_previous = std::filesystem::current_path();
    std::filesystem::current_path(m_dir);
    std::ofstream("IMS_Config.ini", std::ios::binary)
        << Entry("ProfileName", "IMS_Config.ini") << config;
    std::ofstream("sim_params.txt", std::ios::binary) << simParams;
    Qor_ComponentContainerCreate();
    T_Qor_ComponentContainer hContainer = nullptr;
    Qor_ComponentContainerGetInstance(&hContainer);
    Qor_TimerServiceCreate(&hContainer->m_hTimerService);
    Qor_ConfigurationStoreOpen(&hContainer->m_hConfigurationStore);
    Text path("sim_params.txt");
    Qor_SimProviderCreateFromFile(path.h, &hContainer->m_hSimProvider);
    Qor_ServiceManagerSetNeighbours(&neighbours);
    Env_TonePlayerSelectSink(e_Env_ToneSink_None);
    Env_AudioSelectBackend(e_Env_AudioBackend_Null);
    createStatus = Qor_ServiceManagerCreate(&manager);
  }
  ~World() {
    Destroy();
    Qor_ServiceManagerSetNeighbours(nullptr);
    std::filesystem::current_path(m_previous);
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Destroys the manager and waits for its completion from the teardown
  // thread; answers that completion's status (0 when none came).
  T_Qor_Status Destroy() {
    if (manager == nullptr) return 0;
    destroyed = 0;
    if (Qor_IsSuccess(Qor_ServiceManagerDestroy(manager, OnDestroyed, this)))
      WaitUntil([this] { return destroyed.load() != 0; });
    manager = nullptr;
    return destroyed.load();
  }

  T_Qor_ServiceManager manager = nullptr;
  T_Qor_Status createStatus = 0;
  std::atomic<T_Qor_Status> destroyed{0};

 private:
  static void OnDestroyed(T_Qor_UserData user, T_Qor_Status status) {
    static_cast<World*>(user)->destroyed = status;
  }
  std::string m_dir;
  std::filesystem::path m_previous;
};

}  // namespace controller_test

#endif
