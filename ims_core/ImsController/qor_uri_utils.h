// URI utilities: the line's addressing settings while it is online, a
// phone-number check and the extraction of the user part of a SIP or tel
// URI. Failures report by source position.
#ifndef QOR_URI_UTILS_H
#define QOR_URI_UTILS_H

#include "qor_types.h"

constexpr T_Qor_UInt32 kQorUriTextSize = 64;       // domain and phone-context buffers
constexpr T_Qor_UInt32 kQorUriUserPartSize = 256;  // user-part and display-name buffers

struct T_Qor_UriUtilsData {
  char m_sOperatorDotCom[kQorUriTextSize];
  char m_sPhoneContextValue[kQorUriTextSize];
  T_Qor_UInt32 domainLength;
  T_Qor_Bool domainKnown;
  T_Qor_Bool internationalIdentity;  // the identity's user part begins with '+'
  T_Qor_Int32 sipUriMode;            // 0 YES, 1 NO, 2 NONE
};

T_Qor_Status Qor_UriUtilsInit();                              // 10 at once when set up
T_Qor_Status Qor_UriUtilsDestroy();                           // always 10
const T_Qor_UriUtilsData* Qor_UriUtilsGetData();              // null when not set up
T_Qor_Status Qor_UriUtilsSetIdentity(const char* pIdentity);  // 12 before init
// 10 when the first length characters are a number ('+' allowed first), else 8.
T_Qor_Status Qor_UriIsPhoneNumber(T_Qor_UInt32 length, const char* pText, T_Qor_Bool* pbPlus);
// Display name (buffer may be null) and user part, each at most 255 bytes
// and a zero; 22 for a malformed text, 12 for a bracket form without ':'.
T_Qor_Status Qor_UriGetUserPart(const char* pUri, char* pDisplayName, char* pUserPart);

#endif
