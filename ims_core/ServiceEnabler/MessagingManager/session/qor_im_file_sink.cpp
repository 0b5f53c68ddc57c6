// A received file on its way to disk: written under a temporary name made
// exclusively (never an existing file, never through a link), named by a
// hard link that cannot replace anything once it is complete, removed when
// it is not.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "qor_im_file.h"
#include "qor_msrp.h"
#include "qor_string.h"

struct T_Qor_ImFileSink {
  std::string directory, name, temporary, path;
  int fd = -1;
  T_Qor_UInt64 uiBound = 0, uiWritten = 0;
  T_Qor_UInt64 uiWrittenBack = 0;  // bytes whose way to the disk has begun
  bool bSized = false, bFailed = false;
  T_Qor_Int32 iLastPercent = 0;  // 0 % is never reported
};

namespace {

constexpr unsigned kMaxClashes = 10000;
// A complete file is flushed to disk before it takes its name. Its bytes
// are sent on their way in steps of this many while it arrives, so that
// the flush at the end waits for the last step, not for the whole file.
constexpr T_Qor_UInt64 kWriteBackStep = 8 * 1024 * 1024;

std::string FreshId() {
  T_Qor_HString hId = nullptr;
  std::string text;
  if (Qor_IsSuccess(Qor_StringCreateNullString(&hId)) && Qor_IsSuccess(Qor_MsrpGenerateId(hId)))
    Qor_StringConvertStringToUtf8Text(hId, &text);
  Qor_StringDestroy(&hId);
  return text;
}

T_Qor_Status WriteAllAt(int fd, T_Qor_UInt64 uiOffset, const void* pBytes, T_Qor_UInt32 uiLength) {
  const auto* p = static_cast<const char*>(pBytes);
  while (uiLength > 0) {
    const ssize_t n = pwrite(fd, p, uiLength, static_cast<off_t>(uiOffset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return e_Qor_Status_DiskSpace;
    p += n;
    uiOffset += static_cast<T_Qor_UInt64>(n);
    uiLength -= static_cast<T_Qor_UInt32>(n);
  }
  return e_Qor_Status_Success;
}

// The complete file takes its name, or the first free numbered one.
T_Qor_Status Name(T_Qor_ImFileSink* s) {
  if (fsync(s->fd) != 0 || close(s->fd) != 0) {
    s->fd = -1;
    return e_Qor_Status_DiskSpace;
  }
  s->fd = -1;
  for (unsigned n = 0; n <= kMaxClashes; n++) {
    const std::string candidate =
        s->directory + "/" + (n == 0 ? s->name : Qor_ImFileNumberedName(s->name, n));
    if (link(s->temporary.c_str(), candidate.c_str()) == 0) {
      unlink(s->temporary.c_str());
      s->temporary.clear();
      s->path = candidate;
      return e_Qor_Status_Success;
    }
    if (errno != EEXIST) return e_Qor_Status_IoError;
  }
  return e_Qor_Status_AlreadyExists;
}

// Starts the disk writes of what arrived since the last step; it waits for
// none of them (a failure shows at the flush). Pieces may have come
// anywhere in the file, so the whole file's dirty pages are started: the
// kernel passes over the clean ones.
void WriteBack(T_Qor_ImFileSink* s) {
  if (s->uiWritten - s->uiWrittenBack < kWriteBackStep) return;
  sync_file_range(s->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  s->uiWrittenBack = s->uiWritten;
}

T_Qor_Status Fail(T_Qor_ImFileSink* s, T_Qor_Status status) {
  s->bFailed = true;
  return status;
}

}  // namespace

T_Qor_Status Qor_ImFileSinkOpen(const std::string& directory, const std::string& safeName,
                                T_Qor_UInt64 uiBound, T_Qor_Bool bSized, T_Qor_ImFileSink** ppSink) {
  if (ppSink == nullptr) return e_Qor_Status_NullPointer;
  *ppSink = nullptr;
  auto* s = new T_Qor_ImFileSink;
  s->directory = directory;
  s->name = safeName;
  s->uiBound = uiBound;
  s->bSized = bSized != 0;
  // A hidden name, which no safe name ever takes.
  s->temporary = directory + "/.part-" + FreshId();
  s->fd = open(s->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (s->fd < 0) {
    s->temporary.clear();
    Qor_ImFileSinkClose(&s);
    return e_Qor_Status_IoError;
  }
  *ppSink = s;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ImFileSinkPut(T_Qor_ImFileSink* s, const void* pBytes, T_Qor_UInt32 uiLength,
                               T_Qor_Bool bLast, T_Qor_ImFileStep* pStep) {
  return Qor_ImFileSinkPutAt(s, Qor_ImFileSinkWritten(s), pBytes, uiLength, bLast, pStep);
}

T_Qor_Status Qor_ImFileSinkPutAt(T_Qor_ImFileSink* s, T_Qor_UInt64 uiOffset, const void* pBytes,
                                 T_Qor_UInt32 uiLength, T_Qor_Bool bLast, T_Qor_ImFileStep* pStep) {
  if (s == nullptr || pStep == nullptr || (pBytes == nullptr && uiLength > 0))
    return e_Qor_Status_NullPointer;
  *pStep = T_Qor_ImFileStep{-1, 0};
  if (s->bFailed || !s->path.empty()) return e_Qor_Status_IllegalState;
  const bool bounded = s->bSized || s->uiBound > 0;
  if (bounded && (uiOffset > s->uiBound || uiLength > s->uiBound - uiOffset ||
                  uiLength > s->uiBound - s->uiWritten)) {
    return Fail(s, e_Qor_Status_SizeLimitation);
  }
  const T_Qor_Status written = WriteAllAt(s->fd, uiOffset, pBytes, uiLength);
  if (Qor_IsFailure(written)) return Fail(s, written);
  s->uiWritten += uiLength;
  WriteBack(s);
  if (s->bSized && s->uiBound > 0) {
    const auto percent = static_cast<T_Qor_Int32>(s->uiWritten * 100 / s->uiBound);
    if (percent != s->iLastPercent) pStep->iPercent = s->iLastPercent = percent;
  }
  if (bLast == 0) return e_Qor_Status_Success;
  if (s->bSized && s->uiWritten != s->uiBound) return Fail(s, e_Qor_Status_FileTransferFailed);
  const T_Qor_Status named = Name(s);
  if (Qor_IsFailure(named)) return Fail(s, named);
  if (s->iLastPercent != 100) pStep->iPercent = s->iLastPercent = 100;
  pStep->bComplete = 1;
  return e_Qor_Status_Success;
}

T_Qor_UInt64 Qor_ImFileSinkWritten(const T_Qor_ImFileSink* pSink) {
  return pSink != nullptr ? pSink->uiWritten : 0;
}

std::string Qor_ImFileSinkPath(const T_Qor_ImFileSink* pSink) {
  return pSink != nullptr ? pSink->path : std::string();
}

void Qor_ImFileSinkClose(T_Qor_ImFileSink** ppSink) {
  if (ppSink == nullptr || *ppSink == nullptr) return;
  T_Qor_ImFileSink* s = *ppSink;
  if (s->fd >= 0) close(s->fd);
  if (!s->temporary.empty()) unlink(s->temporary.c_str());
  delete s;
  *ppSink = nullptr;
}
