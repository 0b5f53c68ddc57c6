// A configuration world for tests and benchmarks: a private
// directory that is the current one, holding "IMS_Config.ini" and
// "sim_params.txt", the component container with the configuration store
// and SIM provider made from them, and the provider started on top.
#ifndef OSTREL_CONFIG_WORLD_H
#define OSTREL_CONFIG_WORLD_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core_text.h"
#include "qor_component_container.h"
#include "qor_config_store.h"
#include "qor_configuration_provider.h"
#include "qor_sim_provider.h"
#include "qor_string.h"
#include "source_path.h"

namespace config_test {

// The configuration provider's own fixtures: a full configuration and SIM file.
inline const std::filesystem::path kFixtures =
    SourcePath(__FILE__).parent_path().parent_path().parent_path() / "ims_core" /
    "ConfigurationProvider" / "tests" / "fixtures";

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a world is made of: lines put in front of the fixture configuration
// (the store takes the first line of a key) and the SIM parameter file.
struct Files {
  std::string configFirstLines;
  std::string simParams = Slurp(kFixtures / "sim_params.txt");
};

class World {
 public:
  explicit World(const Files& files = Files()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-cfg-XXXXXX").string();
    m_dir = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    m_previous = std::filesystem::current_path();
    std::filesystem::current_path(m_dir);
    std::ofstream(File("IMS_Config.ini"), std::ios::binary)
        << files.configFirstLines << Slurp(kFixtures / "IMS_Config.ini");
    std::ofstream(File("sim_params.txt"), std::ios::binary) << files.simParams;
    Qor_ComponentContainerCreate();
    Qor_ComponentContainerGetInstance(&m_hContainer);
    Qor_ConfigurationStoreOpen(&m_hContainer->m_hConfigurationStore);
    Text path(File("sim_params.txt"));
    Qor_SimProviderCreateFromFile(path.h, &m_hContainer->m_hSimProvider);
  }
  ~World() {
    Stop();
    Qor_ConfigurationStoreClose(&m_hContainer->m_hConfigurationStore);
    Qor_SimProviderDestroy(&m_hContainer->m_hSimProvider);
    Qor_ComponentContainerDestroy(&m_hContainer);
    std::filesystem::current_path(m_previous);
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  T_Qor_Status Start() { return Qor_ConfigurationStart(&provider); }
  void Stop() { Qor_ConfigurationStop(&provider); }
  std::string File(const std::string& name) const { return m_dir + "/" + name; }
  std::string FileText(const std::string& name) const { return Slurp(File(name)); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }

  // The value, or "#" and the status of a failed read ("<none>" for no output string).
  std::string Get(T_Qor_UInt32 eParam, const std::string& puid = "default") {
    return Read(&Qor_ConfigurationGetParam, eParam, puid);
  }
  std::string ReadParam(T_Qor_UInt32 eParam, const std::string& puid = "default") {
    return Read(&Qor_ConfigurationReadParam, eParam, puid);
  }
  T_Qor_Status Set(T_Qor_UInt32 eParam, const std::string& value,
                   const std::string& puid = "default") {
    Text p(puid), v(value);
    return Qor_ConfigurationSetParam(provider, p.h, eParam, v.h);
  }

  T_Qor_ConfigurationProvider provider = nullptr;

 private:
  typedef T_Qor_Status (*T_Read)(T_Qor_ConfigurationProvider, T_Qor_HString, T_Qor_UInt32,
                                 T_Qor_HString*);
  std::string Read(T_Read read, T_Qor_UInt32 eParam, const std::string& puid) {
    Text p(puid);
    T_Qor_HString hValue = nullptr;
    const T_Qor_Status status = read(provider, p.h, eParam, &hValue);
    std::string out = status == e_Qor_Status_Success
                          ? (hValue != nullptr ? AsciiOf(hValue) : "<none>")
                          : "#" + std::to_string(status);
    Qor_StringDestroy(&hValue);
    return out;
  }

  std::string m_dir;
  std::filesystem::path m_previous;
  T_Qor_ComponentContainer m_hContainer = nullptr;
};

}  // namespace config_test

#endif
