// Error and trace reports: the one family of operations through which every
// core function writes its error record, its "CATCH" text and its numeric
// traces into the trace log. Without an open log nothing is written and the
// operations answer 11.
#ifndef QOR_TRACE_H
#define QOR_TRACE_H

#include "qor_types.h"

typedef struct T_Qor_HStringCell* T_Qor_HString;

// Module numbers: one per core component, carried by every record.
enum e_Qor_Module : T_Qor_UInt16 {
  e_Qor_Module_ByPosition = 0,  // "CATCH @ <file>" of position-reporting files
  e_Qor_Module_Print = 127,     // warnings and prints of no component
  e_Qor_Module_String = 128,    // string, duration, UTF-8, vector, event container
  e_Qor_Module_Log = 129,
  e_Qor_Module_Trace = 130,  // failures of the reporting operations themselves
  e_Qor_Module_LogSink = 131,
  e_Qor_Module_VoiceService = 132,
  e_Qor_Module_MsManager = 136,
  e_Qor_Module_MsSession = 137,
  e_Qor_Module_MsStateMachine = 138,
  e_Qor_Module_PrintComponents = 140,
  e_Qor_Module_SessionManager = 141,
  e_Qor_Module_SdpProvider = 142,
  e_Qor_Module_Configuration = 143,
  e_Qor_Module_EventManager = 144,
  e_Qor_Module_RegProvider = 145,
  e_Qor_Module_SipAdapter = 146,
  e_Qor_Module_Qos = 147,
  e_Qor_Module_RtpAdapter = 148,
  e_Qor_Module_ServiceManager = 149,
  e_Qor_Module_ServiceApi = 150,
  e_Qor_Module_AvmMedia = 151,
  e_Qor_Module_Msrp = 152,
  e_Qor_Module_Stun = 156,
  e_Qor_Module_TelNumber = 160,
  e_Qor_Module_Announcement = 162,
  e_Qor_Module_ContactProvider = 163,
  e_Qor_Module_Capabilities = 164,
  e_Qor_Module_LinkMonitor = 168,
  e_Qor_Module_Socket = 169,
  e_Qor_Module_Dns = 170,
  e_Qor_Module_Dhcp = 171,
  e_Qor_Module_Sim = 172,
  e_Qor_Module_Datetime = 173,
  e_Qor_Module_Deferred = 174,
  e_Qor_Module_File = 175,
  e_Qor_Module_Mutex = 176,
  e_Qor_Module_Semaphore = 177,
  e_Qor_Module_Thread = 178,
  e_Qor_Module_Timer = 179,
  e_Qor_Module_Memory = 180,
  e_Qor_Module_StringFormat = 181,
  e_Qor_Module_RawCopy = 182,
  e_Qor_Module_CodecEngine = 185,
  e_Qor_Module_CoreInvoke = 186,
  e_Qor_Module_RecordStorage = 188,
  e_Qor_Module_ConfigStore = 189,
  e_Qor_Module_Security = 190,
  e_Qor_Module_Xml = 191,
};

// Levels: 0 errors, 1 clean-up failures and important events, 2..5 detail,
// 6 function entry/exit and "CATCH".
enum e_Qor_TraceLevel : T_Qor_UInt8 {
  e_Qor_Level_Error = 0,
  e_Qor_Level_Cleanup = 1,
  e_Qor_Level_Info = 2,
  e_Qor_Level_Detail = 4,
  e_Qor_Level_Object = 5,
  e_Qor_Level_Entry = 6,
};

T_Qor_Status Qor_ErrorRecordWrite(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                  T_Qor_UInt16 function, T_Qor_Status status);
T_Qor_Status Qor_ErrorReport(T_Qor_UInt16 module, T_Qor_UInt16 line, T_Qor_UInt16 function,
                             T_Qor_Status status);
T_Qor_Status Qor_ErrorReportCleanup(T_Qor_UInt16 module, T_Qor_UInt16 line, T_Qor_UInt16 function,
                                    T_Qor_Status status);
T_Qor_Status Qor_TraceText(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                           T_Qor_UInt16 function, const char* text);
T_Qor_Status Qor_TraceFormatString(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                   T_Qor_UInt16 function, const char* format, T_Qor_HString text);
T_Qor_Status Qor_TraceMessage(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                              T_Qor_UInt16 function, T_Qor_UInt16 message);
T_Qor_Status Qor_TraceMessageValue(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                   T_Qor_UInt16 function, T_Qor_UInt16 message, T_Qor_Int32 value);
T_Qor_Status Qor_TraceMessage2Values(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                     T_Qor_UInt16 function, T_Qor_UInt16 message,
                                     T_Qor_Int32 value1, T_Qor_Int32 value2);
T_Qor_Status Qor_TraceMessage3Values(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                     T_Qor_UInt16 function, T_Qor_UInt16 message,
                                     T_Qor_Int32 value1, T_Qor_Int32 value2, T_Qor_Int32 value3);
T_Qor_Status Qor_TraceMessage4Values(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                     T_Qor_UInt16 function, T_Qor_UInt16 message,
                                     T_Qor_Int32 value1, T_Qor_Int32 value2, T_Qor_Int32 value3,
                                     T_Qor_Int32 value4);
T_Qor_Status Qor_TraceMessageAscii(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                   T_Qor_UInt16 function, T_Qor_UInt16 message, const char* text);
T_Qor_Status Qor_TraceMessage2Ascii(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                    T_Qor_UInt16 function, T_Qor_UInt16 message, const char* text1,
                                    const char* text2);
T_Qor_Status Qor_TraceMessageString(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                    T_Qor_UInt16 function, T_Qor_UInt16 message,
                                    T_Qor_HString text);
T_Qor_Status Qor_TraceMessage2Strings(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                      T_Qor_UInt16 function, T_Qor_UInt16 message,
                                      T_Qor_HString text1, T_Qor_HString text2);
T_Qor_Status Qor_TraceMessageValueAscii(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                        T_Qor_UInt16 function, T_Qor_UInt16 message,
                                        T_Qor_Int32 value, const char* text);
T_Qor_Status Qor_TraceMessage2ValuesAscii(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                          T_Qor_UInt16 function, T_Qor_UInt16 message,
                                          T_Qor_Int32 value1, T_Qor_Int32 value2, const char* text);
T_Qor_Status Qor_TraceMessageValue2Ascii(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                         T_Qor_UInt16 function, T_Qor_UInt16 message,
                                         T_Qor_Int32 value, const char* text1, const char* text2);
T_Qor_Status Qor_TraceMessageValueString(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                                         T_Qor_UInt16 function, T_Qor_UInt16 message,
                                         T_Qor_Int32 value, T_Qor_HString text);
T_Qor_Status Qor_TraceMessage2ValuesString(T_Qor_UInt8 level, T_Qor_UInt16 module,
                                           T_Qor_UInt16 line, T_Qor_UInt16 function,
                                           T_Qor_UInt16 message, T_Qor_Int32 value1,
                                           T_Qor_Int32 value2, T_Qor_HString text);
T_Qor_Status Qor_TraceDump(T_Qor_UInt8 level, T_Qor_UInt16 module, T_Qor_UInt16 line,
                           T_Qor_UInt16 function, T_Qor_UInt32 length, const void* bytes);

// The error-exit convention in one call: the error record, the "CATCH" text
// at level 6 under the same numbers, and the status handed back unchanged.
T_Qor_Status Qor_ReportFailure(T_Qor_UInt16 module, T_Qor_UInt16 line, T_Qor_UInt16 function,
                               T_Qor_Status status);
// The short form for checks that write only the "CATCH" text (a null handle).
T_Qor_Status Qor_ReportCatch(T_Qor_UInt16 module, T_Qor_UInt16 line, T_Qor_UInt16 function,
                             T_Qor_Status status);

// Copies at most capacity bytes of text to out with the values of
// credential headers (Authorization, Proxy-Authorization) replaced by "***";
// answers the bytes written. Every record and debug print passes through it.
size_t Qor_TraceRedactSecrets(const void* text, size_t length, char* out, size_t capacity);

#define QOR_FAIL(module, function, status) \
  Qor_ReportFailure((module), static_cast<T_Qor_UInt16>(__LINE__), (function), (status))
#define QOR_CATCH(module, function, status) \
  Qor_ReportCatch((module), static_cast<T_Qor_UInt16>(__LINE__), (function), (status))

#endif
