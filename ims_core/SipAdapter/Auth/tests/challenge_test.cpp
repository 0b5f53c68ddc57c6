// Challenges, the credentials that answer them and Authentication-Info, on
// a plain Digest line; every response digest is checked with hashlib.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "auth_line.h"

namespace {

// Plays a server against one client context and checks both the status of each call and the
// credentials it puts into the next request. Most tests start from DigestLine, feed a challenge,
// send a request, split its header with Items and have the digest recomputed from the items found
// there. The context remembers nonce, count, client nonce and the number of challenges in a row,
// so the steps inside a test build on each other and cannot be reordered freely.
const char kChallenge[] =
    "Digest realm=\"ostrel.test\", nonce=\"n-1\", qop=\"auth\", opaque=\"op\", algorithm=MD5";

// The oracle receives its inputs as program arguments, so the password and bodies with line ends
// travel as hexadecimal digits.
std::string Hex(const std::string& s) {
  return Oracle_ToHex(std::vector<uint8_t>(s.begin(), s.end()));
}

// The response item of credentials as hashlib computes it for the request sent.
void ExpectValid(const AuthLine& line, const std::string& credentials, const std::string& method,
                 const std::string& body = "") {
  // Realm, nonce, nc, cnonce and qop are taken from the credentials themselves, as a server would
  // do; user, password, method and body come from the test. An absent item reads as an empty
  // string, and with an empty qop the oracle uses the short form without nc and cnonce.
  auto items = Items(credentials);
  EXPECT_EQ(items["username"], kUser);
  EXPECT_EQ(items["uri"], line.lastUri);
  EXPECT_EQ(items["response"],
            HashlibResponse(kUser, items["realm"], Hex(kPassword), items["nonce"], items["nc"],
                            items["cnonce"], items["qop"], method, items["uri"], Hex(body)));
}

TEST(InitialAuthorization, TheFirstRequestCarriesTheConfiguredForm) {
  // The realm is the home domain without its scheme, while the uri keeps the domain as configured:
  // "sip:ostrel.test" gives realm "ostrel.test" and uri "sip:ostrel.test".
  const std::string longForm =
      "Digest username=\"alice@ostrel.test\", realm=\"ostrel.test\", nonce=\"\", "
      "uri=\"sip:ostrel.test\", "
      "response=\"\"";
  // The type can override the configured form: IMS AKA sends the long one although none is set,
  // while early IMS and a register client send nothing although the long one is set.
  const struct {
    const char* name;
    T_Qor_UInt32 type, initial;
    bool registerClient;
    const char* domain;
    std::string expected;
  } cases[] = {
      {"none", e_Qor_SipAuthType_Digest, e_Qor_SipAuthInitial_None, false, "sip:ostrel.test", ""},
      {"short", e_Qor_SipAuthType_Digest, e_Qor_SipAuthInitial_Short, false, "sip:ostrel.test",
       "Digest username=\"alice@ostrel.test\""},
      {"long", e_Qor_SipAuthType_Digest, e_Qor_SipAuthInitial_Long, false, "sip:ostrel.test",
       longForm},
      {"long, domain without scheme", e_Qor_SipAuthType_Digest, e_Qor_SipAuthInitial_Long, false,
       "ostrel.test",
       "Digest username=\"alice@ostrel.test\", realm=\"ostrel.test\", nonce=\"\", "
       "uri=\"ostrel.test\", "
       "response=\"\""},
      {"IMS AKA is always long", e_Qor_SipAuthType_ImsAka, e_Qor_SipAuthInitial_None, false,
       "sip:ostrel.test", longForm},
      {"register client: never", e_Qor_SipAuthType_ImsAka, e_Qor_SipAuthInitial_Long, true,
       "sip:ostrel.test", ""},
      {"early IMS: never", e_Qor_SipAuthType_EarlyIms, e_Qor_SipAuthInitial_Long, false,
       "sip:ostrel.test", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own context, because having sent the initial header is remembered there.
    AuthLine line(c.type, c.initial, c.registerClient, c.domain);
    line.Create();
    EXPECT_EQ(line.Send("REGISTER"), c.expected);
    EXPECT_EQ(line.Send("REGISTER"), "") << "the initial header goes once; no challenge is known";
    // A REGISTER after a 423 starts over: the initial header goes again.
    ASSERT_EQ(Qor_SipAuthClearInitialSent(line.h), e_Qor_Status_Success);
    EXPECT_EQ(line.Send("REGISTER"), c.expected);
  }
}

// A line with the default settings, plain Digest with no initial header, whose first request is
// already behind it. The fixture is built anew for each test, so counts and challenge runs do not
// carry over from one test to the next.
struct DigestLine : ::testing::Test {
  AuthLine line;
  void SetUp() override {
    line.Create();
    line.Send();  // the initial request
  }
};

TEST_F(DigestLine, CredentialsAnswerTheChallengeAndCountTheNonce) {
  ASSERT_EQ(line.Challenge(407, kChallenge), e_Qor_Status_Success);
  const std::string first = line.Send();
  // The two blanks after the scheme, and the one after "uri=" below, are part of the expected
  // text. They are checked on the raw header because Items trims blanks before names and values.
  ASSERT_EQ(first.rfind("Digest  username=", 0), 0u) << first;
  EXPECT_NE(first.find(", uri= \"sip:bob@ostrel.test;transport=udp\""), std::string::npos);
  ExpectValid(line, first, "MESSAGE");
  auto items = Items(first);
  EXPECT_EQ(items["nc"], "00000001");
  EXPECT_EQ(items["opaque"], "op");
  EXPECT_EQ(items["algorithm"], "MD5");
  EXPECT_TRUE(std::regex_match(items["cnonce"], std::regex("[0-9a-f]{32}"))) << items["cnonce"];

  // The method goes into the digest, so another method under the same nonce needs a new response
  // as well as the next count.
  const std::string second = line.Send("OPTIONS");
  ExpectValid(line, second, "OPTIONS");
  EXPECT_EQ(Items(second)["nc"], "00000002");
  EXPECT_EQ(Items(second)["cnonce"], items["cnonce"]) << "same nonce, same client nonce";

  // This challenge changes the nonce and names neither opaque nor algorithm, which shows what is
  // renewed and what is kept.
  ASSERT_EQ(line.Challenge(407, "Digest realm=\"ostrel.test\", nonce=\"n-2\", qop=\"auth\""),
            e_Qor_Status_Success);
  auto third = Items(line.Send());
  EXPECT_EQ(third["nc"], "00000001");
  EXPECT_NE(third["cnonce"], items["cnonce"]) << "a new nonce gets a new client nonce";
  EXPECT_EQ(third["opaque"], "op") << "a challenge without opaque keeps the earlier one";
}

TEST_F(DigestLine, TheRegistrationSideReadsWhatTheChallengeSaid) {
  ASSERT_EQ(line.Challenge(401,
                           "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\", "
                           "domain=\"sip:a.test  sip:b.test\""),
            e_Qor_Status_Success);
  char text[64];
  T_Qor_UInt32 cseq = 0;
  // Starts at a value that differs from the expected 1, so a getter that wrote nothing would be
  // noticed.
  T_Qor_Int32 qop = -1;
  // The challenge separates the two URIs with two blanks; the getter gives them back with one.
  ASSERT_EQ(Qor_SipAuthGetDomain(line.h, text, sizeof text), e_Qor_Status_Success);
  EXPECT_STREQ(text, "sip:a.test sip:b.test");
  ASSERT_EQ(Qor_SipAuthGetQop(line.h, &qop), e_Qor_Status_Success);
  EXPECT_EQ(qop, 1);
  // Both values come from the Call-ID and CSeq headers of the 401 itself, as Response writes them.
  ASSERT_EQ(Qor_SipAuthGetChallengedRequest(line.h, text, sizeof text, &cseq),
            e_Qor_Status_Success);
  EXPECT_STREQ(text, "call-1@127.0.0.1");
  EXPECT_EQ(cseq, 1u);
  // One byte has room for the closing zero only, while the nonce "n" needs two.
  EXPECT_EQ(Qor_SipAuthGetNonce(line.h, text, 1), e_Qor_Status_IllegalArgument)
      << "a short buffer is refused";
  // A reset forgets the challenged request and the domain, and the getters then report NotFound
  // instead of old values.
  ASSERT_EQ(Qor_SipAuthResetChallenge(line.h), e_Qor_Status_Success);
  EXPECT_EQ(Qor_SipAuthGetChallengedRequest(line.h, text, sizeof text, &cseq),
            e_Qor_Status_NotFound);
  EXPECT_EQ(Qor_SipAuthGetDomain(line.h, text, sizeof text), e_Qor_Status_NotFound);
}

TEST_F(DigestLine, AuthIntHashesTheBodyAndNoQopLeavesOutCountAndClientNonce) {
  // The line end belongs to the body, so the digest must cover all seven bytes.
  const std::string body = "hello\r\n";
  ASSERT_EQ(line.Challenge(401, "Digest realm=\"ostrel.test\", nonce=\"n-1\", qop=\"auth-int\""),
            e_Qor_Status_Success);
  const std::string authInt = line.Send("MESSAGE", kHop, body);
  EXPECT_EQ(Items(authInt)["qop"], "auth-int");
  ExpectValid(line, authInt, "MESSAGE", body);

  // A challenge without qop replaces the auth-int one, so the qop chosen earlier must not linger
  // in the next credentials.
  ASSERT_EQ(line.Challenge(401, "Digest realm=\"ostrel.test\", nonce=\"n-3\""),
            e_Qor_Status_Success);
  const std::string plain = line.Send("MESSAGE", kHop, body);
  auto items = Items(plain);
  EXPECT_EQ(items.count("nc") + items.count("cnonce") + items.count("qop"), 0u) << plain;
  // The body is left out here because only auth-int brings it into the digest, though the request
  // did carry one.
  ExpectValid(line, plain, "MESSAGE");
}

TEST_F(DigestLine, CredentialsGoOnlyThroughTheHopThatChallenged) {
  ASSERT_EQ(line.Challenge(407, kChallenge, "proxy.ostrel.test:5060"), e_Qor_Status_Success);
  EXPECT_EQ(line.Send("MESSAGE", "other.example:5060"), "");
  // Without a known next hop there is nothing to match against the challenger, so no credentials
  // are added.
  EXPECT_EQ(line.Send("MESSAGE", nullptr), "");
  // The count is still 1 after two requests that got no credentials: it advances only when
  // credentials are written. A gap would tell the server of requests it never saw.
  EXPECT_EQ(Items(line.Send("MESSAGE", "PROXY.ostrel.test:5060"))["nc"], "00000001")
      << "host names compare without regard to case; other requests took no count";
}

TEST_F(DigestLine, QopOptionsAreTokensInAnyCase) {
  // When both options are offered, auth wins even if auth-int is listed first. The last row holds
  // "auth" inside longer words, so a plain substring search would wrongly accept it.
  const struct {
    const char* options;
    T_Qor_Status status;
    const char* chosen;  // "" for no qop
  } cases[] = {
      {"qop=\"auth\"", e_Qor_Status_Success, "auth"},
      {"qop=\"auth-int\"", e_Qor_Status_Success, "auth-int"},
      {"qop=\"auth-int,auth\"", e_Qor_Status_Success, "auth"},
      {"qop=\"auth-int, auth\"", e_Qor_Status_Success, "auth"},
      {"qop=\"AUTH-INT\"", e_Qor_Status_Success, "auth-int"},
      {"qop=\"Auth\"", e_Qor_Status_Success, "auth"},
      {"qop=\"auth-conf\"", e_Qor_Status_NotSupported, ""},
      {"qop=\"auth-intx,xauth\"", e_Qor_Status_NotSupported, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // The challenges carry the same Call-ID and would add up over the eight rows; the fifth in a
    // row is refused, whatever its qop.
    ASSERT_EQ(line.Ok(""), e_Qor_Status_Success);  // a new run of challenges
    EXPECT_EQ(line.Challenge(401, std::string("Digest realm=\"r\", nonce=\"n\", ") + c.options),
              c.status);
    // A refused challenge must leave nothing behind, neither its own values nor those accepted in
    // the row before.
    const std::string sent = line.Send();
    if (c.status == e_Qor_Status_Success) {
      EXPECT_EQ(Items(sent)["qop"], c.chosen);
    } else {
      EXPECT_EQ(sent, "") << "no half-built credentials";
    }
  }
}

TEST_F(DigestLine, BadChallengesAreRefusedAndTheNextGoodOneIsAnswered) {
  // Some rows aim at the parser: NONCE and nonce are the same parameter, the comma in "r,x" does
  // not end the realm, and the escaped quote in the nonce is refused. The last row has an empty
  // value, so its 401 has no challenge header at all.
  const struct {
    const char* name;
    int code;
    std::string value;
    T_Qor_Status status;
  } cases[] = {
      {"algorithm in lower case is MD5", 401, "Digest realm=\"r\", nonce=\"n\", algorithm=md5",
       e_Qor_Status_Success},
      {"MD5-sess", 401, "Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess",
       e_Qor_Status_NotSupported},
      {"unknown algorithm", 407, "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256",
       e_Qor_Status_NotSupported},
      {"another scheme", 401, "Basic realm=\"r\"", e_Qor_Status_NotSupported},
      {"nonce missing", 401, "Digest realm=\"r\", qop=\"auth\"", e_Qor_Status_UnknownFailure},
      {"realm missing", 407, "Digest nonce=\"n\"", e_Qor_Status_UnknownFailure},
      {"nonce twice", 401, "Digest realm=\"r\", nonce=\"n\", NONCE=\"m\"",
       e_Qor_Status_UnknownFailure},
      {"realm twice, quoted comma", 401, "Digest realm=\"r,x\", nonce=\"n\", realm=\"q\"",
       e_Qor_Status_UnknownFailure},
      {"a quoted pair that could not be quoted back", 401,
       "Digest realm=\"r\", nonce=\"n\\\"\", opaque=\"x\"", e_Qor_Status_UnknownFailure},
      {"no challenge header", 401, "", e_Qor_Status_UnknownFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A good challenge comes first so that the context has usable values; only then does an empty
    // Send show that the bad one dropped them.
    ASSERT_EQ(line.Challenge(401, kChallenge), e_Qor_Status_Success);
    EXPECT_EQ(line.Challenge(c.code, c.value), c.status);
    if (c.status != e_Qor_Status_Success) {
      EXPECT_EQ(line.Send(), "") << "the challenge's values are dropped";
    }
    ASSERT_EQ(line.Challenge(401, kChallenge), e_Qor_Status_Success)
        << "the next good challenge is answered";
    // The digest is checked against the oracle again, since a refused challenge must not disturb
    // the configured password.
    ExpectValid(line, line.Send(), "MESSAGE");  // with the configured password
    // Ends the run. Each row takes three challenges, so without this 2xx the second row would
    // already reach the limit of four.
    ASSERT_EQ(line.Ok(""), e_Qor_Status_Success);
  }
}

TEST_F(DigestLine, FourChallengesInARowAreAnsweredTheFifthFailsUntilA2xx) {
  // The same nonce comes back each time; a repeated challenge counts like a new one.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(line.Challenge(401, kChallenge), e_Qor_Status_Success) << i;
  EXPECT_EQ(line.Challenge(401, kChallenge), e_Qor_Status_UnknownFailure);
  // The fifth challenge also drops the stored values, so the line does not go on sending
  // credentials that keep being rejected.
  EXPECT_EQ(line.Send(), "");
  EXPECT_EQ(line.Ok(""), e_Qor_Status_Success);
  EXPECT_EQ(line.Challenge(401, kChallenge), e_Qor_Status_Success);
}

// Requests that share the context are challenged at once (a nonce gone
// stale under a burst): each runs its own count.
TEST_F(DigestLine, ChallengesOfOtherRequestsDoNotCountAgainstARequest) {
  // Brings call-1 to its limit of four; a single counter for the whole context would refuse the
  // very next challenge.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(line.Challenge(401, kChallenge), e_Qor_Status_Success) << i;
  // Six more challenges for call-2 to call-7 make ten in all, yet each of these calls has had only
  // one.
  for (int i = 2; i < 8; ++i) {
    std::string text =
        AuthLine::Response(401, "WWW-Authenticate: " + std::string(kChallenge) + "\r\n");
    // The search includes the "@" to find the Call-ID, but only the six characters "call-1" are
    // replaced, so "call-1@" becomes "call-2@".
    text.replace(text.find("call-1@"), 6, "call-" + std::to_string(i));
    KitMessage response(text);
    ASSERT_TRUE(response.Ok());
    EXPECT_EQ(Qor_SipAuthHandleChallenge(line.h, response.Get(), kHop), e_Qor_Status_Success) << i;
  }
}

// rspauth as the server computes it: the request digest over an empty method.
std::string Rspauth(const std::map<std::string, std::string>& sent, const std::string& body = "") {
  // With an empty method the second part of the digest is ":" followed by the uri. The body counts
  // only when the qop sent was auth-int. The lookups use at(), so a missing item throws instead of
  // being hashed as empty.
  return HashlibResponse(kUser, sent.at("realm"), Hex(kPassword), sent.at("nonce"), sent.at("nc"),
                         sent.at("cnonce"), sent.at("qop"), "", sent.at("uri"), Hex(body));
}

TEST_F(DigestLine, AuthenticationInfoIsVerifiedAndItsNextNonceTaken) {
  ASSERT_EQ(line.Challenge(407, kChallenge), e_Qor_Status_Success);
  auto sent = Items(line.Send());
  // The server repeats cnonce and nc of the request it answers; the digest is computed from the
  // same two values.
  const std::string good = "qop=auth, rspauth=\"" + Rspauth(sent) + "\", cnonce=\"" +
                           sent["cnonce"] + "\", nc=" + sent["nc"];
  EXPECT_EQ(line.Ok(good), e_Qor_Status_Success);
  // A verified response without nextnonce leaves the nonce in use, so the count goes on from 1 to
  // 2.
  EXPECT_EQ(Items(line.Send())["nc"], "00000002");

  sent = Items(line.Send());
  // A digest of 32 zeros stands for a server that does not know the password.
  EXPECT_EQ(line.Ok("qop=auth, rspauth=\"" + std::string(32, '0') + "\""),
            e_Qor_Status_UnknownFailure);
  EXPECT_EQ(line.Send(), "") << "a server that cannot prove the secret is not answered";

  // The failed check dropped the stored values, so a new challenge is needed before credentials
  // are sent again.
  ASSERT_EQ(line.Challenge(407, kChallenge), e_Qor_Status_Success);
  const std::string old = Items(line.Send())["cnonce"];
  // A nextnonce is taken even without an rspauth beside it. It acts like a new nonce from a
  // challenge: the count restarts at 1 and the client nonce changes.
  EXPECT_EQ(line.Ok("nextnonce=\"n-next\""), e_Qor_Status_Success);
  const auto next = Items(line.Send());
  EXPECT_EQ(next.at("nonce"), "n-next");
  EXPECT_EQ(next.at("nc"), "00000001");
  EXPECT_NE(next.at("cnonce"), old);
}

TEST_F(DigestLine, AuthIntRspauthCoversTheResponseBody) {
  ASSERT_EQ(line.Challenge(401, "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\""),
            e_Qor_Status_Success);
  // Request and response have different bodies, so hashing the wrong one could not go unnoticed.
  const auto sent = Items(line.Send("MESSAGE", kHop, "ping"));
  EXPECT_EQ(line.Ok("rspauth=\"" + Rspauth(sent, "pong") + "\"", "pong"), e_Qor_Status_Success);
  // A digest over an empty body must fail when the response carries "pong", or a changed body
  // would pass.
  EXPECT_EQ(line.Ok("rspauth=\"" + Rspauth(sent, "") + "\"", "pong"), e_Qor_Status_UnknownFailure);
}

TEST(AuthContexts, EarlyImsAndRegisterClientsRefuseWhatTheyCannotAnswer) {
  AuthLine early(e_Qor_SipAuthType_EarlyIms);
  early.Create();
  // Early IMS reports success for the challenge but sends no credentials for it.
  EXPECT_EQ(early.Challenge(401, kChallenge), e_Qor_Status_Success);
  EXPECT_EQ(early.Send(), "");
  AuthLine client(e_Qor_SipAuthType_ImsAka, e_Qor_SipAuthInitial_Long, true);
  client.Create();
  client.Send();
  // The register client refuses the AKA algorithm although its type is IMS AKA, and answers a
  // plain MD5 challenge with the configured password.
  EXPECT_EQ(client.Challenge(401, "Digest realm=\"r\", nonce=\"n\", algorithm=AKAv1-MD5"),
            e_Qor_Status_NotSupported);
  EXPECT_EQ(client.Challenge(401, kChallenge), e_Qor_Status_Success);
  EXPECT_EQ(Items(client.Send())["algorithm"], "MD5");
  // Takes the handle's address so that it can be set to null; the destructor of the line then
  // makes the same call once more.
  Qor_SipAuthDestroyContext(&client.h);
  EXPECT_EQ(client.h, nullptr);
  Qor_SipAuthDestroyContext(&client.h);  // harmless twice
}

}  // namespace
