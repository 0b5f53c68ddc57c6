// Private to the multimedia-session manager: the readers of what peers send
// about transfers and busy callees. Each takes bytes and a length, reads
// nothing outside them, and answers 29 for input it refuses, leaving its
// output as it was.
#ifndef QOR_MS_READERS_PRIVATE_H
#define QOR_MS_READERS_PRIVATE_H

#include <string>
#include <string_view>
#include <vector>

#include "qor_string.h"
#include "qor_types.h"

// ASCII letters compared without regard to case, as SIP names and tokens are.
bool Qor_MSEqualsNoCase(std::string_view text, std::string_view other);
// Blanks and tabs off both ends (SIP's linear white space on one line).
std::string_view Qor_MSTrimBlanks(std::string_view text);
// Whether a character is a control character (below 0x20, or DEL).
bool Qor_MSIsControl(char c);
// A core string the holder destroys when it goes.
struct Qor_MSOwnedText {
  T_Qor_HString h = nullptr;
  Qor_MSOwnedText() = default;
  Qor_MSOwnedText(const Qor_MSOwnedText&) = delete;
  Qor_MSOwnedText& operator=(const Qor_MSOwnedText&) = delete;
  ~Qor_MSOwnedText() { Qor_StringDestroy(&h); }
};
// A core string's UTF-8 text; empty for a null string.
std::string Qor_MSUtf8Of(T_Qor_HString hText);

// ---- "message/sipfrag" progress of a REFER (RFC 3420, RFC 3515 §2.4.5) ----
// The status line that opens the body: "SIP/2.0 " three digits 100 to 699,
// a blank and a reason phrase, up to CRLF or the body's end. *pusCode gets
// the code, *pText "code reason" (the code, a blank, the reason phrase).
T_Qor_Status Qor_MSSipfragReadStatus(const char* pBody, T_Qor_UInt32 length, T_Qor_UInt16* pusCode,
                                     std::string* pText);

// The status line a transfer session reports to its referrer: the code and
// the reason phrase, or the standard phrase of 100, 200, 487 and 603 when
// none is given. A code outside 100 to 699, or a reason with a control
// character, is refused (29): the referrer reads it as an RFC 3420 line.
T_Qor_Status Qor_MSSipfragWriteStatus(T_Qor_UInt16 usCode, const char* pReason, std::string* pBody);

// ---- Refer-To of a received REFER (RFC 3515 §2.1, RFC 3891 §5) ----
struct T_Qor_MSReferTarget {
  std::string displayName;  // unquoted; empty when none
  std::string uri;          // sip, sips or tel, without its header part
  std::string replaces;     // the Replaces header of the URI, decoded; empty when none
  std::string require;      // its Require header, decoded; empty when none
};
// Reads a name-addr or addr-spec. The URI's headers are decoded once; only
// Replaces and Require are kept, each at most once; a decoded value with a
// control character is refused, so nothing the referrer escapes can start
// a header of its own in the request we send.
T_Qor_Status Qor_MSReferToRead(const char* pValue, T_Qor_UInt32 length,
                               T_Qor_MSReferTarget* pTarget);

// ---- The callee's dialogs from "application/dialog-info+xml" (RFC 4235) ----
enum e_Qor_DialogInfoState : T_Qor_UInt8 {
  e_Qor_DialogInfoState_None = 0,
  e_Qor_DialogInfoState_Trying = 0x11,
  e_Qor_DialogInfoState_Proceeding = 0x22,
  e_Qor_DialogInfoState_Early = 0x33,
  e_Qor_DialogInfoState_Confirmed = 0x44,
  e_Qor_DialogInfoState_Terminated = 0x55,
};

struct T_Qor_MSDialogInfo {
  std::string id;  // the key of the list
  std::string callId;
  std::string localTag;
  std::string remoteTag;
  std::string direction;
  T_Qor_UInt8 state = e_Qor_DialogInfoState_None;
  std::string event;  // of the state element
  std::string code;
};

struct T_Qor_MSDialogList {
  bool exists = false;  // made by the first full document
  std::vector<T_Qor_MSDialogInfo> dialogs;
};

// Reads one document into the list. A full document replaces the list by the
// dialogs it names that are not terminated; a partial one merges its dialogs
// (terminated ones leave). A partial document before any full one is 14, a
// malformed one 29 (or the reader's status); on failure the list is as before.
T_Qor_Status Qor_MSDialogInfoRead(T_Qor_MSDialogList* pList, const char* pBody,
                                  T_Qor_UInt32 length);

#endif
