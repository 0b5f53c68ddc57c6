// The configuration store: the process-wide, reference-counted copy of the
// core's configuration file "IMS_Config.ini" as entries of key, rights
// letter and value, in UTF-8. Keys are any text to the store; the
// configuration provider gives them meaning. Every set rewrites the file
// atomically (temporary file, flush, rename, mode 0600) and keeps the
// previous file as "IMS_Config.bak", which is never deleted; a set that
// cannot be saved changes nothing. A secret that a set changes (a
// password) is changed in the backup as well: no file keeps the one it
// replaced. The store writes an opening and a closing
// comment line around the entries, so that a file cut anywhere, also at a
// line end, shows it; a file without them (written before) is read as it
// stands unless the backup holds a key it lacks (the store removes none).
// A live file that is cut, malformed or not UTF-8 is left untouched and the
// backup read in its place; a cut file never becomes the backup. All files live
// in the configuration folder, or, while that is unset, in the directory
// that was current when the store was first opened; the store never changes
// directory. Failures are reported under module 189.
#ifndef QOR_CONFIG_STORE_H
#define QOR_CONFIG_STORE_H

#include "qor_trace.h"
#include "qor_types.h"

typedef struct T_Qor_ConfigurationStoreRecord* T_Qor_ConfigurationStore;

// One changed entry as the change interface hands it out, and as a set of
// several entries takes it.
struct T_Qor_ConfigurationStoreChange {
  T_Qor_HString hKey;
  T_Qor_HString hRights;
  T_Qor_HString hValue;
  T_Qor_Bool bSecret;  // a set writes the value into the backup too
};
typedef void (*T_Qor_ConfigurationStoreCallback)(T_Qor_UserData pUserData, T_Qor_UInt32 uiCount);

// Opens (first call: creates and loads) the store; 81 without a usable file,
// 19 for a malformed line, a cut file or a field that is not UTF-8, 20 for a line
// over 1024 characters (the trace names the line), unless the backup reads.
T_Qor_Status Qor_ConfigurationStoreOpen(T_Qor_ConfigurationStore* phStore);
// Whether the open read the backup because the live file was refused or missing.
T_Qor_Bool Qor_ConfigurationStoreReadFromBackup(T_Qor_ConfigurationStore hStore);
// Drops one reference; the last frees the store.
void Qor_ConfigurationStoreClose(T_Qor_ConfigurationStore* phStore);
// Updates the first entry with the key or appends one, then saves; 29 for a
// text that no line of the file could hold (over 1024 bytes, a line end).
T_Qor_Status Qor_ConfigurationStoreSet(T_Qor_ConfigurationStore hStore, T_Qor_HString hKey,
                                       T_Qor_HString hRights, T_Qor_HString hValue);
// The same for several entries in order, with one backup and one save.
T_Qor_Status Qor_ConfigurationStoreSetEntries(T_Qor_ConfigurationStore hStore, T_Qor_UInt32 uiCount,
                                              const T_Qor_ConfigurationStoreChange* pChanges);
// Assigns the first entry's rights and value to the two strings; 30 when absent.
T_Qor_Status Qor_ConfigurationStoreGet(T_Qor_ConfigurationStore hStore, T_Qor_HString hKey,
                                       T_Qor_HString hRights, T_Qor_HString hValue);
// The change interface: accepted, but the store never reports a change.
T_Qor_Status Qor_ConfigurationStoreRegisterListener(T_Qor_ConfigurationStore hStore,
                                                    T_Qor_ConfigurationStoreCallback pCallback,
                                                    T_Qor_UserData pUserData,
                                                    T_Qor_UInt32* puiListenerId);
T_Qor_Status Qor_ConfigurationStoreUnregisterListener(T_Qor_ConfigurationStore hStore,
                                                      T_Qor_UInt32 uiListenerId);
T_Qor_Status Qor_ConfigurationStoreGetChanges(T_Qor_ConfigurationStore hStore, T_Qor_UInt32 uiCount,
                                              T_Qor_ConfigurationStoreChange* pChanges);
// Copies "IMS_Config.ini" to a profile file of the store's directory; the
// name must be a plain base name ending in ".ini" (else 11).
T_Qor_Status Qor_ConfigurationStoreExport(T_Qor_ConfigurationStore hStore, T_Qor_HString hFileName);

#endif
