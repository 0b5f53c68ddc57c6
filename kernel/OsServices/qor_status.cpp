// Status texts: the one table that gives each status code its text, and the
// warning reporter of the files that report by source position.
#include "qor_status.h"

#include "qor_print.h"
#include "qor_trace.h"

namespace {

// Pairs a bare code with a literal. Qor_StatusGetText hands out the literal itself, so callers
// must neither free nor change it.
struct StatusText {
  T_Qor_UInt16 code;
  const char* text;
};

// Searched from the first row; 13 and 33 share a text, 19 stands late and
// 63 has no row.
constexpr StatusText kStatusTexts[] = {
    {4, "Already at maximum value"},
    {5, "Already at minimum value"},
    {6, "DN Not Changed"},
    {7, "Non Ascii character"},
    {8, "Not a number"},
    {9, "Value is already set"},
    {10, "Success"},
    {11, "Unknown failure"},
    {12, "Invalid handle"},
    {13, "Timeout"},
    {14, "Illegal state"},
    {15, "Insufficient Memory"},
    {16, "Network Error"},
    {17, "Assert Error"},
    {18, "Null Pointer"},
    {20, "Outof Bounds"},
    {21, "Unspecified mathematics error"},
    {22, "Illegal argument"},
    {23, "Object has not been initialized"},
    {24, "Object has ended its lifetime"},
    {25, "Not yet implemented"},
    {26, "Not subscribed"},
    {27, "Insufficient buffer size"},
    {28, "AccessRightViolation"},
    {29, "Invalid parameter value"},
    {30, "Not found"},
    {31, "Invalid XML content"},
    {32, "Not Supported"},
    {33, "Timeout"},
    {34, "Deployment Error"},
    {35, "Network initiated deregistration"},
    {36, "GPRS failure"},
    {37, "Duplicated Entry"},
    {38, "Stack overflow"},
    {39, "Stack underflow"},
    {40, "Bad session type"},
    {41, "I/O error"},
    {42, "Unknown length"},
    {43, "Zero Content length"},
    {44, "Unknown content type"},
    {45, "Size limitation"},
    {46, "Invalid media type"},
    {47, "Barred PuID"},
    {48, "Unknown authentication mechanism"},
    {49, "Registration failure"},
    {50, "Unknown SIM/UICC type"},
    {51, "PuID Implicitly registered"},
    {52, "Service Disabled"},
    {53, "ReSubscribe in progress"},
    {54, "Event package terminated"},
    {55, "Invalid NOTIFY message body"},
    {56, "Initial PUID deregistration failure"},
    {57, "IPCAN failure"},
    {58, "TCP Connect failed"},
    {59, "TCP Connection closed"},
    {60, "MSRP Header Parser failed"},
    {61, "Invalide MSRP Session Direction"},
    {62, "File transfer failed"},
    {64, "Requested Services Not Disabled"},
    {65, " Requested Services Not Enabled"},
    {66, "CSI Service not enabled"},
    {67, "CSI Service failure: No Registered Tel URI"},
    {68, "CSI Service failure:CLIR/COLR enabled"},
    {69, "CSI Service failure:Privacy enabled"},
    {70, "CSI Service failure: non CSI service"},
    {71, "Invalid session"},
    {72, "Invalide URI"},
    {73, "Max Number of POC particiapnts exceeded"},
    {74, "Operation is not allowed on the line"},
    {75, "Already exists"},
    {76, "Transport failure: check address/port"},
    {77, "Coverage not available"},
    {78, "Address type not available"},
    {79, "DNS Failure"},
    {80, "Registration Failure: User Forbidden"},
    {81, "Configuration File not found"},
    {82, "Network Resources not available"},
    {19, "Configuration error"},
    {83, "Disk Space not available"},
    {84, "Incorrect DMR (Ims_Config.txt) Version"},
    {86, "Setting missing: AutoLoginPuidList"},
    {87, "Setting missing: HomeDomainName"},
    {88, "Setting missing: OutboundProxyName"},
    {89, "Setting missing: PrivateId"},
    {90, "Setting missing: SipUserPassword"},
    {91, "Transport failure: SIP port in use"},
    {92, "Transport failure: local address refused"},
};

// Answered for codes without a row, such as 63, 85 or anything above 92.
constexpr char kUnknownError[] = "Unknown Error";
constexpr T_Qor_UInt16 kNoFunction = 0;

}  // namespace

const char* Qor_StatusGetText(T_Qor_Status status) {
  // Only the code takes part in the search, so bits above it do not matter: the word 0x0003001E
  // has the code 0x1E, which is 30, and answers "Not found".
  T_Qor_UInt16 code = Qor_StatusCode(status);
  // The first matching row wins, and the search does not rely on ascending codes, which row 19
  // breaks.
  for (const StatusText& row : kStatusTexts) {
    if (row.code == code) return row.text;
  }
  return kUnknownError;
}

T_Qor_Status Qor_ReportWarning(const char* file, T_Qor_Int32 line, const char* word,
                               T_Qor_Status status, const char* expression) {
  T_Qor_UInt16 shortLine = static_cast<T_Qor_UInt16>(line);
  // Null texts are replaced by empty ones, since a null argument for %s is undefined.
  // Qor_DebugPrint keeps 254 characters; the expression stands last and is therefore the first
  // part lost when the file path is long.
  return Qor_DebugPrint(e_Qor_Level_Error, e_Qor_Module_Print, shortLine, kNoFunction,
                        "Error.%s[%s] @ %s(%d):%s", word != nullptr ? word : "",
                        Qor_StatusGetText(status), file != nullptr ? file : "", shortLine,
                        expression != nullptr ? expression : "");
}
