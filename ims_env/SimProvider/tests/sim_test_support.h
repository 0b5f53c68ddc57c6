// Helpers of the SIM provider tests: parameter files written into a private
// temporary directory, and providers created from them.
#ifndef SIM_TEST_SUPPORT_H
#define SIM_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core_text.h"
#include "qor_sim_internal.h"
#include "temp_dir.h"

// One parameter file in a fresh directory of its own, removed afterwards.
class ParamsFile {
 public:
  std::string Path() const { return m_dir.File("sim_params.txt"); }
  void Write(const std::string& contents) const {
    std::ofstream(Path(), std::ios::binary) << contents;
  }

 private:
  TempDir m_dir;
};

// A provider made from the given file path, destroyed with the object.
class Provider {
 public:
  explicit Provider(const std::string& path) {
    T_Qor_HString hPath = nullptr;
    Qor_StringCreateFromUtf8(path.c_str(), &hPath);
    m_createStatus = Qor_SimProviderCreateFromFile(hPath, &m_h);
    Qor_StringDestroy(&hPath);
  }
  ~Provider() { Qor_SimProviderDestroy(&m_h); }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  T_Qor_SimProvider Handle() const { return m_h; }
  T_Qor_Status CreateStatus() const { return m_createStatus; }

 private:
  T_Qor_SimProvider m_h = nullptr;
  T_Qor_Status m_createStatus = 0;
};

// Calls a string getter and answers its status and text, releasing the string.
template <typename Getter>
std::pair<T_Qor_Status, std::string> GetText(Getter getter) {
  T_Qor_HString h = nullptr;
  const T_Qor_Status status = getter(&h);
  std::string text = Utf8Of(h);
  Qor_StringDestroy(&h);
  return {status, text};
}

// The public identities as texts, with the getter's status; the list and
// its strings are released.
inline std::vector<std::string> ImpuList(T_Qor_SimProvider h, T_Qor_Status* pStatus) {
  T_Qor_Vector hList = nullptr;
  *pStatus = Qor_SimProviderGetImpuList(h, &hList);
  std::vector<std::string> out;
  T_Qor_UInt32 count = 0;
  if (hList != nullptr) Qor_VectorGetSize(hList, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hList, i, &item);
    T_Qor_HString hIdentity = static_cast<T_Qor_HString>(item);
    out.push_back(Utf8Of(hIdentity));
    Qor_StringDestroy(&hIdentity);
  }
  Qor_VectorDestroy(&hList);
  return out;
}

#endif
