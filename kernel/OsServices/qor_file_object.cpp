// File objects: one buffered byte stream with its access mode and name.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "env_file.h"
#include "qor_file.h"
#include "qor_memory.h"
#include "qor_string.h"

namespace {

// Wraps one buffered stream in a handle that records what may be done with it and what was done
// last. A handle goes from Qor_FileCreate to Qor_FileOpen, which turns the open flags into C
// stream modes through a table, then serves reads, writes and seeks until Qor_FileDestroy; it can
// be closed and opened again in between. The mode set at open decides which calls are refused, and
// the last kind of access tells when the stream must be repositioned. Qor_FileReadAll stands apart
// and reads a file by path without a handle.
enum class LastAccess : T_Qor_UInt8 { None, Read, Write };

}  // namespace

// The stream is null while the object is not open, and the calls that use it test that first. The
// mode has a meaning only while a stream is open, since closing leaves it as it was.
struct T_Qor_FileRecord {
  Env_Stream* stream;
  char mode;        // 'r' read only, 'w' write only, '+' both
  char* name;       // kept for traces until destroy
  LastAccess last;  // a stream must be repositioned between reads and writes
};

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_File;
enum : T_Qor_UInt16 {
  fnCreate = 95,
  fnOpen = 97,
  fnWrite = 99,
  fnRead = 100,
  fnSeek = 101,
  fnFlush = 104,
};
enum : T_Qor_UInt16 { msgOpenFailed = 5, msgReadRefused = 6, msgSeekFailed = 8 };

T_Qor_UInt16 Line(int line) { return static_cast<T_Qor_UInt16>(line); }

struct StreamChoice {
  T_Qor_UInt32 access;   // the access flag that selects the row
  T_Qor_UInt32 extras;   // Append/Truncate bits the row needs exactly
  const char* first;     // the stream opened first
  const char* fallback;  // opened when the first is refused (or after it, see below)
  bool reopen;           // the first stream only empties the file: close it, open the fallback
  // Can be narrower than the stream itself: a file opened "r+b" for Write could also be read, but
  // 'w' makes Qor_FileRead refuse.
  char mode;
};

constexpr T_Qor_UInt32 kAppend = e_Qor_FileOpen_Append;
constexpr T_Qor_UInt32 kTruncate = e_Qor_FileOpen_Truncate;

// Write without Truncate keeps the content and writes from offset 0 over it,
// which is how the record store overwrites in place.
constexpr StreamChoice kStreamChoices[] = {
    {e_Qor_FileOpen_Read, 0, "rb", nullptr, false, 'r'},
    {e_Qor_FileOpen_Write, kAppend | kTruncate, "wb", "ab", true, 'w'},
    {e_Qor_FileOpen_Write, kAppend, "ab", nullptr, false, 'w'},
    {e_Qor_FileOpen_Write, kTruncate, "wb", nullptr, false, 'w'},
    {e_Qor_FileOpen_Write, 0, "r+b", "wb", false, 'w'},
    {e_Qor_FileOpen_ReadWrite, kTruncate, "w+b", nullptr, false, '+'},
    {e_Qor_FileOpen_ReadWrite, 0, "r+b", "w+b", false, '+'},
};

// The Append/Truncate bits that pick a row for an access flag. ReadWrite
// looks at Truncate only: nothing asks for ReadWrite with Append.
T_Qor_UInt32 RowExtras(T_Qor_UInt32 access, T_Qor_UInt32 flags) {
  // Read ignores both bits, so Read with Truncate takes the plain "rb" row and the content stays.
  if (access == e_Qor_FileOpen_Read) return 0;
  if (access == e_Qor_FileOpen_ReadWrite) return flags & kTruncate;
  return flags & (kAppend | kTruncate);
}

// The row of the first access flag set (Read, then Write, then ReadWrite).
const StreamChoice* ChooseStream(T_Qor_UInt32 flags) {
  // Read wins over the others: Read and Write together give the "rb" row with mode 'r', so later
  // writes are refused.
  for (T_Qor_UInt32 access :
       {e_Qor_FileOpen_Read, e_Qor_FileOpen_Write, e_Qor_FileOpen_ReadWrite}) {
    if ((flags & access) == 0) continue;
    // The rows cover each result of RowExtras: one for Read, four for Write, two for ReadWrite. A
    // set access flag therefore finds its row; Write with Append gives extras kAppend and the "ab"
    // row. Another bit let through by RowExtras would need rows of its own.
    for (const StreamChoice& choice : kStreamChoices) {
      if (choice.access == access && choice.extras == RowExtras(access, flags)) return &choice;
    }
  }
  return nullptr;
}

// Write with Append and Truncate uses both opens: "wb" empties the file and is closed, then "ab"
// gives the stream that appends. Without reopen the fallback runs only when the first open is
// refused, so "r+b" keeps an existing file and "wb" creates a missing one.
Env_Stream* OpenStream(const char* name, const StreamChoice& choice) {
  Env_Stream* stream = Env_StreamOpen(name, choice.first);
  if (choice.reopen && stream != nullptr) {
    Env_StreamClose(stream);
    stream = nullptr;
  }
  if (stream == nullptr && choice.fallback != nullptr)
    stream = Env_StreamOpen(name, choice.fallback);
  return stream;
}

// The caller must have released the earlier name, because the allocation overwrites the pointer. A
// failure in one of the steps frees the buffer, so no half-converted name is kept.
T_Qor_Status KeepName(T_Qor_HString hName, char** pName) {
  T_Qor_UInt32 size = 0;
  T_Qor_Status status = Qor_StringGetUtf8Size(hName, &size);
  if (Qor_IsSuccess(status)) status = Qor_Alloc(size, reinterpret_cast<void**>(pName));
  if (Qor_IsSuccess(status)) status = Qor_StringConvertStringToUtf8(hName, *pName);
  if (Qor_IsFailure(status)) Qor_Free(pName);
  return status;
}

void CloseStream(T_Qor_File hFile) {
  if (hFile->stream != nullptr) Env_StreamClose(hFile->stream);
  hFile->stream = nullptr;
  hFile->last = LastAccess::None;
}

// C streams need a positioning call between a write and a following read
// (and back); without it the data read or written is undefined.
void SwitchAccess(T_Qor_File hFile, LastAccess next) {
  // Moving by 0 from the current position keeps the offset. In the sequence write, write, read
  // only the read causes a seek.
  if (hFile->last != LastAccess::None && hFile->last != next) {
    Env_StreamSeek(hFile->stream, 0, SEEK_CUR);
  }
  hFile->last = next;
}

const char* NameOf(T_Qor_File hFile) { return hFile->name != nullptr ? hFile->name : ""; }

}  // namespace

T_Qor_Status Qor_FileCreate(T_Qor_File* phFile) {
  if (phFile == nullptr) return QOR_FAIL(kModule, fnCreate, e_Qor_Status_NullPointer);
  *phFile = nullptr;
  T_Qor_Status status = Qor_AllocT(sizeof(T_Qor_FileRecord), phFile);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnCreate, status);
  **phFile = T_Qor_FileRecord{nullptr, '\0', nullptr, LastAccess::None};
  return e_Qor_Status_Success;
}

// Closes an open stream too, so Qor_FileClose need not come first. A null handle counts as
// success, which lets error paths call this without a test.
T_Qor_Status Qor_FileDestroy(T_Qor_File* phFile) {
  if (phFile == nullptr || *phFile == nullptr) return e_Qor_Status_Success;
  Qor_Free(&(*phFile)->name);
  CloseStream(*phFile);
  Qor_Free(phFile);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_FileOpen(T_Qor_File hFile, T_Qor_HString hName, T_Qor_UInt32 flags) {
  if (hFile == nullptr || hName == nullptr) {
    return QOR_FAIL(kModule, fnOpen, e_Qor_Status_InvalidHandle);
  }
  // Opening an open object again would lose its stream.
  CloseStream(hFile);
  Qor_Free(&hFile->name);
  T_Qor_Status status = KeepName(hName, &hFile->name);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnOpen, status);
  // Mode "a" creates a missing file and leaves the content of an existing one alone. The Read row
  // has no fallback, so Read with Create depends on this step. The result is not checked because
  // the open below decides.
  if ((flags & e_Qor_FileOpen_Create) != 0) {
    Env_Stream* created = Env_StreamOpen(hFile->name, "a");
    if (created != nullptr) Env_StreamClose(created);
  }
  const StreamChoice* choice = ChooseStream(flags);
  if (choice != nullptr) hFile->stream = OpenStream(hFile->name, *choice);
  // Covers both a missing row and a refused open. Past this test a stream exists, so choice cannot
  // be null where its mode is read.
  if (hFile->stream == nullptr) {
    Qor_TraceMessageAscii(e_Qor_Level_Object, kModule, Line(__LINE__), fnOpen, msgOpenFailed,
                          hFile->name);
    Qor_Free(&hFile->name);
    return QOR_FAIL(kModule, fnOpen, e_Qor_Status_UnknownFailure);
  }
  hFile->mode = choice->mode;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_FileClose(T_Qor_File hFile) {
  if (hFile == nullptr) return e_Qor_Status_Success;
  CloseStream(hFile);
  // The buffer stays allocated until the next open or destroy; only its text is emptied.
  if (hFile->name != nullptr) hFile->name[0] = '\0';
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_FileWrite(T_Qor_File hFile, T_Qor_UInt32 length, const void* bytes) {
  if (hFile == nullptr || hFile->stream == nullptr) {
    return QOR_CATCH(kModule, fnWrite, e_Qor_Status_InvalidHandle);
  }
  if (hFile->mode == 'r') return QOR_FAIL(kModule, fnWrite, e_Qor_Status_UnknownFailure);
  // Succeeds before bytes is looked at, so a null pointer with length 0 is accepted. The mode test
  // comes earlier, so even an empty write to a read-only file fails.
  if (length == 0) return e_Qor_Status_Success;
  if (bytes == nullptr) return QOR_FAIL(kModule, fnWrite, e_Qor_Status_NullPointer);
  SwitchAccess(hFile, LastAccess::Write);
  if (Env_StreamWrite(hFile->stream, bytes, length) != 1) {
    return QOR_FAIL(kModule, fnWrite, e_Qor_Status_DiskSpace);
  }
  return e_Qor_Status_Success;
}

// On entry *puiLength is the room in the buffer, on return the count that was read. A short count
// is still a success: with room for 100 bytes and 30 left in the file the caller gets 30 and must
// look at the length.
T_Qor_Status Qor_FileRead(T_Qor_File hFile, T_Qor_UInt32* puiLength, void* buffer) {
  if (hFile == nullptr || hFile->stream == nullptr) {
    return QOR_CATCH(kModule, fnRead, e_Qor_Status_InvalidHandle);
  }
  if (puiLength == nullptr || buffer == nullptr) {
    return QOR_FAIL(kModule, fnRead, e_Qor_Status_NullPointer);
  }
  if (hFile->mode == 'w') {
    *puiLength = 0;
    Qor_TraceMessageAscii(e_Qor_Level_Entry, kModule, Line(__LINE__), fnRead, msgReadRefused,
                          NameOf(hFile));
    return QOR_FAIL(kModule, fnRead, e_Qor_Status_UnknownFailure);
  }
  SwitchAccess(hFile, LastAccess::Read);
  *puiLength = static_cast<T_Qor_UInt32>(Env_StreamRead(hFile->stream, buffer, *puiLength));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_FileSeek(T_Qor_File hFile, T_Qor_Int32 offset, T_Qor_UInt32 origin) {
  if (hFile == nullptr || hFile->stream == nullptr) {
    return QOR_CATCH(kModule, fnSeek, e_Qor_Status_InvalidHandle);
  }
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  // Guards the table index below. The origin constants must be consecutive in the order of the
  // table: Start gives index 0 and SEEK_SET, Start + 2 gives SEEK_END.
  if (origin < e_Qor_FileSeek_Start || origin > e_Qor_FileSeek_End) {
    return QOR_FAIL(kModule, fnSeek, e_Qor_Status_IllegalArgument);
  }
  if (Env_StreamSeek(hFile->stream, offset, kWhence[origin - e_Qor_FileSeek_Start]) != 0) {
    Qor_TraceMessageAscii(e_Qor_Level_Entry, kModule, Line(__LINE__), fnSeek, msgSeekFailed,
                          NameOf(hFile));
    return QOR_FAIL(kModule, fnSeek, e_Qor_Status_UnknownFailure);
  }
  // The seek just made already satisfies the rule in SwitchAccess, so the next read or write needs
  // no extra one.
  hFile->last = LastAccess::None;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_FileGetPosition(T_Qor_File hFile, T_Qor_UInt32* puiPosition) {
  if (hFile == nullptr || hFile->stream == nullptr || puiPosition == nullptr) {
    return e_Qor_Status_InvalidHandle;
  }
  *puiPosition = static_cast<T_Qor_UInt32>(Env_StreamTell(hFile->stream));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_FileGetSize(T_Qor_File hFile, T_Qor_UInt32* puiSize) {
  if (hFile == nullptr || hFile->stream == nullptr || puiSize == nullptr) {
    return e_Qor_Status_InvalidHandle;
  }
  // The size is the position found at the end of the stream, so the current position is saved
  // first and restored afterwards.
  int64_t position = Env_StreamTell(hFile->stream);
  Env_StreamSeek(hFile->stream, 0, SEEK_END);
  *puiSize = static_cast<T_Qor_UInt32>(Env_StreamTell(hFile->stream));
  Env_StreamSeek(hFile->stream, position, SEEK_SET);
  hFile->last = LastAccess::None;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_FileFlush(T_Qor_File hFile) {
  if (hFile == nullptr || hFile->stream == nullptr) {
    return QOR_CATCH(kModule, fnFlush, e_Qor_Status_InvalidHandle);
  }
  if (Env_StreamFlush(hFile->stream) != 0)
    return QOR_FAIL(kModule, fnFlush, e_Qor_Status_DiskSpace);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_FileReadAll(T_Qor_HString path, T_Qor_UInt32 limit, std::string* pBytes) {
  if (path == nullptr || pBytes == nullptr)
    return QOR_FAIL(kModule, fnOpen, e_Qor_Status_NullPointer);
  std::string name;
  T_Qor_Status status = Qor_StringConvertStringToUtf8Text(path, &name);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnOpen, status);
  const int error = Env_FileReadAll(name.c_str(), limit, pBytes);
  // Returned without a trace or QOR_FAIL, unlike the other errors, so a caller can tell a file
  // over the limit from one that cannot be read.
  if (error == EFBIG) return e_Qor_Status_SizeLimitation;
  if (error != 0) {
    Qor_TraceMessageAscii(e_Qor_Level_Object, kModule, Line(__LINE__), fnOpen, msgOpenFailed,
                          name.c_str());
    return QOR_FAIL(kModule, fnOpen, e_Qor_Status_UnknownFailure);
  }
  return e_Qor_Status_Success;
}
