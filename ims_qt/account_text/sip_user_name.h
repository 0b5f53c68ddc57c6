// The user name the account wizard puts into "sip:%1@domain": trimmed,
// checked and escaped as the user part of a SIP URI (RFC 3261 section 25.1),
// so that no typed character can end the user part or add a parameter.
#ifndef OSTREL_SIP_USER_NAME_H
#define OSTREL_SIP_USER_NAME_H

#include <string>
#include <string_view>

enum class SipUserNameCheck { Ok, Empty, ControlCharacter, TooLong };

// Longest user name accepted, in bytes of its UTF-8 form before escaping.
constexpr size_t kSipUserNameMaxBytes = 128;

// Trims blanks and tabs around utf8, checks what is left and writes its
// escaped form to *pEscaped (only on Ok).
SipUserNameCheck SipUserNameEscape(std::string_view utf8, std::string* pEscaped);
// Reverses the escaping (%XX to the byte); false for a broken escape.
bool SipUserNameUnescape(std::string_view escaped, std::string* pUtf8);

#endif
