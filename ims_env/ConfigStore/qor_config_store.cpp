// The configuration store: open with the profile or factory copy, the
// entries' get and set, the atomic save with its backup, export and close.
#include <algorithm>
#include <set>
#include <string_view>

#include "env_file.h"
#include "qor_config_store_private.h"
#include "qor_file.h"
#include "qor_string.h"

using namespace qor_config_store;

namespace {

T_Qor_ConfigurationStoreRecord* g_pStore = nullptr;

constexpr std::string_view kProfileKey = "e_Qor_Configuration_ProfileName";
constexpr size_t kProfileHead = 255;  // bytes of the live file that may name the profile

std::string LivePath(const T_Qor_ConfigurationStoreRecord& store) {
  return PathIn(store.directory, kLiveName);
}

bool Exists(const std::string& path) {
  bool exists = false;
  return Qor_IsSuccess(FileExists(path, &exists)) && exists;
}

void ClearEntries(T_Qor_Vector hEntries) {
  FreeEntries(hEntries);
  while (Qor_IsSuccess(Qor_VectorRemoveLast(hEntries))) {
  }
}

// A vector of entries for one reading, freed with its entries.
struct EntryList {
  EntryList() : status(Qor_VectorCreate(&h)) {}
  ~EntryList() { DestroyEntries(&h); }
  EntryList(const EntryList&) = delete;
  EntryList& operator=(const EntryList&) = delete;
  T_Qor_Vector h = nullptr;
  T_Qor_Status status;
};

// Reads one file into the entries, which are empty again after a failure;
// *pbMarked tells whether the store wrote it (its opening line).
T_Qor_Status ReadEntries(const std::string& path, T_Qor_Vector hEntries, bool* pbMarked) {
  std::string text;
  if (Qor_IsFailure(ReadWholeFile(path, &text))) return e_Qor_Status_ConfigFileNotFound;
  *pbMarked = OpensMarked(text);
  T_Qor_UInt32 uiLine = 0;
  const T_Qor_Status status = ParseText(text.data(), text.size(), hEntries, &uiLine);
  if (Qor_IsSuccess(status)) return status;
  // "file:line", as an editor takes it to open the file at the line.
  const std::string where = path + ":" + std::to_string(uiLine);
  Qor_TraceMessageValueAscii(e_Qor_Level_Error, kModule, __LINE__, fnLoad, msgLineRefused, status,
                             where.c_str());
  ClearEntries(hEntries);
  return status;
}

// Whether a file reads whole, as the live file would (a profile about to
// be copied over it).
bool ReadsWhole(const std::string& path) {
  EntryList entries;
  bool bMarked = false;
  return Qor_IsSuccess(entries.status) && Qor_IsSuccess(ReadEntries(path, entries.h, &bMarked));
}

// The profile file named at the head of the live file: the text before the
// first ".", after the first "W" (the rights letter), after the first "|",
// with ".ini" appended.
std::string ProfileNameFromHead(std::string_view head) {
  head = head.substr(0, head.find('.'));
  const size_t rights = head.find('W');
  if (rights != std::string_view::npos) head.remove_prefix(rights + 1);
  const size_t bar = head.find('|');
  if (bar != std::string_view::npos) head.remove_prefix(bar + 1);
  return std::string(head) + ".ini";
}

T_Qor_Status CopyOverLive(const T_Qor_ConfigurationStoreRecord& store, const char* pSourceName) {
  const std::string source = PathIn(store.directory, pSourceName);
  bool exists = false;
  T_Qor_Status status = FileExists(source, &exists);
  if (Qor_IsFailure(status)) return status;
  return exists ? CopyFile(source, LivePath(store)) : T_Qor_Status{e_Qor_Status_ConfigFileNotFound};
}

// A live file that names a profile of its own is replaced by that profile
// (or the factory file when the profile is missing). A name that is not a
// plain base name of this directory is ignored, never followed elsewhere,
// and so is the head of a cut file (its name may be cut too): the load
// refuses that file and reads the backup.
T_Qor_Status ApplyProfile(const T_Qor_ConfigurationStoreRecord& store) {
  std::string head;
  T_Qor_Status status = ReadWholeFile(LivePath(store), &head);
  if (Qor_IsFailure(status)) return e_Qor_Status_ConfigFileNotFound;
  if (!ReadsWhole(LivePath(store))) return e_Qor_Status_Success;
  head.resize(std::min(head.size(), kProfileHead));
  if (head.find(kProfileKey) == std::string::npos) return e_Qor_Status_Success;
  const std::string profile = ProfileNameFromHead(head);
  if (profile == kLiveName) return e_Qor_Status_Success;
  if (!IsPlainProfileName(profile)) {
    Qor_TraceMessage(e_Qor_Level_Info, kModule, __LINE__, fnOpen, msgProfileRefused);
    return e_Qor_Status_Success;
  }
  if (Exists(PathIn(store.directory, profile)) && !ReadsWhole(PathIn(store.directory, profile))) {
    Qor_TraceMessage(e_Qor_Level_Info, kModule, __LINE__, fnOpen, msgProfileRefused);
    return e_Qor_Status_Success;
  }
  status = CopyOverLive(store, profile.c_str());
  return status == e_Qor_Status_ConfigFileNotFound ? CopyOverLive(store, kFactoryName) : status;
}

// A missing live file is taken from the backup when there is one (the last
// good file of this store), else from the factory file.
T_Qor_Status PrepareLiveFile(const T_Qor_ConfigurationStoreRecord& store) {
  if (Exists(LivePath(store))) return ApplyProfile(store);
  return Exists(PathIn(store.directory, kBackupName)) ? T_Qor_Status{e_Qor_Status_Success}
                                                      : CopyOverLive(store, kFactoryName);
}

std::set<std::string> KeysOf(T_Qor_Vector hEntries) {
  std::set<std::string> keys;
  EachEntry(hEntries, [&keys](const T_Qor_ConfigurationEntry* entry) {
    std::string key;
    if (Qor_IsSuccess(TextOf(entry->hKey, &key))) keys.insert(std::move(key));
    return true;
  });
  return keys;
}

// The store never removes a key, so a live file lacking a key of the backup
// (the file before its last save) has lost its end.
bool LacksAKeyOf(T_Qor_Vector hLive, T_Qor_Vector hBackup) {
  const std::set<std::string> live = KeysOf(hLive), backup = KeysOf(hBackup);
  return !std::includes(live.begin(), live.end(), backup.begin(), backup.end());
}

bool ReadBackup(const T_Qor_ConfigurationStoreRecord& store, T_Qor_Vector hBackup) {
  const std::string path = PathIn(store.directory, kBackupName);
  bool bMarked = false;
  return hBackup != nullptr && Exists(path) && Qor_IsSuccess(ReadEntries(path, hBackup, &bMarked));
}

// Reads the live file as the store takes it: 19 when it is cut. A file the
// store wrote shows a cut by its missing closing line. One written before
// the store wrote that line cannot show a cut at a line end itself: it is
// read as it stands unless the backup holds a key it lacks. The backup's
// entries are left in hBackup when they were read (*pbBackupRead).
T_Qor_Status ReadLive(const T_Qor_ConfigurationStoreRecord& store, T_Qor_Vector hLive,
                      T_Qor_Vector hBackup, bool* pbBackupRead) {
  bool bMarked = false;
  const T_Qor_Status status = ReadEntries(LivePath(store), hLive, &bMarked);
  if (Qor_IsSuccess(status) && bMarked) return status;
  *pbBackupRead = ReadBackup(store, hBackup);
  if (Qor_IsFailure(status) || !*pbBackupRead || !LacksAKeyOf(hLive, hBackup)) return status;
  Qor_TraceMessageValueAscii(e_Qor_Level_Error, kModule, __LINE__, fnLoad, msgKeysMissing,
                             e_Qor_Status_ConfigurationError, LivePath(store).c_str());
  ClearEntries(hLive);
  return e_Qor_Status_ConfigurationError;
}

// A live file that cannot be read whole (cut, malformed, not UTF-8, naming
// a profile that is not there) is left as it is for whoever looks into it,
// and the backup is read in its place, with a trace that says so; the open
// fails only when the backup fails too: a cut file is never taken for the
// whole configuration.
T_Qor_Status Load(T_Qor_ConfigurationStoreRecord& store, T_Qor_Status prepared) {
  EntryList backup;
  bool bBackupRead = false;
  T_Qor_Status status = Qor_IsSuccess(prepared) ? backup.status : prepared;
  if (Qor_IsSuccess(status)) status = ReadLive(store, store.hEntries, backup.h, &bBackupRead);
  if (Qor_IsSuccess(status)) return status;
  if (!bBackupRead && !ReadBackup(store, backup.h)) return QOR_FAIL(kModule, fnLoad, status);
  std::swap(store.hEntries, backup.h);
  Qor_TraceMessageValue(e_Qor_Level_Error, kModule, __LINE__, fnLoad, msgBackupRead, status);
  store.bFromBackup = true;
  return e_Qor_Status_Success;
}

T_Qor_ConfigurationEntry* FindEntry(T_Qor_Vector hEntries, T_Qor_HString hKey) {
  T_Qor_ConfigurationEntry* found = nullptr;
  EachEntry(hEntries, [&](T_Qor_ConfigurationEntry* entry) {
    T_Qor_Int8 order = 1;
    if (Qor_IsSuccess(Qor_StringCompare(entry->hKey, hKey, &order)) && order == 0) found = entry;
    return found == nullptr;
  });
  return found;
}

T_Qor_Status UpdateOrAppend(T_Qor_Vector hEntries, T_Qor_HString hKey, T_Qor_HString hRights,
                            T_Qor_HString hValue) {
  T_Qor_ConfigurationEntry* entry = FindEntry(hEntries, hKey);
  if (entry == nullptr) return AppendEntry(hEntries, hKey, hRights, hValue);
  T_Qor_Status status = Qor_StringAssign(entry->hValue, hValue);
  return Qor_IsSuccess(status) ? Qor_StringAssign(entry->hRights, hRights) : status;
}

// The entries of the file that a save keeps as the backup: the live file
// when it reads whole, so that a cut file (refused at the open, or cut
// since) never replaces the last good one; else the backup itself.
// *pbLive tells which; false when neither reads.
bool ReadBackupSource(const T_Qor_ConfigurationStoreRecord& store, T_Qor_Vector hEntries,
                      bool* pbLive) {
  EntryList backup;
  bool bBackupRead = false;
  *pbLive = Qor_IsSuccess(backup.status) && Exists(LivePath(store)) &&
            Qor_IsSuccess(ReadLive(store, hEntries, backup.h, &bBackupRead));
  return *pbLive || ReadBackup(store, hEntries);
}

// Gives each secret that the changes carry its new value in the entries
// (only where they hold it: a backup gains no key); *pbAny tells whether
// any change is a secret.
T_Qor_Status TakeSecrets(T_Qor_Vector hEntries, T_Qor_UInt32 uiCount,
                         const T_Qor_ConfigurationStoreChange* pChanges, bool* pbAny) {
  *pbAny = false;
  T_Qor_Status status = e_Qor_Status_Success;
  for (T_Qor_UInt32 i = 0; i < uiCount && Qor_IsSuccess(status); ++i) {
    if (!pChanges[i].bSecret) continue;
    *pbAny = true;
    T_Qor_ConfigurationEntry* entry = FindEntry(hEntries, pChanges[i].hKey);
    if (entry != nullptr) status = Qor_StringAssign(entry->hValue, pChanges[i].hValue);
  }
  return status;
}

// The previous file becomes the backup byte for byte. A save that changes
// a secret writes the backup from the previous entries with the new
// secret, so that the password a user replaced stays in no file (also in
// a backup that a cut live file leaves in place); a backup that cannot be
// written so goes.
T_Qor_Status KeepBackup(const T_Qor_ConfigurationStoreRecord& store, T_Qor_UInt32 uiCount,
                        const T_Qor_ConfigurationStoreChange* pChanges) {
  EntryList previous;
  bool bLive = false, bSecret = false;
  if (Qor_IsFailure(previous.status) || !ReadBackupSource(store, previous.h, &bLive))
    return e_Qor_Status_Success;
  const std::string backup = PathIn(store.directory, kBackupName);
  T_Qor_Status status = TakeSecrets(previous.h, uiCount, pChanges, &bSecret);
  if (Qor_IsSuccess(status) && !bSecret)
    return bLive ? CopyFile(LivePath(store), backup) : T_Qor_Status{e_Qor_Status_Success};
  std::string text;
  if (Qor_IsSuccess(status)) status = FormatText(previous.h, &text);
  if (Qor_IsSuccess(status)) status = WriteFileAtomically(backup, text);
  if (Qor_IsFailure(status)) Env_FileDelete(backup.c_str());
  return status;
}

// The backup is kept first, then the new text replaces the live file in
// one rename: a failure at any point leaves the old file in place. A store
// read from its backup keeps that backup: the live file it would copy is
// the one that was refused.
T_Qor_Status Save(T_Qor_ConfigurationStoreRecord& store, T_Qor_Vector hEntries,
                  T_Qor_UInt32 uiCount, const T_Qor_ConfigurationStoreChange* pChanges) {
  std::string text;
  T_Qor_Status status = FormatText(hEntries, &text);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnSave, status);
  status = KeepBackup(store, uiCount, pChanges);
  if (Qor_IsFailure(status)) QOR_FAIL(kModule, fnSave, status);  // no backup, still save
  status = WriteFileAtomically(LivePath(store), text);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnSave, status);
  store.bFromBackup = false;
  return status;
}

void Destroy(T_Qor_ConfigurationStoreRecord* pStore) {
  DestroyEntries(&pStore->hEntries);
  Qor_MutexDestroy(&pStore->hMutex);
  delete pStore;
}

T_Qor_Status Create(T_Qor_ConfigurationStoreRecord** ppStore) {
  auto* store = new T_Qor_ConfigurationStoreRecord{};
  T_Qor_Status status = Qor_VectorCreate(&store->hEntries);
  if (Qor_IsSuccess(status)) status = Qor_MutexCreate(&store->hMutex);
  store->directory = Qor_FileGetFolder(e_Qor_Folder_Configuration);
  if (Qor_IsSuccess(status) && store->directory.empty() &&
      Qor_IsFailure(CurrentDirectory(&store->directory))) {
    Qor_TraceMessage(e_Qor_Level_Info, kModule, __LINE__, fnOpen, msgNoDirectory);
  }
  if (Qor_IsSuccess(status)) status = Load(*store, PrepareLiveFile(*store));
  if (Qor_IsFailure(status)) {
    Destroy(store);
    return status;
  }
  *ppStore = store;
  return status;
}

// A null store answers 12 with "CATCH" only; a missing text 22.
T_Qor_Status CheckArguments(T_Qor_UInt16 function, T_Qor_ConfigurationStore hStore,
                            T_Qor_HString hKey, T_Qor_HString hRights, T_Qor_HString hValue) {
  if (hStore == nullptr) return QOR_CATCH(kModule, function, e_Qor_Status_InvalidHandle);
  if (hKey == nullptr || hRights == nullptr || hValue == nullptr) {
    return QOR_FAIL(kModule, function, e_Qor_Status_IllegalArgument);
  }
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_ConfigurationStoreOpen(T_Qor_ConfigurationStore* phStore) {
  if (phStore == nullptr) return QOR_FAIL(kModule, fnOpen, e_Qor_Status_NullPointer);
  *phStore = nullptr;
  if (g_pStore == nullptr) {
    T_Qor_Status status = Create(&g_pStore);
    if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnOpen, status);
  }
  g_pStore->uiReferences++;
  *phStore = g_pStore;
  return e_Qor_Status_Success;
}

void Qor_ConfigurationStoreClose(T_Qor_ConfigurationStore* phStore) {
  if (phStore == nullptr || *phStore == nullptr) return;
  T_Qor_ConfigurationStoreRecord* store = *phStore;
  *phStore = nullptr;
  if (--store->uiReferences > 0) return;
  // The backup stays: it is the last good file should the live one be
  // found cut at the next start.
  g_pStore = nullptr;
  Destroy(store);
}

T_Qor_Bool Qor_ConfigurationStoreReadFromBackup(T_Qor_ConfigurationStore hStore) {
  return hStore != nullptr && hStore->bFromBackup;
}

T_Qor_Status Qor_ConfigurationStoreSet(T_Qor_ConfigurationStore hStore, T_Qor_HString hKey,
                                       T_Qor_HString hRights, T_Qor_HString hValue) {
  const T_Qor_ConfigurationStoreChange change{hKey, hRights, hValue, 0};
  return Qor_ConfigurationStoreSetEntries(hStore, 1, &change);
}

// The changes go into a copy of the entries; only a saved copy replaces
// them, so a failed save leaves the old values live and unsaved nowhere.
T_Qor_Status Qor_ConfigurationStoreSetEntries(T_Qor_ConfigurationStore hStore, T_Qor_UInt32 uiCount,
                                              const T_Qor_ConfigurationStoreChange* pChanges) {
  if (hStore == nullptr) return QOR_CATCH(kModule, fnSet, e_Qor_Status_InvalidHandle);
  if (pChanges == nullptr && uiCount > 0)
    return QOR_FAIL(kModule, fnSet, e_Qor_Status_IllegalArgument);
  T_Qor_Status status = e_Qor_Status_Success;
  for (T_Qor_UInt32 i = 0; i < uiCount && Qor_IsSuccess(status); ++i) {
    const T_Qor_ConfigurationStoreChange& change = pChanges[i];
    status = CheckArguments(fnSet, hStore, change.hKey, change.hRights, change.hValue);
  }
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hStore->hMutex);
  status = guard.Status();
  for (T_Qor_UInt32 i = 0; i < uiCount && Qor_IsSuccess(status); ++i)
    status = CheckLineFits(pChanges[i].hKey, pChanges[i].hRights, pChanges[i].hValue);
  T_Qor_Vector hChanged = nullptr;
  if (Qor_IsSuccess(status)) status = CopyEntries(hStore->hEntries, &hChanged);
  for (T_Qor_UInt32 i = 0; i < uiCount && Qor_IsSuccess(status); ++i)
    status = UpdateOrAppend(hChanged, pChanges[i].hKey, pChanges[i].hRights, pChanges[i].hValue);
  if (Qor_IsSuccess(status)) status = Save(*hStore, hChanged, uiCount, pChanges);
  if (Qor_IsSuccess(status)) std::swap(hStore->hEntries, hChanged);
  DestroyEntries(&hChanged);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, fnSet, status) : status;
}

T_Qor_Status Qor_ConfigurationStoreGet(T_Qor_ConfigurationStore hStore, T_Qor_HString hKey,
                                       T_Qor_HString hRights, T_Qor_HString hValue) {
  T_Qor_Status status = CheckArguments(fnGet, hStore, hKey, hRights, hValue);
  if (Qor_IsFailure(status)) return status;
  Qor_MutexGuard guard(hStore->hMutex);
  if (Qor_IsFailure(guard.Status())) return QOR_FAIL(kModule, fnGet, guard.Status());
  const T_Qor_ConfigurationEntry* entry = FindEntry(hStore->hEntries, hKey);
  if (entry == nullptr) return QOR_FAIL(kModule, fnGet, e_Qor_Status_NotFound);
  status = Qor_StringAssign(hRights, entry->hRights);
  if (Qor_IsSuccess(status)) status = Qor_StringAssign(hValue, entry->hValue);
  return Qor_IsFailure(status) ? QOR_FAIL(kModule, fnGet, status) : status;
}

T_Qor_Status Qor_ConfigurationStoreRegisterListener(T_Qor_ConfigurationStore hStore,
                                                    T_Qor_ConfigurationStoreCallback pCallback,
                                                    T_Qor_UserData, T_Qor_UInt32*) {
  if (hStore == nullptr || pCallback == nullptr) {
    return QOR_CATCH(kModule, fnRegisterListener, e_Qor_Status_InvalidHandle);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ConfigurationStoreUnregisterListener(T_Qor_ConfigurationStore hStore,
                                                      T_Qor_UInt32) {
  if (hStore == nullptr)
    return QOR_CATCH(kModule, fnUnregisterListener, e_Qor_Status_InvalidHandle);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ConfigurationStoreGetChanges(T_Qor_ConfigurationStore hStore, T_Qor_UInt32,
                                              T_Qor_ConfigurationStoreChange*) {
  if (hStore == nullptr) return QOR_CATCH(kModule, fnGetChanges, e_Qor_Status_InvalidHandle);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ConfigurationStoreExport(T_Qor_ConfigurationStore hStore,
                                          T_Qor_HString hFileName) {
  if (hStore == nullptr) return QOR_CATCH(kModule, fnExport, e_Qor_Status_InvalidHandle);
  std::string name;
  if (hFileName == nullptr || Qor_IsFailure(TextOf(hFileName, &name)) ||
      !IsPlainProfileName(name)) {
    return QOR_FAIL(kModule, fnExport, e_Qor_Status_UnknownFailure);
  }
  Qor_MutexGuard guard(hStore->hMutex);
  if (Qor_IsFailure(guard.Status())) return QOR_FAIL(kModule, fnExport, guard.Status());
  const std::string live = LivePath(*hStore);
  bool exists = false;
  T_Qor_Status status = FileExists(live, &exists);
  if (Qor_IsSuccess(status) && exists) status = CopyFile(live, PathIn(hStore->directory, name));
  if (Qor_IsFailure(status) || !exists)
    return QOR_FAIL(kModule, fnExport, e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}
