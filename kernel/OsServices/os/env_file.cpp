/*
 * Wraps POSIX file calls for whole files and buffered streams, and turns most failures into errno
 * values that are returned. The whole-file functions share a few helpers that go on after
 * interrupted or partial reads and writes, and that close a descriptor without losing the first
 * error. Replacing a file builds on writing a new one: a temporary file is written, synced and
 * renamed, and then the directory is synced. Streams are stdio files behind an opaque pointer,
 * opened through open(2) first so that flags and permissions are set here.
 */
#include "env_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// For calls that return 0 on success. The call is made as the argument, so errno is read straight
// after it.
int ErrnoOr0(int result) { return result == 0 ? 0 : errno; }

// Closes fd in any case and keeps the earlier error: with ENOSPC passed in and a failing close,
// the result is still ENOSPC. A caller may pass errno itself, since it is copied before close can
// change it.
int CloseKeepingError(int fd, int error) {
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

int WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t put = write(fd, bytes, length);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    // Without this, a write that makes no progress would repeat forever.
    if (put == 0) return EIO;
    bytes += put;
    length -= static_cast<size_t>(put);
  }
  return 0;
}

// Reads until the end of the file or until the buffer is full; its size is
// what was read.
int ReadInto(int fd, std::string* pBytes) {
  // The caller sets the size of the string beforehand, and that size is the most that is read. On
  // an error the string keeps its full size with whatever had arrived, so the caller has to clear
  // it.
  size_t done = 0;
  while (done < pBytes->size()) {
    ssize_t got = read(fd, &(*pBytes)[done], pBytes->size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  pBytes->resize(done);
  return 0;
}

// The rename is only durable once the directory entry itself is on disk.
void SyncDirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "a/b.txt" gives "a/", "b.txt" gives ".", and "/x" gives "/", which is why the slash is kept.
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Nothing is reported from here: the rename has already taken place, so the new content is
  // visible either way.
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

int CopyBytes(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    int error = WriteAll(to, buffer, static_cast<size_t>(got));
    if (error != 0) return error;
  }
}

}  // namespace

int Env_FileDelete(const char* path) { return ErrnoOr0(unlink(path)); }

int Env_FileRename(const char* oldPath, const char* newPath) {
  return ErrnoOr0(rename(oldPath, newPath));
}

// Follows symbolic links, so a link whose target is gone counts as not existing.
int Env_FileStat(const char* path) {
  struct stat info;
  return ErrnoOr0(stat(path, &info));
}

int Env_FileCopy(const char* source, const char* target, bool overwrite) {
  int from = open(source, O_RDONLY | O_CLOEXEC);
  if (from < 0) return errno;
  struct stat info;
  if (fstat(from, &info) != 0) return CloseKeepingError(from, errno);
  // Whatever is not a regular file gets EISDIR, not only directories.
  if (!S_ISREG(info.st_mode)) return CloseKeepingError(from, EISDIR);
  // Copying a file onto itself would truncate it before it is read.
  struct stat existing;
  // Device and inode identify the file itself, so another spelling of the path, a hard link or a
  // symbolic link to the source is caught too.
  if (stat(target, &existing) == 0 && existing.st_dev == info.st_dev &&
      existing.st_ino == info.st_ino) {
    return CloseKeepingError(from, EINVAL);
  }
  // Without overwrite, O_EXCL makes open fail with EEXIST when the target exists, with no gap
  // between check and creation.
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (overwrite ? 0 : O_EXCL);
  // The source's permission bits, reduced by the umask, apply only to a target created here; an
  // existing one keeps its own.
  int to = open(target, flags, info.st_mode & 0777);
  if (to < 0) return CloseKeepingError(from, errno);
  int error = CopyBytes(from, to);
  // Closing the target can report a write error that came late, so its result counts as an error
  // of the copy.
  error = CloseKeepingError(to, error);
  return CloseKeepingError(from, error);
}

int Env_FileSetReadOnly(const char* path, bool readOnly) {
  struct stat info;
  if (stat(path, &info) != 0) return errno;
  mode_t mode = info.st_mode & 07777;
  // Not an exact inverse: 0664 becomes 0444, and making it writable again gives 0644, because only
  // the owner gets the write bit back.
  mode = readOnly ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  return ErrnoOr0(chmod(path, mode));
}

int Env_ExecutablePath(std::string* path) {
  char buffer[4096];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length < 0) return errno;
  // readlink cuts a long path without an error and adds no terminating zero, so a completely
  // filled buffer may hold only part of the path.
  if (static_cast<size_t>(length) >= sizeof buffer) return ENAMETOOLONG;
  path->assign(buffer, static_cast<size_t>(length));
  return 0;
}

int Env_FileReadAll(const char* path, size_t limit, std::string* pBytes) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info;
  if (fstat(fd, &info) != 0) return CloseKeepingError(fd, errno);
  if (S_ISDIR(info.st_mode)) return CloseKeepingError(fd, EISDIR);
  const size_t size = static_cast<size_t>(info.st_size);
  if (size > limit) return CloseKeepingError(fd, EFBIG);
  // One byte more than the length shows a file that grew since fstat.
  pBytes->assign(size + 1, '\0');
  int error = ReadInto(fd, pBytes);
  // For a file of 5 bytes the buffer holds 6: reading all 6 means it grew, which is refused, while
  // a file that shrank to 3 is returned with 3 bytes.
  if (error == 0 && pBytes->size() > size) error = EFBIG;
  if (error != 0) {
    std::fill(pBytes->begin(), pBytes->end(), '\0');  // it may hold a secret
    pBytes->clear();
  }
  return CloseKeepingError(fd, error);
}

int Env_FileWriteNew(const char* path, const void* bytes, size_t length, bool bSync) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int error = WriteAll(fd, static_cast<const char*>(bytes), length);
  if (error == 0 && bSync && fsync(fd) != 0) error = errno;
  return CloseKeepingError(fd, error);
}

int Env_FileReplace(const char* path, const void* bytes, size_t length) {
  // Next to the target, so both are on the same file system as a rename requires.
  const std::string temporary = std::string(path) + ".tmp";
  // Env_FileWriteNew refuses an existing path, so a leftover would block each later save. The
  // result is ignored because normally there is nothing to remove.
  unlink(temporary.c_str());  // a leftover of an interrupted save
  int error = Env_FileWriteNew(temporary.c_str(), bytes, length, true);
  if (error == 0 && rename(temporary.c_str(), path) != 0) error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    return error;
  }
  SyncDirectoryOf(path);
  return 0;
}

// Never created: an Env_Stream pointer is really a FILE pointer, converted back by AsFile.
struct Env_StreamCell {};

namespace {
FILE* AsFile(Env_Stream* stream) { return reinterpret_cast<FILE*>(stream); }

// The open(2) flags of an fopen mode.
int OpenFlagsOf(const char* mode) {
  // The '+' may stand anywhere, so "r+b" and "rb+" mean the same.
  bool update = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r': return update ? O_RDWR : O_RDONLY;
    case 'w': return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default: return -1;
  }
}
}  // namespace

// Files the core creates hold traffic, chats or settings: only their owner
// may read them. A file rewritten from its start (a trace of a new run) is
// ours wholly, so an older, wider mode is narrowed too.
Env_Stream* Env_StreamOpen(const char* path, const char* mode) {
  int flags = OpenFlagsOf(mode);
  if (flags < 0) return nullptr;
  int fd = open(path, flags | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // The mode given to open counts only for a file it creates. Files opened for appending or
  // reading keep the mode they have.
  if ((flags & O_TRUNC) != 0) fchmod(fd, 0600);
  FILE* file = fdopen(fd, mode);
  // After a successful fdopen the descriptor belongs to the stream and is closed with it; only on
  // failure must it be closed here.
  if (file == nullptr) close(fd);
  return reinterpret_cast<Env_Stream*>(file);
}

void Env_StreamClose(Env_Stream* stream) { fclose(AsFile(stream)); }

size_t Env_StreamWrite(Env_Stream* stream, const void* bytes, size_t length) {
  // Written as one item of length bytes, so the result is 1 or 0, and a length of 0 also gives 0.
  return fwrite(bytes, length, 1, AsFile(stream));
}

size_t Env_StreamRead(Env_Stream* stream, void* buffer, size_t length) {
  // Items of one byte make the result a byte count; it is short at the end of the file or on an
  // error.
  return fread(buffer, 1, length, AsFile(stream));
}

int Env_StreamSeek(Env_Stream* stream, int64_t offset, int whence) {
  return ErrnoOr0(fseeko(AsFile(stream), static_cast<off_t>(offset), whence));
}

// Gives -1 on failure and leaves the reason in errno, unlike the functions that return the errno
// value.
int64_t Env_StreamTell(Env_Stream* stream) { return ftello(AsFile(stream)); }

// Hands the buffered bytes to the system but does not force them onto the disk.
int Env_StreamFlush(Env_Stream* stream) { return ErrnoOr0(fflush(AsFile(stream))); }
