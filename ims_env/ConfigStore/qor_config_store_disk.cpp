// The files of the store's directory: whole-file reads through the core,
// the atomic rewrite (private mode, fsync, rename) through the OS port.
#include <limits.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "env_file.h"
#include "qor_config_store_private.h"
#include "qor_file.h"
#include "qor_string.h"

namespace qor_config_store {
namespace {

// A core string for one call that wants a path as a core string.
class PathString {
 public:
  explicit PathString(const std::string& path) {
    // A constructor returns nothing, so the outcome is kept in m_status; check Status() before
    // passing Get() on.
    m_status = Qor_StringCreateFromUtf8(path.c_str(), &m_hString);
  }
  ~PathString() { Qor_StringDestroy(&m_hString); }
  // A copy would hold the same handle, and both destructors would destroy it.
  PathString(const PathString&) = delete;
  PathString& operator=(const PathString&) = delete;
  T_Qor_Status Status() const { return m_status; }
  T_Qor_HString Get() const { return m_hString; }

 private:
  T_Qor_HString m_hString = nullptr;
  T_Qor_Status m_status;
};

// Far beyond any configuration or profile file.
constexpr T_Qor_UInt32 kFileLimit = 16u << 20;

}  // namespace

std::string PathIn(const std::string& directory, const std::string& name) {
  // With an empty directory the bare name is resolved against whatever directory is current at the
  // time of the call.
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
  // When the path cannot be converted, exists stays 0, so the caller gets false together with a
  // failure; only the status tells that from an absent file.
  if (Qor_IsSuccess(status)) status = Qor_FileExists(hPath.Get(), &exists);
  *pbExists = exists != 0;
  return status;
}

T_Qor_Status ReadWholeFile(const std::string& path, std::string* pBytes) {
  PathString hPath(path);
  if (Qor_IsFailure(hPath.Status())) return hPath.Status();
  return Qor_FileReadAll(hPath.Get(), kFileLimit, pBytes);
}

T_Qor_Status WriteFileAtomically(const std::string& path, const std::string& bytes) {
  // Every failure of the replacement is reported as DiskSpace, also a temporary file that cannot
  // be created.
  return Env_FileReplace(path.c_str(), bytes.data(), bytes.size()) == 0
             ? T_Qor_Status{e_Qor_Status_Success}
             : T_Qor_Status{e_Qor_Status_DiskSpace};
}

T_Qor_Status CopyFile(const std::string& from, const std::string& to) {
  std::string bytes;
  T_Qor_Status status = ReadWholeFile(from, &bytes);
  // The target is touched only after the source was read in full, so a failed read leaves it as it
  // was.
  return Qor_IsSuccess(status) ? WriteFileAtomically(to, bytes) : status;
}

bool IsPlainProfileName(const std::string& name) {
  constexpr std::string_view kExtension = ".ini";
  constexpr std::string_view kForbidden = "/\\|:*?\"<>";
  // The length test comes first: it makes name[0] and the subtraction below valid, and refuses a
  // bare ".ini" (4 is not more than 4).
  if (name.size() <= kExtension.size() || name.size() > NAME_MAX || name[0] == '.') return false;
  if (name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) != 0)
    return false;
  if (name.find("..") != std::string::npos) return false;
  // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as control
  // characters.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || kForbidden.find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace qor_config_store
