// Files: whole-file operations on paths (delete, rename, existence, copy,
// attributes, path building, name and extension, the program's directory)
// and T_Qor_File, the core's handle on one open, buffered file.
// Paths are core strings; their text is UTF-8 and the separator is "/".
// Failures are reported under module 175.
#ifndef QOR_FILE_H
#define QOR_FILE_H

#include <string>

#include "qor_trace.h"

// ---- Whole-file operations ----

T_Qor_Status Qor_FileDelete(T_Qor_HString path);  // 11 when refused
T_Qor_Status Qor_FileRename(T_Qor_HString oldPath, T_Qor_HString newPath);
// *pbExists = 1 for an existing file or directory (or one we may not look at), 0 otherwise.
T_Qor_Status Qor_FileExists(T_Qor_HString path, T_Qor_Bool* pbExists);
// Joins base (or nothing) and the elements, up to a null element, with "/" between them.
T_Qor_Status Qor_FileBuildPath(T_Qor_HString* phResult, T_Qor_HString base, ...);
// Copies sourceDir/sourceName to targetDir/targetName; an existing target is
// refused unless bOverwrite is 1.
T_Qor_Status Qor_FileCopy(T_Qor_HString sourceDir, T_Qor_HString targetDir,
                          T_Qor_HString sourceName, T_Qor_HString targetName,
                          T_Qor_Bool bOverwrite);
enum e_Qor_FileAttribute : T_Qor_UInt32 {
  e_Qor_FileAttribute_Normal = 0,
  e_Qor_FileAttribute_ReadOnly = 1,
  e_Qor_FileAttribute_Hidden = 2,
};
// 30 for a missing path, 11 for an unknown kind.
T_Qor_Status Qor_FileSetAttributes(T_Qor_HString path, T_Qor_UInt32 kind);
// Sets both handles to null, then to the last element's name (before its
// last dot) and extension (after it); a path without "/" after its first
// character gets no name.
T_Qor_Status Qor_FileGetNameAndExtension(T_Qor_HString path, T_Qor_HString* phName,
                                         T_Qor_HString* phExtension);
// Appends "/" unless the path ends with one; an empty path answers 20.
T_Qor_Status Qor_FileAppendSeparator(T_Qor_HString* phPath);
// The directory of the program's executable, with its closing "/".
T_Qor_Status Qor_FileGetModuleDirectory(T_Qor_HString* phDirectory);

// ---- Where the core keeps its files ----
// Three folders, set once by the program before the framework is created:
// configuration ("IMS_Config.ini" with its backup and profiles,
// "sim_params.txt", "linkcomponent_params.txt"), data (record stores) and
// traces ("imslogs.ilg", "sip.txt", "msrp.txt"). Each is an absolute path to
// an existing directory, or null/"" to leave it unset (22 for a relative
// path or a control character, 30 for a missing directory; nothing changes
// on a refusal). An unset folder keeps the file where it always was.
T_Qor_Status Qor_FileSetFolders(const char* pConfiguration, const char* pData, const char* pTraces);
enum e_Qor_Folder : T_Qor_UInt32 {
  e_Qor_Folder_Configuration = 0,
  e_Qor_Folder_Data = 1,
  e_Qor_Folder_Traces = 2,
};
// The folder as set, without a closing "/"; "" when unset.
std::string Qor_FileGetFolder(e_Qor_Folder eFolder);
// The configuration folder with its closing "/"; unset: the program's directory.
T_Qor_Status Qor_FileGetConfigurationDirectory(T_Qor_HString* phDirectory);
// The trace folder with its closing "/"; unset: the program's directory.
T_Qor_Status Qor_FileGetTraceDirectory(T_Qor_HString* phDirectory);
// The data folder with its closing "/"; unset: a null handle (names stay
// relative to the working directory).
T_Qor_Status Qor_FileGetDataDirectory(T_Qor_HString* phDirectory);
// The whole content of a file of at most limit bytes: 45 when larger
// (nothing read), 11 when it cannot be opened or read (traced as a failed open).
T_Qor_Status Qor_FileReadAll(T_Qor_HString path, T_Qor_UInt32 limit, std::string* pBytes);

// ---- File objects ----

typedef struct T_Qor_FileRecord* T_Qor_File;

enum e_Qor_FileOpenFlags : T_Qor_UInt32 {
  e_Qor_FileOpen_Read = 0x01,
  e_Qor_FileOpen_Write = 0x02,
  e_Qor_FileOpen_ReadWrite = 0x04,
  e_Qor_FileOpen_Append = 0x08,
  e_Qor_FileOpen_Create = 0x10,
  e_Qor_FileOpen_Truncate = 0x20,
};

enum e_Qor_FileSeekOrigin : T_Qor_UInt32 {
  e_Qor_FileSeek_Start = 1,
  e_Qor_FileSeek_Current = 2,
  e_Qor_FileSeek_End = 3,
};

T_Qor_Status Qor_FileCreate(T_Qor_File* phFile);   // a closed file object
T_Qor_Status Qor_FileDestroy(T_Qor_File* phFile);  // closes if open, nulls the handle
T_Qor_Status Qor_FileOpen(T_Qor_File hFile, T_Qor_HString name,
                          T_Qor_UInt32 flags);  // 11 when no stream
T_Qor_Status Qor_FileClose(T_Qor_File hFile);   // always 10
// Writes the whole block; 11 on a read-only file, 83 when not (all) written.
// A zero-length write writes nothing and succeeds.
T_Qor_Status Qor_FileWrite(T_Qor_File hFile, T_Qor_UInt32 length, const void* bytes);
// *puiLength: in, the most bytes to read; out, the bytes read (short at end of file).
T_Qor_Status Qor_FileRead(T_Qor_File hFile, T_Qor_UInt32* puiLength, void* buffer);
T_Qor_Status Qor_FileSeek(T_Qor_File hFile, T_Qor_Int32 offset,
                          T_Qor_UInt32 origin);  // 22 bad origin
T_Qor_Status Qor_FileGetPosition(T_Qor_File hFile, T_Qor_UInt32* puiPosition);
T_Qor_Status Qor_FileGetSize(T_Qor_File hFile, T_Qor_UInt32* puiSize);  // keeps the position
T_Qor_Status Qor_FileFlush(T_Qor_File hFile);                           // 83 when the flush fails

#endif
