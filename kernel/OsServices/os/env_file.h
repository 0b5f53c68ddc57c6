// Files on POSIX: whole-file operations on UTF-8 paths and buffered streams.
// Results are 0 on success or an errno value.
#ifndef ENV_FILE_H
#define ENV_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

int Env_FileDelete(const char* path);
int Env_FileRename(const char* oldPath, const char* newPath);
int Env_FileStat(const char* path);  // 0 when the path exists
int Env_FileCopy(const char* source, const char* target, bool overwrite);
int Env_FileSetReadOnly(const char* path, bool readOnly);
int Env_ExecutablePath(std::string* path);  // readlink("/proc/self/exe")

// Reads the whole file when it holds at most limit bytes; a larger file is
// refused (EFBIG) before any of it is read. The buffer is sized once from
// the file's length, so a secret read into it leaves no copies behind.
int Env_FileReadAll(const char* path, size_t limit, std::string* pBytes);
// Writes a file created new with mode 0600; an existing file or link at the
// path is refused (EEXIST, ELOOP) rather than followed. bSync: on disk before
// it returns.
int Env_FileWriteNew(const char* path, const void* bytes, size_t length, bool bSync);
// Replaces the file atomically: path + ".tmp" written new and synced, then
// renamed over path and the directory entry synced. Readers see the old
// or the new content, never a part.
int Env_FileReplace(const char* path, const void* bytes, size_t length);

typedef struct Env_StreamCell Env_Stream;

Env_Stream* Env_StreamOpen(const char* path, const char* mode);  // fopen modes; null when refused
void Env_StreamClose(Env_Stream* stream);
size_t Env_StreamWrite(Env_Stream* stream, const void* bytes, size_t length);  // 1 when all written
size_t Env_StreamRead(Env_Stream* stream, void* buffer, size_t length);        // bytes read
int Env_StreamSeek(Env_Stream* stream, int64_t offset, int whence);            // SEEK_SET/CUR/END
int64_t Env_StreamTell(Env_Stream* stream);
int Env_StreamFlush(Env_Stream* stream);

#endif
