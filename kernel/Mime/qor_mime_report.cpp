/*
 * Writes a failure's source position to the trace and hands the status back unchanged, so a caller
 * can report and return in one statement; the warning variant reports the failing expression
 * before the CATCH text.
 */
#include "qor_mime_report.h"

#include "qor_memory.h"
#include "qor_status.h"
#include "qor_trace.h"

T_Qor_Status Qor_MimeReportCatch(const char* pSourcePath, T_Qor_Int32 line, T_Qor_Status status) {
  char text[256];
  if (Qor_Sprintf(text, sizeof(text), "CATCH @ %s", pSourcePath) < 0) text[0] = '\0';
  Qor_TraceText(e_Qor_Level_Entry, e_Qor_Module_ByPosition, static_cast<T_Qor_UInt16>(line), 0,
                text);
  return status;
}

T_Qor_Status Qor_MimeReportWarning(const char* pSourcePath, T_Qor_Int32 line, T_Qor_Status status,
                                   const char* pExpression) {
  Qor_ReportWarning(pSourcePath, line, "Warning", status, pExpression);
  return Qor_MimeReportCatch(pSourcePath, line, status);
}
