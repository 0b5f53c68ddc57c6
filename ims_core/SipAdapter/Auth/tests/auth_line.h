// A line's authentication context driven with kit messages: requests sent,
// challenges and 2xx responses received.
#ifndef AUTH_LINE_H
#define AUTH_LINE_H

#include <string>

#include "auth_test_support.h"
#include "qor_sip_auth.h"

// Plays both ends of one line's authentication: the constructor fills the settings, Create builds
// the context from them, and Send, Challenge and Ok pass parsed messages to the calls under test.
// Create has to come before the other three, which all work on the handle it fills. What a
// challenge leaves in the context decides what the next Send returns, so the order of calls in a
// test is part of what it checks.
constexpr char kHop[] = "127.0.0.1:5060";
constexpr char kUser[] = "alice@ostrel.test";
constexpr char kPassword[] = "s3cr3t-Pa55";

struct AuthLine {
  // Null until Create fills it. The destructor passes its address on even when Create was not
  // called or a test has already destroyed the context.
  T_Qor_SipAuthContext h = nullptr;
  T_Qor_SipAuthSettings settings{};
  // Set by each Send, so that a test can compare the uri item of the credentials with the URI
  // really requested.
  std::string lastUri;

  explicit AuthLine(T_Qor_UInt32 type = e_Qor_SipAuthType_Digest,
                    T_Qor_UInt32 initial = e_Qor_SipAuthInitial_None, bool registerClient = false,
                    const char* domain = "sip:ostrel.test") {
    settings.uiType = type;
    settings.bRegisterClient = registerClient ? 1 : 0;
    settings.pcUserName = kUser;
    settings.pucPassword = reinterpret_cast<const T_Qor_UInt8*>(kPassword);
    // The array counts its closing zero, 12 bytes for 11 characters; without the subtraction the
    // zero would be hashed as part of the password.
    settings.uiPasswordLength = sizeof kPassword - 1;
    settings.pcHomeDomain = domain;
    settings.uiInitialHeader = initial;
  }
  ~AuthLine() { Qor_SipAuthDestroyContext(&h); }
  // Kept out of the constructor because ASSERT_EQ returns from the function it stands in and so
  // needs one that returns void.
  void Create() { ASSERT_EQ(Qor_SipAuthCreateContext(&settings, &h), e_Qor_Status_Success); }

  static std::string Request(const std::string& method, const std::string& uri,
                             const std::string& body) {
    // Call-ID and CSeq number are the same as in Response, so that a response built there refers
    // to this request.
    return method + " " + uri + " SIP/2.0\r\n" +
           Crlf({"Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1",
                 "From: <sip:alice@ostrel.test>;tag=1", "To: <sip:bob@ostrel.test>",
                 "Call-ID: call-1@127.0.0.1", "Max-Forwards: 70"}) +
           "CSeq: 1 " + method + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  }

  // Sends one request; answers the value of its credentials header ("" when none).
  std::string Send(const std::string& method = "MESSAGE", const char* hop = kHop,
                   const std::string& body = "", T_Qor_Status expected = e_Qor_Status_Success) {
    lastUri = "sip:bob@ostrel.test;transport=udp";
    KitMessage request(Request(method, lastUri, body));
    EXPECT_TRUE(request.Ok());
    EXPECT_EQ(Qor_SipAuthAddCredentials(h, request.Get(), hop), expected);
    EXPECT_LE(request.Count("Authorization") + request.Count("Proxy-Authorization"), 1u);
    // At most one of the two headers is present, as just checked, so the order of the lookups does
    // not matter.
    const std::string value = request.Header("Authorization");
    return value.empty() ? request.Header("Proxy-Authorization") : value;
  }

  static std::string Response(int code, const std::string& extra, const std::string& body = "") {
    const char* reason = code == 401   ? "Unauthorized"
                         : code == 407 ? "Proxy Authentication Required"
                                       : "OK";
    return "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n" +
           Crlf({"Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1",
                 "From: <sip:alice@ostrel.test>;tag=1", "To: <sip:bob@ostrel.test>;tag=2",
                 "Call-ID: call-1@127.0.0.1", "CSeq: 1 MESSAGE"}) +
           extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // A 401 carries WWW-Authenticate, a 407 Proxy-Authenticate, with this value.
  T_Qor_Status Challenge(int code, const std::string& value, const char* hop = kHop,
                         const std::string& more = "") {
    const char* name = code == 407 ? "Proxy-Authenticate: " : "WWW-Authenticate: ";
    // An empty value leaves out the whole challenge header, not just its text, which gives a 401
    // or 407 without a challenge.
    KitMessage response(Response(code, value.empty() ? more : name + value + "\r\n" + more));
    EXPECT_TRUE(response.Ok());
    return Qor_SipAuthHandleChallenge(h, response.Get(), hop);
  }

  T_Qor_Status Ok(const std::string& authInfo, const std::string& body = "") {
    // With no authInfo this is a bare 200, which tests use to end a run of challenges.
    KitMessage response(
        Response(200, authInfo.empty() ? "" : "Authentication-Info: " + authInfo + "\r\n", body));
    EXPECT_TRUE(response.Ok());
    return Qor_SipAuthCheckAuthenticationInfo(h, response.Get());
  }
};

#endif
