// The files of the store's directory. Reads go through the core's file
// objects; the atomic rewrite needs a private mode, fsync and rename, which
// only the platform layer may ask the system for.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "qor_config_store_private.h"
#include "qor_file.h"
#include "qor_string.h"

namespace qor_config_store {
namespace {

// A core string for one call that wants a path as a core string.
class PathString {
 public:
  explicit PathString(const std::string& path) {
    m_status = Qor_StringCreateFromUtf8(path.c_str(), &m_hString);
  }
  ~PathString() { Qor_StringDestroy(&m_hString); }
  PathString(const PathString&) = delete;
  PathString& operator=(const PathString&) = delete;
  T_Qor_Status Status() const { return m_status; }
  T_Qor_HString Get() const { return m_hString; }

 private:
  T_Qor_HString m_hString = nullptr;
  T_Qor_Status m_status;
};

T_Qor_Status ReadOpenFile(T_Qor_File hFile, std::string* pBytes) {
  T_Qor_UInt32 size = 0;
  T_Qor_Status status = Qor_FileGetSize(hFile, &size);
  if (Qor_IsFailure(status)) return status;
  pBytes->assign(size, '\0');
  T_Qor_UInt32 got = size;
  if (size != 0) status = Qor_FileRead(hFile, &got, pBytes->data());
  if (Qor_IsSuccess(status) && got != size) status = e_Qor_Status_IoError;
  return status;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// The rename is only durable once the directory entry itself is on disk.
void SyncDirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

std::string PathIn(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

T_Qor_Status CurrentDirectory(std::string* pDirectory) {
  std::vector<char> buffer(PATH_MAX + 1);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return e_Qor_Status_UnknownFailure;
  pDirectory->assign(buffer.data());
  return e_Qor_Status_Success;
}

T_Qor_Status FileExists(const std::string& path, bool* pbExists) {
  PathString hPath(path);
  T_Qor_Bool exists = 0;
  T_Qor_Status status = hPath.Status();
  if (Qor_IsSuccess(status)) status = Qor_FileExists(hPath.Get(), &exists);
  *pbExists = exists != 0;
  return status;
}

T_Qor_Status ReadWholeFile(const std::string& path, std::string* pBytes) {
  PathString hPath(path);
  if (Qor_IsFailure(hPath.Status())) return hPath.Status();
  T_Qor_File hFile = nullptr;
  T_Qor_Status status = Qor_FileCreate(&hFile);
  if (Qor_IsFailure(status)) return status;
  status = Qor_FileOpen(hFile, hPath.Get(), e_Qor_FileOpen_Read);
  if (Qor_IsSuccess(status)) status = ReadOpenFile(hFile, pBytes);
  Qor_FileDestroy(&hFile);
  return status;
}

T_Qor_Status WriteFileAtomically(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".tmp";
  unlink(temporary.c_str());  // a leftover of an interrupted save
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return e_Qor_Status_DiskSpace;
  bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return e_Qor_Status_DiskSpace;
  }
  SyncDirectoryOf(path);
  return e_Qor_Status_Success;
}

T_Qor_Status CopyFile(const std::string& from, const std::string& to) {
  std::string bytes;
  T_Qor_Status status = ReadWholeFile(from, &bytes);
  return Qor_IsSuccess(status) ? WriteFileAtomically(to, bytes) : status;
}

T_Qor_Status DeleteFile(const std::string& path) {
  PathString hPath(path);
  T_Qor_Status status = hPath.Status();
  return Qor_IsSuccess(status) ? Qor_FileDelete(hPath.Get()) : status;
}

bool IsPlainProfileName(const std::string& name) {
  constexpr std::string_view kExtension = ".ini";
  constexpr std::string_view kForbidden = "/\\|:*?\"<>";
  if (name.size() <= kExtension.size() || name.size() > NAME_MAX || name[0] == '.') return false;
  if (name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) != 0) return false;
  if (name.find("..") != std::string::npos) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || kForbidden.find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace qor_config_store
