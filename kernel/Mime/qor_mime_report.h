// The generator and the parser report by source position: a warning naming
// the failing call, and the text record "CATCH @ " with the source path.
#ifndef QOR_MIME_REPORT_H
#define QOR_MIME_REPORT_H

#include "qor_types.h"

// The warning and the "CATCH" text; answers the status.
T_Qor_Status Qor_MimeReportWarning(const char* pSourcePath, T_Qor_Int32 line, T_Qor_Status status,
                                   const char* pExpression);
// The "CATCH" text alone; answers the status.
T_Qor_Status Qor_MimeReportCatch(const char* pSourcePath, T_Qor_Int32 line, T_Qor_Status status);

// Runs a call; on failure reports it by the caller's source position and returns its status.
#define QOR_MIME_TRY(source, call)                                        \
  do {                                                                    \
    const T_Qor_Status tryStatus = (call);                                \
    if (Qor_IsFailure(tryStatus)) {                                       \
      return Qor_MimeReportWarning((source), __LINE__, tryStatus, #call); \
    }                                                                     \
  } while (0)
#define QOR_MIME_CATCH(source, status) Qor_MimeReportCatch((source), __LINE__, (status))

#endif
