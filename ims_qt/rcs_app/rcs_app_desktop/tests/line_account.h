// The line the acceptance tests sign in with: alice's account at a
// kamailio the test starts on the line's link, and that kamailio's route.
#ifndef OSTREL_LINE_ACCOUNT_H
#define OSTREL_LINE_ACCOUNT_H

#include <string>

#include "kamailio_reginfo.h"

constexpr const char* kLineAddress = "10.7.0.1";
constexpr const char* kRegistrarAddress = "10.7.0.2";
constexpr const char* kPassword = "pw-Kx7q";

// What kamailio does with requests other than REGISTER by default.
constexpr const char* kRefuseOthers = "  sl_send_reply(\"404\", \"Not here\"); exit;\n";

// kamailio as the registrar, Digest with kPassword for alice (the line),
// on UDP and TCP (a request over the UDP size goes over TCP); otherRequests
// is the route of everything else.
inline std::string RegistrarRoute(const std::string& dir,
                                  const std::string& otherRequests = kRefuseOthers) {
  return KamailioRegistrarRoute(dir, kRegistrarAddress, kPassword, otherRequests, true);
}

inline std::string Entry(const std::string& key, const std::string& value) {
  return "R|1|e_Qor_Configuration_" + key + "|W|" + value + "|\n";
}

// The line as the factory configuration leaves it, with no account.
inline std::string LineConfiguration() {
  return Entry("AuthenticationType", "DIGEST") +
         "R|1|e_Qor_ConfigurationPreferredIPCAN|W|CELLULAR|\n" + Entry("SipPort", "5070") +
         Entry("RegEventEnabled", "NO") + Entry("ServerRel5Compliant", "YES") +
         Entry("TimeoutScale", "50");
}

// An account set up before, with the way to the registrar: what the
// settings leave in the configuration. alice's unless another user is named.
inline std::string AccountConfiguration(const std::string& password,
                                        const std::string& user = "alice") {
  return LineConfiguration() + "R|1|e_Qor_Configuration_AutoLoginPuidList|R|D|sip:" + user +
         "@ostrel.test|\n" + Entry("AutoLogin", "ALWAYS") +
         Entry("HomeDomainName", "sip:ostrel.test") + Entry("PrivateId", user + "@ostrel.test") +
         Entry("SipUserPassword", password) +
         Entry("OutboundProxyName", std::string("STATIC;") + kRegistrarAddress) +
         Entry("OutboundProxyPort", "5060");
}

#endif
