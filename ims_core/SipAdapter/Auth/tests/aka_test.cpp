// AKAv1-MD5 on an IMS line: a stand-in for the registration side runs the
// SIM provider's real AKA on conformance test set 1 (K, OP, RAND, AMF and
// the published RES and AK*); the network side is built from Milenage.
#include <gtest/gtest.h>


#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "auth_line.h"
#include "qor_milenage.h"
#include "qor_sim_provider.h"
#include "qor_string.h"
#include "temp_dir.h"
#include "trace_capture.h"
#include "udp_peer.h"
#include "wait_until.h"

// Tests AKA answers from the challenge to the header on the wire. FakeRegistration plays the owner
// behind the hooks: it decodes the nonce, asks a SIM provider loaded with the test keys and stores
// a RES or an AUTS in the context. The AkaLine fixture joins it to a line and sends the initial
// REGISTER, so each test starts at the point where a challenge can be answered. Expected values
// come from outside the code under test: published constants, Python for base64 and
// HashlibResponse for the digests. The last tests cover a Digest line that moves to AKA and the
// absence of secrets from the trace.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

const char kK[] = "465b5ce8b199b49faa5f0a2ee238a6bc";
const char kOp[] = "cdc202d5123e20f62b6d676ac72cb318";
const char kRand[] = "23553cbe9637a89d218ae64dae47bf35";
const char kAmf[] = "b9b9";
const char kSqn[] = "ff9bb4d0b607";  // far ahead of a fresh card
// Hides the sequence number in the AUTN: ff9bb4d0b607 xor aa689c648370 is 55f328b43577, the first
// six bytes of the challenge in the resynchronisation test.
const char kAk[] = "aa689c648370";
const char kMacA[] = "4a9ffac354dfafb3";
// With a card that has seen no sequence number yet, SQNms is 0, so the AUTS begins with this value
// unchanged.
const char kAkStar[] = "451e8beca43b";
const char kRes[] = "a54211d5e3ba50bf";

// Uses Python instead of the project's own decoder, so that an error in one does not cancel out in
// the other. The output ends in a newline, which is cut off.
std::string Base64(const Bytes& bytes) {
  std::string out;
  EXPECT_TRUE(
      Oracle_Run({"/usr/bin/python3", "-c",
                  "import base64,sys;print(base64.b64encode(bytes.fromhex(sys.argv[1])).decode())",
                  Oracle_ToHex(bytes)},
                 &out));
  return out.substr(0, out.find('\n'));
}

// validate=True makes Python reject characters outside the alphabet instead of skipping them, so a
// malformed auts fails the test.
Bytes Unbase64(const std::string& text) {
  std::string out;
  EXPECT_TRUE(Oracle_Run(
      {"/usr/bin/python3", "-c",
       "import base64,sys;print(base64.b64decode(sys.argv[1],validate=True).hex())", text},
      &out));
  return Oracle_FromHex(out.substr(0, out.find('\n')));
}

// The result has the length of a, so b must be at least as long.
Bytes Xor(const Bytes& a, const Bytes& b) {
  Bytes out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

// Takes a by value and appends to that copy, which lets calls be nested without changing the
// caller's bytes.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// AUTN for a sequence number, as the home network builds it.
Bytes Autn(uint64_t sqnValue) {
  const Bytes k = Oracle_FromHex(kK), op = Oracle_FromHex(kOp), rand = Oracle_FromHex(kRand),
              amf = Oracle_FromHex(kAmf);
  Bytes sqn(6), res(8), ck(16), ik(16), ak(6), mac(8);
  // Writes the number big-endian from the last byte backwards: 1 gives 00 00 00 00 00 01. The test
  // i-- > 0 ends the loop at index 0 without the unsigned index running below it.
  for (size_t i = 6; i-- > 0; sqnValue >>= 8) sqn[i] = static_cast<uint8_t>(sqnValue);
  // Runs for the AK; the other outputs are not used here. The RES does not depend on the sequence
  // number, which is why the tests can expect kRes for different values.
  Qor_MilenageF2345(k.data(), rand.data(), op.data(), res.data(), ck.data(), ik.data(), ak.data());
  Qor_MilenageF1(k.data(), rand.data(), sqn.data(), amf.data(), op.data(), mac.data());
  // 6 bytes of hidden sequence number, 2 of AMF and 8 of MAC make the 16 bytes of an AUTN.
  return Cat(Cat(Xor(sqn, ak), amf), mac);
}

// The nonce is RAND and AUTN in one base64 text: 16 + 16 = 32 bytes, 44 characters. The extra part
// defaults to a qop, so the answers carry nc and cnonce.
std::string AkaChallenge(const Bytes& autn, const std::string& extra = ", qop=\"auth\"") {
  return "Digest realm=\"ims.ostrel.test\", nonce=\"" + Base64(Cat(Oracle_FromHex(kRand), autn)) +
         "\", algorithm=AKAv1-MD5" + extra;
}

// The registration side: decodes the nonce, asks the SIM, stores RES or AUTS.
struct FakeRegistration {
  T_Qor_SimProvider sim = nullptr;
  T_Qor_SipSecurityAgreement agreement{};
  bool inForce = false;
  // Holds the SIM parameter file; a directory per object keeps tests from sharing one.
  TempDir dir;

  // Loads the provider from a file with the test keys; a fresh provider per test means that the
  // sequence numbers accepted in one test do not affect another.
  FakeRegistration() {
    const std::string path = dir.File("sim_params.txt");
    std::ofstream(path) << "e_Qor_Configuration_SimType|ISIM|\ne_qor_configuration_Key|" << kK
                        << "|\ne_qor_configuration_Op|" << kOp << "|\n";
    T_Qor_HString hPath = nullptr;
    Qor_StringCreateFromUtf8(path.c_str(), &hPath);
    EXPECT_EQ(Qor_SimProviderCreateFromFile(hPath, &sim), e_Qor_Status_Success);
    Qor_StringDestroy(&hPath);
  }
  ~FakeRegistration() { Qor_SimProviderDestroy(&sim); }

  // Called through the hooks with this object as owner. Success means that the context now holds a
  // RES or an AUTS; a bad nonce or a MAC failure returns an error and stores neither.
  static T_Qor_Status Process(void* owner, T_Qor_SipAuthContext h, const x_IFX_SIP_Message*) {
    auto* self = static_cast<FakeRegistration*>(owner);
    char nonce[512];
    if (Qor_SipAuthGetNonce(h, nonce, sizeof nonce) != e_Qor_Status_Success)
      return e_Qor_Status_UnknownFailure;
    const Bytes bytes = Unbase64(nonce);
    // RAND takes bytes 0 to 15 and AUTN bytes 16 to 31; the nonce of 20 bytes in the refusal test
    // stops here.
    if (bytes.size() < 32) return e_Qor_Status_UnknownFailure;
    T_Qor_AkaChallenge challenge{};
    challenge.ucRandLength = QOR_AKA_RAND_SIZE;
    std::copy(bytes.begin(), bytes.begin() + 16, challenge.aucRand);
    challenge.ucAutnLength = QOR_AKA_AUTN_SIZE;
    std::copy(bytes.begin() + 16, bytes.begin() + 32, challenge.aucAutn);
    T_Qor_AkaResult result{};
    if (Qor_SimProviderAuthenticate(self->sim, &challenge, &result) != e_Qor_Status_Success ||
        result.uiStatus == e_Qor_Aka_MacFailure) {
      return e_Qor_Status_UnknownFailure;
    }
    // A sequence number the card does not accept is not a failure of the hook: the AUTS is stored
    // and goes out with the next request, so that the network can catch up.
    if (result.uiStatus == e_Qor_Aka_SyncFailure) {
      return Qor_SipAuthSetAuts(
          h, Base64(Bytes(result.aucAuts, result.aucAuts + result.ucAutsLength)).c_str());
    }
    return Qor_SipAuthSetSecret(h, result.aucRes, result.ucResLength);
  }
  // Returns null while no agreement is in force, which is how Qor_SipAuthAddSecurityHeaders learns
  // to add nothing.
  static const T_Qor_SipSecurityAgreement* Agreement(void* owner) {
    auto* self = static_cast<FakeRegistration*>(owner);
    return self->inForce ? &self->agreement : nullptr;
  }
};

// The registration is declared before the line, so it is destroyed after it and the owner pointer
// in the hooks stays valid for the line's whole life.
struct AkaLine : ::testing::Test {
  FakeRegistration registration;
  AuthLine line{e_Qor_SipAuthType_ImsAka};
  void SetUp() override {
    line.settings.hooks = {&registration, &FakeRegistration::Process, &FakeRegistration::Process,
                           &FakeRegistration::Agreement};
    line.Create();
    // Uses up the initial header; without this first REGISTER the next request would carry it
    // instead of an answer to the challenge.
    ASSERT_NE(line.Send("REGISTER").find("response=\"\""), std::string::npos)
        << "the long initial header";
  }
  // Recomputes the response from the items the credentials themselves carry, so the random cnonce
  // needs no fixed value. It fits a REGISTER without a body; an empty passwordHex stands for the
  // empty password.
  void ExpectValid(const std::string& credentials, const std::string& passwordHex) {
    auto items = Items(credentials);
    EXPECT_EQ(items["algorithm"], "AKAv1-MD5");
    EXPECT_EQ(items["response"],
              HashlibResponse(kUser, items["realm"], passwordHex, items["nonce"], items["nc"],
                              items["cnonce"], items["qop"], "REGISTER", items["uri"], ""));
  }
};

TEST_F(AkaLine, AStaleSequenceNumberIsAnsweredWithAutsThenTheNextVectorWithRes) {
  // Builds the AUTN from the published sequence number, AK, AMF and MAC instead of calling Autn,
  // so the first challenge does not rely on the Milenage code linked into the test.
  ASSERT_EQ(line.Challenge(
                401, AkaChallenge(Oracle_FromHex(
                         std::string(Oracle_ToHex(Xor(Oracle_FromHex(kSqn), Oracle_FromHex(kAk)))) +
                         kAmf + kMacA))),
            e_Qor_Status_Success);
  const std::string resync = line.Send("REGISTER");
  auto items = Items(resync);
  const Bytes auts = Unbase64(items["auts"]);
  // An AUTS is 6 bytes of hidden sequence number and 8 bytes of MAC.
  ASSERT_EQ(auts.size(), 14u) << resync;
  EXPECT_EQ(Oracle_ToHex(Bytes(auts.begin(), auts.begin() + 6)), kAkStar) << "SQNms 0 xor AK*";
  ExpectValid(resync, "");  // the response beside auts is over an empty password
  // The first answer cleared the AUTS, so the context looks for a RES, finds none and refuses.
  EXPECT_EQ(line.Send("REGISTER", kHop, "", e_Qor_Status_InvalidHandle), "")
      << "AUTS goes out once; without RES there is nothing to answer with";

  // The card reported a sequence number of 0, so 1 is new to it and yields a RES instead of
  // another AUTS.
  ASSERT_EQ(line.Challenge(401, AkaChallenge(Autn(1))), e_Qor_Status_Success);
  const std::string answer = line.Send("REGISTER");
  ExpectValid(answer, kRes);
  // The resynchronisation answer took count 1 and the refused attempt took none, because Build
  // raises the count after a successful computation; this answer is therefore the second.
  EXPECT_EQ(Items(answer)["nc"], "00000002") << "an AKA challenge does not reset the count";
  T_Qor_UInt8 secret[32];
  T_Qor_UInt32 length = 0;
  ASSERT_EQ(Qor_SipAuthGetSecret(line.h, secret, sizeof secret, &length), e_Qor_Status_Success);
  EXPECT_EQ(Oracle_ToHex(Bytes(secret, secret + length)), kRes);
}

// The cases run one after another on the same line, so their order matters: the first brings the
// initial header back and sends it, and the later ones must then send nothing.
TEST_F(AkaLine, ARefusedOrFailedAkaChallengeLeavesNoCredentials) {
  Bytes tampered = Autn(5);
  // Bytes 0 to 5 are the hidden sequence number, so index 6 is the first AMF byte: b9 becomes b8,
  // while the MAC was computed over b9.
  tampered[6] ^= 1;  // AMF changed on the way: the network is not authenticated
  const struct {
    const char* name;
    std::string challenge;
    T_Qor_Status status;
    // True if the next REGISTER should carry the initial header again, false if it should go out
    // without credentials.
    bool initialAgain;
  } cases[] = {
      {"MAC failure restarts", AkaChallenge(tampered), e_Qor_Status_Success, true},
      {"nonce of 20 bytes",
       "Digest realm=\"r\", nonce=\"" + Base64(Bytes(20, 7)) + "\", algorithm=AKAv1-MD5",
       e_Qor_Status_UnknownFailure, false},
      {"nonce not base64",
       "Digest realm=\"r\", nonce=\"@@@@" + std::string(40, 'A') + "\", algorithm=AKAv1-MD5",
       e_Qor_Status_UnknownFailure, false},
      {"MD5 never downgrades the line", "Digest realm=\"r\", nonce=\"n\", algorithm=MD5",
       e_Qor_Status_NotSupported, false},
      {"neither does no algorithm", "Digest realm=\"r\", nonce=\"n\"", e_Qor_Status_NotSupported,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(line.Challenge(401, c.challenge), c.status);
    const std::string sent = line.Send("REGISTER");
    // Holds for both outcomes: nothing sent, or an initial header, whose response is empty.
    EXPECT_EQ(sent.empty() ? "" : Items(sent)["response"], "") << sent;
    EXPECT_EQ(sent.find("AKAv1-MD5") == std::string::npos, true);
    EXPECT_EQ(!sent.empty(), c.initialAgain);
    // A refused challenge must not change the type, or a plain MD5 challenge could move the line
    // off AKA.
    EXPECT_EQ(Qor_SipAuthGetType(line.h), static_cast<T_Qor_UInt32>(e_Qor_SipAuthType_ImsAka));
    ASSERT_EQ(line.Ok(""), e_Qor_Status_Success);
  }
}

// Checks the table of rows in Qor_SipAuthAddSecurityHeaders: REGISTER gets the two Security
// headers, other methods the option tags as well, and ACK, CANCEL and PRACK none.
TEST_F(AkaLine, SecurityAgreementHeadersFollowTheMethod) {
  registration.agreement = {
      "ipsec-3gpp; alg=hmac-sha-1-96; spi-c=1; spi-s=2; port-c=5062; port-s=5064",
      "ipsec-3gpp; q=0.1; alg=hmac-sha-1-96", nullptr};
  const struct {
    const char* method;
    bool inForce;
    // Expected number of headers, so a header added twice fails as well as a missing one.
    uint32_t require, client;
  } cases[] = {
      {"REGISTER", true, 0, 1}, {"INVITE", true, 1, 1}, {"MESSAGE", true, 1, 1},
      {"ACK", true, 0, 0},      {"CANCEL", true, 0, 0}, {"PRACK", true, 0, 0},
      {"INVITE", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.inForce ? "" : " without agreement"));
    registration.inForce = c.inForce;
    // A new message for each case, since the headers are added to the message and would pile up.
    KitMessage request(AuthLine::Request(c.method, "sip:bob@ostrel.test", ""));
    ASSERT_EQ(Qor_SipAuthAddSecurityHeaders(line.h, request.Get()), e_Qor_Status_Success);
    EXPECT_EQ(request.Count("Require"), c.require);
    EXPECT_EQ(request.Count("Proxy-Require"), c.require);
    EXPECT_EQ(request.Header("Proxy-Require"), c.require ? "sec-agree" : "");
    EXPECT_EQ(request.Count("Security-Client"), c.client);
    EXPECT_EQ(request.Count("Security-Verify"), c.client);
    EXPECT_EQ(request.Header("Security-Client"), c.client ? registration.agreement.pcClient : "");
  }
}

TEST_F(AkaLine, WithAnAgreementAChallengeNeedsSecurityServerAndA200TheWholeAgreement) {
  registration.inForce = true;
  // The client text alone; the two null members are what the 200 at the end is expected to trip
  // over.
  registration.agreement = {"ipsec-3gpp; spi-c=1", nullptr, nullptr};
  // Success here says that the challenge was handled, not that it was taken: there is no
  // Security-Server header, so the line starts over.
  EXPECT_EQ(line.Challenge(401, AkaChallenge(Autn(1))), e_Qor_Status_Success);
  EXPECT_NE(line.Send("REGISTER").find("response=\"\""), std::string::npos)
      << "not taken: initial header again";
  // The same kind of challenge with Security-Server present is taken and answered with the RES.
  EXPECT_EQ(
      line.Challenge(401, AkaChallenge(Autn(2)), kHop, "Security-Server: ipsec-3gpp; q=0.1\r\n"),
      e_Qor_Status_Success);
  ExpectValid(line.Send("REGISTER"), kRes);
  EXPECT_EQ(line.Ok(""), e_Qor_Status_UnknownFailure) << "no Security-Server text kept";
  // After the failed 200 the line has neither an initial header nor an answer to send.
  EXPECT_EQ(line.Send("REGISTER"), "");
}

// sipp as the registrar: it challenges with AKAv1-MD5 on the wire, wants
// AKA credentials back and then sends an rspauth that proves nothing.
TEST_F(AkaLine, OverTheWireSippGetsAkaCredentialsAndAWrongRspauthFailsTheRequest) {
  const uint16_t port = FreeLoopbackPort();
  const std::string nonce = Base64(Cat(Oracle_FromHex(kRand), Autn(1)));
  // Starts at -1 so that a run that never set it cannot pass for success. The thread writes it and
  // the test reads it after the join.
  int sippExit = -1;
  JoiningThread sipp = std::thread([&] {
    sippExit = RunSipp({"-sf", std::string(SIP_AUTH_SIPP_DIR) + "/uas_aka_rspauth.xml", "-m", "1",
                        "-i", "127.0.0.1", "-p", std::to_string(port), "-key", "nonce", nonce,
                        "-timeout", "15s", "-timeout_error", "-nostdin"});
  });
  UdpPeer udp;
  // Sends one request and returns sipp's reply. The address becomes the port of this socket so
  // that the reply finds its way back, and each CSeq gets its own branch, as a new transaction
  // needs.
  auto exchange = [&](const std::string& credentials, int cseq) {
    std::string text =
        AuthLine::Request("MESSAGE", "sip:sipp@127.0.0.1:" + std::to_string(port), "");
    text.replace(text.find("CSeq: 1"), 7, "CSeq: " + std::to_string(cseq));
    // Inserts in front of Max-Forwards with length 0, so nothing is overwritten; empty credentials
    // insert nothing.
    text.replace(text.find("Max-Forwards"), 0,
                 credentials.empty() ? "" : "Authorization: " + credentials + "\r\n");
    text.replace(text.find("127.0.0.1:5070"), 14, "127.0.0.1:" + std::to_string(udp.Port()));
    text.replace(text.find("z9hG4bK-1"), 9, "z9hG4bK-" + std::to_string(cseq));
    return udp.Exchange(text, port);
  };
  // UDP would lose a request sent before sipp has opened its port.
  ASSERT_TRUE(WaitUntilListening(port, false)) << "sipp did not start";
  const std::string answer = exchange("", 1);
  KitMessage challenge(answer);
  ASSERT_TRUE(challenge.Ok()) << answer;
  ASSERT_EQ(Qor_SipAuthHandleChallenge(line.h, challenge.Get(), kHop), e_Qor_Status_Success);
  // Used just to obtain the credentials. Its method and URI are the same as in the text that
  // exchange sends, because both go into the digest.
  KitMessage request(
      AuthLine::Request("MESSAGE", "sip:sipp@127.0.0.1:" + std::to_string(port), ""));
  ASSERT_EQ(Qor_SipAuthAddCredentials(line.h, request.Get(), kHop), e_Qor_Status_Success);
  const std::string credentials = request.Header("Authorization");
  auto items = Items(credentials);
  EXPECT_EQ(items["response"],
            HashlibResponse(kUser, items["realm"], kRes, items["nonce"], items["nc"],
                            items["cnonce"], items["qop"], "MESSAGE", items["uri"], ""));
  KitMessage ok(exchange(credentials, 2));
  ASSERT_EQ(IFX_SIP_MsgGetStatusCode(ok.Get()), 200);
  // The status is 200, but the rspauth does not match what was sent, so the check has to fail the
  // request.
  EXPECT_EQ(Qor_SipAuthCheckAuthenticationInfo(line.h, ok.Get()), e_Qor_Status_UnknownFailure);
  sipp.join();
  EXPECT_EQ(sippExit, 0) << "sipp's scenario failed";
}

// The first REGISTER goes out before the challenge. The AKA challenge then changes the type, and
// the next REGISTER carries the long initial header, recognisable by its empty response, instead
// of an answer.
TEST(AkaMove, ADigestLineChallengedWithAkaStartsOverAsAka) {
  AuthLine line;
  line.Create();
  line.Send("REGISTER");
  EXPECT_EQ(line.Challenge(401, AkaChallenge(Autn(1))), e_Qor_Status_Success);
  EXPECT_EQ(Qor_SipAuthGetType(line.h), static_cast<T_Qor_UInt32>(e_Qor_SipAuthType_ImsAka));
  EXPECT_NE(line.Send("REGISTER").find("response=\"\""), std::string::npos);
}

TEST(SecretsNeverTraced, NeitherPasswordNorResNorCredentialsReachTheTrace) {
  // Opened before the lines exist, so that traces from their creation are captured too.
  TraceCapture capture;
  ASSERT_TRUE(capture.IsOpen());
  std::vector<std::string> sent;
  {
    AuthLine digest;
    digest.Create();
    digest.Send();
    digest.Challenge(407, "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"");
    sent.push_back(digest.Send());
    digest.Ok("rspauth=\"" + std::string(32, 'f') + "\"");  // fails: traced as an error
    digest.Challenge(401, "Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess");
  }
  {
    FakeRegistration registration;
    AuthLine aka(e_Qor_SipAuthType_ImsAka);
    // No agreement hook, so this line runs without a security agreement.
    aka.settings.hooks = {&registration, &FakeRegistration::Process, nullptr, nullptr};
    aka.Create();
    aka.Send("REGISTER");
    aka.Challenge(401, AkaChallenge(Autn(1)));
    sent.push_back(aka.Send("REGISTER"));
  }
  // Without this check the test would pass on an empty capture, where no secret can be found.
  EXPECT_FALSE(capture.Traces().empty()) << "the failures were traced";
  const Bytes res = Oracle_FromHex(kRes);
  // The RES is searched for both as raw bytes and as hex text, since a trace could print either;
  // the two responses stand for the credentials.
  for (const std::string& secret :
       {std::string(kPassword), std::string(res.begin(), res.end()), std::string(kRes),
        Items(sent[0])["response"], Items(sent[1])["response"]}) {
    EXPECT_FALSE(capture.Contains(secret)) << secret;
  }
}

}  // namespace
