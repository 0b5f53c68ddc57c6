// Whole-file operations on paths held in core strings.
#include "qor_file.h"

#include <cerrno>
#include <cstdarg>
#include <string>

#include "env_file.h"
#include "qor_string.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_File;
enum : T_Qor_UInt16 {
  fnDelete = 109,
  fnRename = 110,
  fnModuleDirectory = 111,
  fnExists = 112,
  fnBuildPath = 114,
  fnCopy = 116,
  fnAppendSeparator = 120,
  fnSetAttributes = 121,
  fnNameAndExtension = 122,
};
// Trace message ids: delete, rename and copy have one for success and one for refusal, attribute
// changes only one for success.
enum : T_Qor_UInt16 {
  msgRenamed = 9,
  msgRenameRefused = 10,
  msgCopied = 15,
  msgCopyRefused = 16,
  msgDeleted = 19,
  msgDeleteRefused = 20,
  msgAttributesSet = 21,
};
constexpr T_Qor_UInt8 kTraceLevel = e_Qor_Level_Object;
constexpr char kSeparator = '/';

// Narrows __LINE__, an int, to the 16-bit line number that is handed to the trace calls.
T_Qor_UInt16 Line(int line) { return static_cast<T_Qor_UInt16>(line); }

// Hands over the byte count, so the text's end does not depend on a terminator. On success the
// caller owns the new string.
T_Qor_Status StringFromText(const std::string& text, T_Qor_HString* phString) {
  return Qor_StringCreateFromUtf8Bytes(text.data(), static_cast<T_Qor_UInt32>(text.size()),
                                       phString);
}

// Appends one element, with a separator unless the text is empty or ends with one.
void AppendElement(std::string* path, const std::string& element) {
  // Only the end of the path is looked at: "/a/" and "b" give "/a/b", but "a" and "/b" give
  // "a//b", and an empty element after "a" gives "a/".
  if (!path->empty() && path->back() != kSeparator) path->push_back(kSeparator);
  path->append(element);
}

// Reads elements up to a null handle, so the argument list must end with one, and a null in the
// middle cuts the path short there. With a null base the first element starts the path. The result
// string is created only after the conversions have succeeded.
T_Qor_Status BuildPathV(T_Qor_HString* phResult, T_Qor_HString hBase, va_list elements) {
  if (phResult == nullptr) return QOR_FAIL(kModule, fnBuildPath, e_Qor_Status_NullPointer);
  std::string path;
  T_Qor_Status status = e_Qor_Status_Success;
  if (hBase != nullptr) status = Qor_StringConvertStringToUtf8Text(hBase, &path);
  for (T_Qor_HString hElement = va_arg(elements, T_Qor_HString);
       hElement != nullptr && Qor_IsSuccess(status); hElement = va_arg(elements, T_Qor_HString)) {
    std::string element;
    status = Qor_StringConvertStringToUtf8Text(hElement, &element);
    AppendElement(&path, element);
  }
  if (Qor_IsSuccess(status)) status = StringFromText(path, phResult);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnBuildPath, status);
  return e_Qor_Status_Success;
}

// Goes through Qor_FileBuildPath to share its joining rules; the string in between is released on
// both outcomes. A null hName reads as the end of the list and leaves the directory alone.
T_Qor_Status JoinPath(T_Qor_HString hDirectory, T_Qor_HString hName, std::string* text) {
  T_Qor_HString hPath = nullptr;
  T_Qor_Status status = Qor_FileBuildPath(&hPath, hDirectory, hName, nullptr);
  if (Qor_IsSuccess(status)) status = Qor_StringConvertStringToUtf8Text(hPath, text);
  Qor_StringDestroy(&hPath);
  return status;
}

// Null means that the directory could not be found out. The text is static, so callers must not
// free it.
const std::string* ModuleDirectory() {
  // Computed once; every caller would compute the same text.
  static const std::string s_directory = [] {
    std::string path;
    // This empty text is kept too, so a failed lookup is not tried again on later calls.
    if (Env_ExecutablePath(&path) != 0) return std::string();
    // Keeps the separator: "/opt/app/run" gives "/opt/app/". Without any separator rfind returns
    // npos, npos + 1 wraps to 0, and the empty result counts as a failure.
    return path.substr(0, path.rfind(kSeparator) + 1);
  }();
  return s_directory.empty() ? nullptr : &s_directory;
}

}  // namespace

T_Qor_Status Qor_FileDelete(T_Qor_HString hPath) {
  std::string path;
  T_Qor_Status status = Qor_StringConvertStringToUtf8Text(hPath, &path);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnDelete, status);
  // The reason for a refusal is not passed on: the caller gets one general status, and the path
  // goes to the trace.
  if (Env_FileDelete(path.c_str()) != 0) {
    Qor_TraceMessageAscii(kTraceLevel, kModule, Line(__LINE__), fnDelete, msgDeleteRefused,
                          path.c_str());
    return QOR_FAIL(kModule, fnDelete, e_Qor_Status_UnknownFailure);
  }
  Qor_TraceMessageAscii(kTraceLevel, kModule, Line(__LINE__), fnDelete, msgDeleted, path.c_str());
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_FileRename(T_Qor_HString hOldPath, T_Qor_HString hNewPath) {
  std::string oldPath;
  std::string newPath;
  T_Qor_Status status = Qor_StringConvertStringToUtf8Text(hOldPath, &oldPath);
  if (Qor_IsSuccess(status)) status = Qor_StringConvertStringToUtf8Text(hNewPath, &newPath);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnRename, status);
  bool renamed = Env_FileRename(oldPath.c_str(), newPath.c_str()) == 0;
  // Traced before the result is tested, so a refused rename leaves both paths in the trace as
  // well.
  Qor_TraceMessage2Ascii(kTraceLevel, kModule, Line(__LINE__), fnRename,
                         renamed ? msgRenamed : msgRenameRefused, oldPath.c_str(), newPath.c_str());
  if (!renamed) return QOR_FAIL(kModule, fnRename, e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}

// Looks without touching: no probe file is created.
T_Qor_Status Qor_FileExists(T_Qor_HString hPath, T_Qor_Bool* pbExists) {
  if (pbExists == nullptr) return QOR_FAIL(kModule, fnExists, e_Qor_Status_NullPointer);
  std::string path;
  T_Qor_Status status = Qor_StringConvertStringToUtf8Text(hPath, &path);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnExists, status);
  // The answer is an errno value, with 0 for success. ENOTDIR means that a directory part of the
  // path is not a directory, so nothing can exist below it.
  int error = Env_FileStat(path.c_str());
  if (error == 0 || error == EACCES) {
    *pbExists = 1;  // a path we may not look into counts as existing
  } else if (error == ENOENT || error == ENOTDIR) {
    *pbExists = 0;
  } else {
    // Other errors prove neither answer, so *pbExists stays untouched and callers must test the
    // status first.
    return QOR_FAIL(kModule, fnExists, e_Qor_Status_UnknownFailure);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_FileBuildPath(T_Qor_HString* phResult, T_Qor_HString hBase, ...) {
  va_list elements;
  va_start(elements, hBase);
  // The work sits in a function of its own so that each of its early returns still comes back to
  // va_end.
  T_Qor_Status status = BuildPathV(phResult, hBase, elements);
  va_end(elements);
  return status;
}

T_Qor_Status Qor_FileCopy(T_Qor_HString hSourceDir, T_Qor_HString hTargetDir,
                          T_Qor_HString hSourceName, T_Qor_HString hTargetName,
                          T_Qor_Bool bOverwrite) {
  std::string source;
  std::string target;
  T_Qor_Status status = JoinPath(hSourceDir, hSourceName, &source);
  if (Qor_IsSuccess(status)) status = JoinPath(hTargetDir, hTargetName, &target);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnCopy, status);
  // Any error stops the copy before the target is touched, even EACCES, which Qor_FileExists
  // counts as existing. No copy message is traced in this case.
  if (Env_FileStat(source.c_str()) != 0) {
    return QOR_FAIL(kModule, fnCopy, e_Qor_Status_UnknownFailure);
  }
  std::string sourceDir;
  std::string targetDir;
  // These two texts serve only the trace, which names the directories and not the files.
  Qor_StringConvertStringToUtf8Text(hSourceDir, &sourceDir);
  Qor_StringConvertStringToUtf8Text(hTargetDir, &targetDir);
  bool copied = Env_FileCopy(source.c_str(), target.c_str(), bOverwrite != 0) == 0;
  Qor_TraceMessage2Ascii(kTraceLevel, kModule, Line(__LINE__), fnCopy,
                         copied ? msgCopied : msgCopyRefused, sourceDir.c_str(), targetDir.c_str());
  if (!copied) return QOR_FAIL(kModule, fnCopy, e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}

// This platform has no hidden attribute (a leading dot is a naming
// convention), so "hidden" leaves the file as it is.
T_Qor_Status Qor_FileSetAttributes(T_Qor_HString hPath, T_Qor_UInt32 kind) {
  std::string path;
  T_Qor_Status status = Qor_StringConvertStringToUtf8Text(hPath, &path);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnSetAttributes, status);
  // Tested before kind, so a path that cannot be examined answers NotFound even when the kind is
  // hidden or unknown.
  if (Env_FileStat(path.c_str()) != 0) {
    return QOR_FAIL(kModule, fnSetAttributes, e_Qor_Status_NotFound);
  }
  int error = 0;
  switch (kind) {
    case e_Qor_FileAttribute_Normal: error = Env_FileSetReadOnly(path.c_str(), false); break;
    case e_Qor_FileAttribute_ReadOnly: error = Env_FileSetReadOnly(path.c_str(), true); break;
    case e_Qor_FileAttribute_Hidden: break;
    // Just a nonzero mark; the caller sees UnknownFailure.
    default: error = EINVAL; break;
  }
  if (error != 0) return QOR_FAIL(kModule, fnSetAttributes, e_Qor_Status_UnknownFailure);
  Qor_TraceMessageAscii(kTraceLevel, kModule, Line(__LINE__), fnSetAttributes, msgAttributesSet,
                        path.c_str());
  return e_Qor_Status_Success;
}

// Scans from the last character down to the second: the last dot before any
// separator starts the extension, the last separator starts the name.
T_Qor_Status Qor_FileGetNameAndExtension(T_Qor_HString hPath, T_Qor_HString* phName,
                                         T_Qor_HString* phExtension) {
  if (phName == nullptr || phExtension == nullptr) {
    return QOR_FAIL(kModule, fnNameAndExtension, e_Qor_Status_NullPointer);
  }
  *phName = nullptr;
  *phExtension = nullptr;
  std::string path;
  T_Qor_Status status = Qor_StringConvertStringToUtf8Text(hPath, &path);
  // Where the name stops; while it equals the size, no dot has been found yet.
  size_t nameEnd = path.size();
  // The test comes before the decrement, so the body sees size - 1 down to 1 and an empty path
  // skips the loop. Index 0 is not examined: "/a.txt" gives the extension "txt" and no name.
  for (size_t i = path.size(); Qor_IsSuccess(status) && i-- > 1;) {
    // Only the last dot counts: in "/tmp/a.tar.gz" the dot at 10 sets nameEnd and gives "gz", and
    // the one at 6 is passed over.
    if (path[i] == '.' && nameEnd == path.size()) {
      nameEnd = i;
      status = StringFromText(path.substr(i + 1), phExtension);
    } else if (path[i] == kSeparator) {
      // In the same path the separator is at 4, so 10 - 4 - 1 = 5 characters from index 5 give
      // "a.tar". A closing separator gives an empty name: for "a/" the length is 2 - 1 - 1 = 0.
      status = StringFromText(path.substr(i + 1, nameEnd - i - 1), phName);
      break;
    }
  }
  // The extension may exist already when making the name fails, so both are released and a failure
  // hands out neither.
  if (Qor_IsFailure(status)) {
    Qor_StringDestroy(phName);
    Qor_StringDestroy(phExtension);
    return QOR_FAIL(kModule, fnNameAndExtension, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_FileAppendSeparator(T_Qor_HString* phPath) {
  if (phPath == nullptr) return QOR_FAIL(kModule, fnAppendSeparator, e_Qor_Status_NullPointer);
  T_Qor_UInt32 length = 0;
  T_Qor_Status status = Qor_StringGetLength(*phPath, &length);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnAppendSeparator, status);
  // Without this test, length - 1 below would wrap around to a huge index.
  if (length == 0) return QOR_FAIL(kModule, fnAppendSeparator, e_Qor_Status_OutOfBounds);
  T_Qor_Char16 last = 0;
  status = Qor_StringGetCharAt(*phPath, length - 1, &last);
  // Changes the caller's string in place.
  if (Qor_IsSuccess(status) && last != kSeparator) status = Qor_StringAppendAscii(*phPath, "/");
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnAppendSeparator, status);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_FileGetModuleDirectory(T_Qor_HString* phDirectory) {
  if (phDirectory == nullptr) {
    return QOR_FAIL(kModule, fnModuleDirectory, e_Qor_Status_NullPointer);
  }
  *phDirectory = nullptr;
  const std::string* directory = ModuleDirectory();
  if (directory == nullptr) {
    return QOR_FAIL(kModule, fnModuleDirectory, e_Qor_Status_UnknownFailure);
  }
  // Each call makes a new string from the shared text, and the caller has to destroy it.
  T_Qor_Status status = StringFromText(*directory, phDirectory);
  if (Qor_IsFailure(status)) return QOR_FAIL(kModule, fnModuleDirectory, status);
  return e_Qor_Status_Success;
}
