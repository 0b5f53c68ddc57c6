// The MSRP traffic log: blocks of start and header lines under a label
// with the time of day. Bodies stay out of it both ways: they are the
// users' messages and files, and the log is a file anyone debugging reads.
#include <cstdio>
#include <string>

#include "qor_datetime.h"
#include "qor_file.h"
#include "qor_msrp_private.h"

using namespace qor_msrp;

struct T_Qor_MsrpLog {
  T_Qor_File hFile = nullptr;
  bool headerWritten = false;  // the current block has its label
};

namespace {

constexpr const char* kLabels[] = {"\n\n>>>>> TO TCP", "\n\n<<<<< FROM TCP", "\n\n>>>>> TO APP",
                                   "\n\n<<<<< FROM APP"};

std::string TimeOfDay() {
  T_Qor_Datetime hNow = nullptr;
  T_Qor_UInt16 hour = 0, minute = 0, second = 0, ms = 0;
  if (Qor_IsSuccess(Qor_DatetimeCreate(&hNow)) && Qor_IsSuccess(Qor_DatetimeGetLocalTime(hNow))) {
    Qor_DatetimeGetTime(hNow, &hour, &minute, &second, &ms);
  }
  Qor_DatetimeDestroy(&hNow);
  char text[48];
  const int n = snprintf(text, sizeof text, "(%d:%d:%d.%d)\n\n", hour, minute, second, ms);
  return std::string(text, static_cast<size_t>(n));
}

// The start line and header lines of a buffer that begins a message.
std::string_view Headers(std::string_view bytes) {
  if (bytes.substr(0, 4) != "MSRP") return std::string_view();
  const size_t blank = bytes.find("\r\n\r\n");
  return blank == std::string_view::npos ? bytes : bytes.substr(0, blank + kCrLf.size());
}

}  // namespace

T_Qor_Status Qor_MsrpLogOpen(T_Qor_HString hPath, T_Qor_Bool bEmpty, T_Qor_MsrpLog** ppLog) {
  if (hPath == nullptr) return QOR_MSRP_FAIL(fnLog, e_Qor_Status_InvalidHandle);
  QOR_MSRP_TRY(CreateObject(ppLog, fnLog), fnLog);
  const T_Qor_UInt32 flags = e_Qor_FileOpen_Write | e_Qor_FileOpen_Create |
                             (bEmpty != 0 ? e_Qor_FileOpen_Truncate : e_Qor_FileOpen_Append);
  T_Qor_Status status = Qor_FileCreate(&(*ppLog)->hFile);
  if (Qor_IsSuccess(status)) status = Qor_FileOpen((*ppLog)->hFile, hPath, flags);
  if (Qor_IsFailure(status)) {
    Qor_MsrpLogClose(ppLog);
    return QOR_MSRP_FAIL(fnLog, status);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MsrpLogClose(T_Qor_MsrpLog** ppLog) {
  if (ppLog != nullptr && *ppLog != nullptr) Qor_FileDestroy(&(*ppLog)->hFile);
  return DestroyObject(ppLog, fnLog);
}

T_Qor_Status Qor_MsrpLogWrite(T_Qor_MsrpLog* pLog, T_Qor_Int32 iDirection, const void* pBytes,
                              T_Qor_UInt32 uiLength, T_Qor_Bool bEnd) {
  if (pLog == nullptr) return QOR_MSRP_FAIL(fnLog, e_Qor_Status_InvalidHandle);
  if (pBytes == nullptr) return QOR_MSRP_FAIL(fnLog, e_Qor_Status_NullPointer);
  if (iDirection < 0 || iDirection > e_Qor_MsrpLogDirection_FromApp) {
    return QOR_MSRP_FAIL(fnLog, e_Qor_Status_IllegalArgument);
  }
  std::string block;
  if (!pLog->headerWritten) block.append(kLabels[iDirection]).append(TimeOfDay());
  pLog->headerWritten = bEnd == 0;
  block.append(Headers(std::string_view(static_cast<const char*>(pBytes), uiLength)));
  QOR_MSRP_TRY(Qor_FileWrite(pLog->hFile, static_cast<T_Qor_UInt32>(block.size()), block.data()), fnLog);
  return Qor_FileFlush(pLog->hFile);
}
