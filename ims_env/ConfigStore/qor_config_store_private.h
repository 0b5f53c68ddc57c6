// Private to the configuration store: the record, the entries, the file
// text reader and writer, and the file operations of the store's directory.
#ifndef QOR_CONFIG_STORE_PRIVATE_H
#define QOR_CONFIG_STORE_PRIVATE_H

#include <string>
#include <string_view>

#include "qor_config_store.h"
#include "qor_mutex.h"
#include "qor_vector.h"

struct T_Qor_ConfigurationEntry {
  T_Qor_HString hKey;
  T_Qor_HString hValue;
  T_Qor_HString hRights;
};

struct T_Qor_ConfigurationStoreRecord {
  T_Qor_Vector hEntries;  // T_Qor_ConfigurationEntry*, in file order
  T_Qor_Mutex hMutex;
  T_Qor_UInt32 uiReferences;  // open handles
  std::string directory;      // the configuration folder, else the current directory at creation; "" when unknown
  bool bFromBackup;           // loaded from the backup: the live file was refused or missing
};

namespace qor_config_store {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_ConfigStore;
enum : T_Qor_UInt16 {
  fnOpen = 5,
  fnClose = 6,
  fnSet = 7,
  fnGet = 8,
  fnRegisterListener = 10,
  fnUnregisterListener = 11,
  fnGetChanges = 12,
  fnLoad = 13,
  fnSave = 14,
  fnExport = 19,
};
enum : T_Qor_UInt16 {
  msgNoDirectory = 0,
  msgProfileRefused = 4,
  msgLineRefused = 5,   // the file refused, with the number of the line
  msgBackupRead = 6,    // the backup was read in place of the live file
  msgKeysMissing = 7,   // a live file without a closing line lacks a key of the backup
};

constexpr T_Qor_UInt32 kMaxLine = 1024;  // bytes of one line, without its end

constexpr const char* kLiveName = "IMS_Config.ini";
constexpr const char* kFactoryName = "IMS_Config_Factory.ini";
constexpr const char* kBackupName = "IMS_Config.bak";

// The store opens every file it writes with the first line and closes it
// with the second; readers before them take both as comments. A file that
// opens so is whole only with its closing line: a cut, also one exactly at
// a line end, is then seen. (Neither holds ".", "W" or "|", which the
// profile name at the head of the file is cut at.)
constexpr std::string_view kOpeningLine = "# Ostrel configuration";
constexpr std::string_view kClosingLine = "# end of configuration";

// ---- Entries and file text (qor_config_store_text.cpp) ----
// Appends the entries of a whole file's text: 19 for a malformed or cut
// line, a field that is not UTF-8, a file of the store's without its
// closing line (or with an entry after it) and a file that is only a start
// of the opening line (the empty file too); 20 for a line over 1024
// characters; *puiLine is then the number of the line (from 1). Reads
// exactly length bytes.
T_Qor_Status ParseText(const char* pText, size_t length, T_Qor_Vector hEntries,
                       T_Qor_UInt32* puiLine);
// Whether the text opens with the store's opening line (a file it wrote).
bool OpensMarked(std::string_view text);
// The file text of the entries: the opening line, one "R|1|key|rights|value|"
// line each, the closing line.
T_Qor_Status FormatText(T_Qor_Vector hEntries, std::string* pText);
// 10 when a line of the file can hold the three texts and read them back
// unchanged; 29 otherwise.
T_Qor_Status CheckLineFits(T_Qor_HString hKey, T_Qor_HString hRights, T_Qor_HString hValue);
T_Qor_Status AppendEntry(T_Qor_Vector hEntries, T_Qor_HString hKey, T_Qor_HString hRights,
                         T_Qor_HString hValue);
void FreeEntries(T_Qor_Vector hEntries);  // frees every entry, empties nothing else
// Calls fn with each entry in file order while fn answers true; false when
// fn stopped the walk.
template <typename Fn>
bool EachEntry(T_Qor_Vector hEntries, Fn fn) {
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hEntries, &count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hEntries, i, &item);
    if (!fn(static_cast<T_Qor_ConfigurationEntry*>(item))) return false;
  }
  return true;
}
// The UTF-8 text of a core string, as the file holds it.
T_Qor_Status TextOf(T_Qor_HString hString, std::string* pText);
// A vector of copies of the entries (the texts shared, not copied).
T_Qor_Status CopyEntries(T_Qor_Vector hFrom, T_Qor_Vector* phTo);
void DestroyEntries(T_Qor_Vector* phEntries);  // frees the entries and the vector

// ---- Files of the store's directory (qor_config_store_disk.cpp) ----
std::string PathIn(const std::string& directory, const std::string& name);
T_Qor_Status CurrentDirectory(std::string* pDirectory);
T_Qor_Status FileExists(const std::string& path, bool* pbExists);
T_Qor_Status ReadWholeFile(const std::string& path, std::string* pBytes);
// Writes a temporary file beside path with mode 0600, flushes it to disk and
// renames it over path: path holds either the old or the new bytes.
T_Qor_Status WriteFileAtomically(const std::string& path, const std::string& bytes);
T_Qor_Status CopyFile(const std::string& from, const std::string& to);  // atomic, mode 0600
// A name the store may use for a profile file: a plain base name ending in
// ".ini", without separators, control characters, ".." or a leading dot.
bool IsPlainProfileName(const std::string& name);

}  // namespace qor_config_store

#endif
