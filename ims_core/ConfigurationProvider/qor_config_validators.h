// Private to the configuration component: the validators of the value kinds
// with rule data (enumerations and number ranges), instantiated per rule by
// the parameter table, and the text syntax checks behind the URI kinds.
#ifndef QOR_CONFIG_VALIDATORS_H
#define QOR_CONFIG_VALIDATORS_H

#include <string_view>

#include "qor_configuration.h"

namespace qor_config {

// Trace and error records of this component carry this module number.
constexpr T_Qor_UInt16 kModule = e_Qor_Module_Configuration;
// Function numbers of the validators' error records.
enum : T_Qor_UInt16 {
  // Shared by all enumeration validators, because they meet in ValidateEnumList; the record alone
  // does not tell which list refused the value.
  fnValidateEnum = 170,
  // Shared by all number ranges in the same way, through ValidateNumberRange.
  fnValidateNumber = 171,
  fnValidateText = 172,
  fnValidateUri = 173,
  fnValidateHttpUrl = 174,
  fnValidateStunServer = 175,
  fnValidateProxy = 176,
  fnValidateService = 177,
  fnValidateGroupUri = 178,
  fnValidateParam = 180,
  fnControlWordRead = 181,
  fnControlWordWrite = 182,
};
// Refused traces msgNoMatch for a word outside its list, and CheckService traces
// msgServiceUnclosed when the final ";" is absent.
enum : T_Qor_UInt16 { msgNoMatch = 0, msgRefusedValue = 1, msgServiceUnclosed = 17 };

// Allowed texts of the enumerations, each closed by a null entry.
inline constexpr const char* kEnumYesNo[] = {"YES", "NO", nullptr};
// Here "NONE" is an ordinary word that stays in the value, unlike in the STUN validator, which
// empties it.
inline constexpr const char* kEnumYesNoNone[] = {"YES", "NO", "NONE", nullptr};
// Digits in these lists are matched as text and not as numbers, so "01" does not match "1".
inline constexpr const char* kEnumZeroOne[] = {"0", "1", nullptr};
inline constexpr const char* kEnumZeroToTwo[] = {"0", "1", "2", nullptr};
inline constexpr const char* kEnumZeroToThree[] = {"0", "1", "2", "3", nullptr};
inline constexpr const char* kEnumZeroToSeven[] = {"0", "1", "2", "3", "4", "5", "6", "7", nullptr};
// "10" is one entry of two characters; entries are compared whole, so it is not confused with "1"
// or "0".
inline constexpr const char* kEnumZeroToTen[] = {"0", "1", "2", "3", "4",  "5",
                                                 "6", "7", "8", "9", "10", nullptr};
inline constexpr const char* kEnumQos[] = {"INTERACTIVE", "STREAMING", nullptr};
// Entries are written in upper case because an accepted value is raised to upper case, not
// replaced by the entry. An entry in lower case would still match, but the stored value would
// differ from it.
inline constexpr const char* kEnumAutoLogin[] = {"NEVER", "ALWAYS", "CONFIRM", "HOME-NETWORK",
                                                 nullptr};
// The underscore in "IMS_AKA" counts: only letter case is ignored, so "IMS-AKA" is refused.
inline constexpr const char* kEnumAuthenticationType[] = {"NONE",  "DIGEST",  "SAG2", "SAG3",
                                                          "EARLY", "IMS_AKA", nullptr};
inline constexpr const char* kEnumMessagingMode[] = {"SESSION", "PMM", nullptr};
inline constexpr const char* kEnumEncryption[] = {"DES-EDE3-CBC", "AES-CBC", nullptr};
inline constexpr const char* kEnumIntegrity[] = {"HMAC-MD5-96", "HMAC-SHA-1-96", nullptr};
inline constexpr const char* kEnumDuplex[] = {"FULL",      "HALF", "RECEIVE-ONLY",
                                              "SEND-ONLY", "NONE", nullptr};
inline constexpr const char* kEnumMobility[] = {"FIXED", "MOBILE", "NONE", nullptr};
inline constexpr const char* kEnumEvents[] = {"PRESENCE", "MESSAGE-SUMMARY", "REFER",      "WINFO",
                                              "REG",      "CONFERENCE",      "UA-PROFILE", "NONE",
                                              nullptr};
// Single steps and not a range: "15" lies between two entries and is still refused.
inline constexpr const char* kEnumPriority[] = {"10", "20", "30", "40", "NONE", nullptr};
inline constexpr const char* kEnumMethods[] = {"REGISTER", "INVITE",  "CANCEL",  "BYE",
                                               "ACK",      "OPTIONS", "MESSAGE", "SUBSCRIBE",
                                               "REFER",    "NOTIFY",  "NONE",    nullptr};
inline constexpr const char* kEnumActor[] = {"PRINCIPAL",   "ATTENDANT", "MSG-TAKER",
                                             "INFORMATION", "NONE",      nullptr};
inline constexpr const char* kEnumClass[] = {"BUSINESS", "PERSONAL", "NONE", nullptr};
inline constexpr const char* kEnumExtensions[] = {"PATH",    "EVENTLIST", "TIMER", "100REL",
                                                  "PRECOND", "NONE",      nullptr};
inline constexpr const char* kEnumSchemes[] = {"SIP", "SIPS", "TEL", "NONE", nullptr};
inline constexpr const char* kEnumDeviceType[] = {"MOBILE", "TARGET", nullptr};
inline constexpr const char* kEnumIpCan[] = {"WLAN", "CELLULAR", nullptr};
inline constexpr const char* kEnumAuthHeader[] = {"NONE", "SHORT", "LONG", nullptr};
// As with the priorities, only these exact texts pass, so "45" or "360" is refused.
inline constexpr const char* kEnumRotation[] = {"0", "90", "180", "270", nullptr};
inline constexpr const char* kEnumVideoResolution[] = {"SQCIF", "QCIF", "QVGA",
                                                       "CIF",   "VGA",  nullptr};
// CheckProxy matches the text before ";" with this list and then tests for "DYNAMIC" by its own
// literal. Renaming that entry here alone would make the mode require a host.
inline constexpr const char* kProxyModes[] = {"STATIC", "DYNAMIC", "ORDERED", nullptr};

// The workers behind the per-rule validators.
T_Qor_Status ValidateEnumList(const char* const* ppAllowed, T_Qor_HString hValue,
                              T_Qor_HString hRights, T_Qor_Int32* piRightsFound,
                              T_Qor_UInt32 uiLength);
// Both bounds belong to the range. They are not checked against each other, so a minimum above the
// maximum would refuse every number.
T_Qor_Status ValidateNumberRange(T_Qor_UInt32 uiMin, T_Qor_UInt32 uiMax, T_Qor_HString hValue,
                                 T_Qor_HString hRights, T_Qor_Int32* piRightsFound,
                                 T_Qor_UInt32 uiLength);

// One validator per enumeration, with the form of T_Qor_ConfigurationValidator.
template <const char* const* Allowed>
T_Qor_Status ValidateEnum(T_Qor_HString hValue, T_Qor_HString hRights, T_Qor_Int32* piRightsFound,
                          T_Qor_UInt32 uiLength) {
  // The list is a template argument, which leaves a plain function without an extra parameter for
  // the rule. This needs an array with static storage, and as the lists are inline, each has one
  // address throughout the program.
  return ValidateEnumList(Allowed, hValue, hRights, piRightsFound, uiLength);
}

// One validator per inclusive range of unsigned 32-bit numbers.
template <T_Qor_UInt32 Min, T_Qor_UInt32 Max>
T_Qor_Status ValidateNumber(T_Qor_HString hValue, T_Qor_HString hRights, T_Qor_Int32* piRightsFound,
                            T_Qor_UInt32 uiLength) {
  // As an example, ValidateNumber<1, 65535> accepts "1" and "65535" and refuses "0" and "65536".
  return ValidateNumberRange(Min, Max, hValue, hRights, piRightsFound, uiLength);
}

// ---- Text syntax (qor_config_syntax.cpp); 8-bit units, true when accepted ----
using Units = std::u16string_view;
// The scheme must be in lower case. Text after "tel:" is not examined, while a "sip:" URI has its
// user part, host and parameters checked.
bool IsSipOrTelUri(Units text);
bool IsHttpUrl(Units text);
// The whole text must be a host with an optional port, as in "server:3478". The word "NONE" gets
// no special treatment here; the validator deals with it first.
bool IsStunServer(Units text);
// A SIP address whose parameters, if a ";" follows the host, are exactly "group=ad-hoc"; without
// the ";" it passes too.
bool IsAdhocGroupUri(Units text);
// Either form is enough: "fe80::1" passes as IPv6 and "proxy.net1" as a host name, whose last
// label starts with a letter.
bool IsIpv6OrHost(Units text);

}  // namespace qor_config

#endif
