// The three folders the core keeps its files in. The program sets them
// before the framework starts; every component that opens a file of its own
// asks here, so one setting moves configuration, data and traces together
// and nothing needs to change the working directory.
#include <array>
#include <string>

#include "env_file.h"
#include "env_sync.h"
#include "qor_file.h"
#include "qor_string.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_File;
enum : T_Qor_UInt16 {
  fnSetFolders = 123,
  fnFolderDirectory = 124,
};

Env_StaticMutex g_folderLock;
std::array<std::string, 3> g_folders;

// A folder text that may be kept: absolute, free of control characters and
// naming an existing directory; the closing "/" is dropped.
T_Qor_Status CheckFolder(const char* pText, std::string* pFolder) {
  pFolder->clear();
  if (pText == nullptr || *pText == '\0') return e_Qor_Status_Success;
  std::string folder(pText);
  if (folder[0] != '/') return e_Qor_Status_IllegalArgument;
  for (unsigned char c : folder) {
    if (c < 0x20 || c == 0x7F) return e_Qor_Status_IllegalArgument;
  }
  if (Env_FileStat((folder + "/.").c_str()) != 0) return e_Qor_Status_NotFound;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  *pFolder = folder;
  return e_Qor_Status_Success;
}

T_Qor_Status DirectoryString(const std::string& folder, T_Qor_HString* phDirectory) {
  const std::string text = folder == "/" ? folder : folder + "/";
  return Qor_StringCreateFromUtf8Bytes(text.data(), static_cast<T_Qor_UInt32>(text.size()),
                                       phDirectory);
}

// The set folder, or the program's directory where the file lived before.
T_Qor_Status FolderOrModuleDirectory(e_Qor_Folder eFolder, T_Qor_HString* phDirectory) {
  if (phDirectory == nullptr) return QOR_FAIL(kModule, fnFolderDirectory, e_Qor_Status_NullPointer);
  *phDirectory = nullptr;
  const std::string folder = Qor_FileGetFolder(eFolder);
  if (folder.empty()) return Qor_FileGetModuleDirectory(phDirectory);
  T_Qor_Status status = DirectoryString(folder, phDirectory);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnFolderDirectory, status);
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_FileSetFolders(const char* pConfiguration, const char* pData,
                                const char* pTraces) {
  std::array<std::string, 3> folders;
  const char* texts[] = {pConfiguration, pData, pTraces};
  for (size_t i = 0; i < folders.size(); i++) {
    T_Qor_Status status = CheckFolder(texts[i], &folders[i]);
    if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnSetFolders, status);
  }
  Env_MutexGuard guard(g_folderLock.Get());
  g_folders = folders;
  return e_Qor_Status_Success;
}

std::string Qor_FileGetFolder(e_Qor_Folder eFolder) {
  if (eFolder >= g_folders.size()) return std::string();
  Env_MutexGuard guard(g_folderLock.Get());
  return g_folders[eFolder];
}

T_Qor_Status Qor_FileGetConfigurationDirectory(T_Qor_HString* phDirectory) {
  return FolderOrModuleDirectory(e_Qor_Folder_Configuration, phDirectory);
}

T_Qor_Status Qor_FileGetTraceDirectory(T_Qor_HString* phDirectory) {
  return FolderOrModuleDirectory(e_Qor_Folder_Traces, phDirectory);
}

T_Qor_Status Qor_FileGetDataDirectory(T_Qor_HString* phDirectory) {
  if (phDirectory == nullptr) return QOR_FAIL(kModule, fnFolderDirectory, e_Qor_Status_NullPointer);
  *phDirectory = nullptr;
  const std::string folder = Qor_FileGetFolder(e_Qor_Folder_Data);
  if (folder.empty()) return e_Qor_Status_Success;
  T_Qor_Status status = DirectoryString(folder, phDirectory);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnFolderDirectory, status);
  return e_Qor_Status_Success;
}
