// The security agreement: the terminal's offer, the network's parameters
// and the associations built and installed from them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "qor_base64.h"
#include "trace_capture.h"

#include "registration_world.h"

namespace {

using registration_test::Peer;
using registration_test::ProviderWorld;

// Runs the security agreement step by step against a provider world with a simulated SIM and peer.
// The fixture creates the context and the agreement inside it; tests then build the offer, supply
// keys, parse the network's parameters, and build or install associations from the three. That
// order matters, because the associations combine ports and SPIs of both sides with the integrity
// key. A derived fixture drives the same path through the SIP adapter's hooks with a 401 response.
// The last tests compute challenges with the openssl tool, so that the SIM meets both fresh and
// unacceptable sequence numbers.
class SecurityAgreement : public ::testing::Test {
 protected:
  SecurityAgreement() {
    // The context has to exist first, because the agreement is created into one of its fields. The
    // agree member is just a shortcut to that same object.
    Qor_RegProviderCreateSecContext(&world.provider->pSecurityContext);
    Qor_RegProviderCreateSecAgree(&world.provider->pSecurityContext->pSecAgree);
    agree = world.provider->pSecurityContext->pSecAgree;
  }
  // Leaves the call's result in status for the test to check, and turns a missing value into
  // "<null>" so that failures can be compared as text like any other offer.
  std::string Offer() {
    T_Qor_HString hValue = nullptr;
    status = Qor_RegProviderBuildSecurityClient(world.provider, nullptr, &hValue);
    return hValue == nullptr ? "<null>" : AsciiOf(hValue);
  }
  // Keys of a successful AKA run, as the SIM would leave them.
  void GiveKeys() {
    T_Qor_RegSecContext* pContext = world.provider->pSecurityContext;
    // The bytes run 1, 2, 3 and so on: all are different and none is zero, so a shifted, shortened
    // or cleared key shows up when the associations are compared with it.
    for (size_t i = 0; i < sizeof pContext->aucIk; ++i)
      pContext->aucIk[i] = static_cast<T_Qor_UInt8>(i + 1);
    pContext->bKeys = true;
    // The build function receives the agreement and not the context, so the agreement needs this
    // pointer to reach the key.
    agree->pKeySource = pContext;
  }

  ProviderWorld world;
  T_Qor_SecAgree agree = nullptr;
  T_Qor_Status status = 0;
};

TEST_F(SecurityAgreement, OfferCarriesRandomSpisAndTheAdaptersProtectedPorts) {
  const std::string offer = Offer();
  ASSERT_EQ(status, 10u);
  QorSecParams read;
  // Reads the offer back with the provider's own parser, which gives the SPIs as numbers; their
  // random values cannot be part of a fixed expected text.
  ASSERT_EQ(QorRegReadSecurityParams(offer, &read), 10u) << offer;
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test. It
  // stops before the SPIs, which differ from run to run.
  EXPECT_EQ(offer.rfind("ipsec-3gpp;alg=hmac-md5-96;ealg=des-ede3-cbc;port-c=5062;port-s=5064;", 0),
            0u)
      << offer;
  // SPIs from 1 to 255 are reserved by the IPsec standards and 0 must not go on the wire, so 256
  // is the lowest value an offer may draw.
  EXPECT_GE(read.uiSpiC, 256u);
  EXPECT_GE(read.uiSpiS, 256u);
  // Each of the two SPIs names a different inbound association, so they must not be equal.
  EXPECT_NE(read.uiSpiC, read.uiSpiS);
  // Once the REGISTER carries credentials, the same offer goes on every request.
  Peer().bCredentialsInUse = 1;
  EXPECT_EQ(Offer(), offer);
  Peer().bCredentialsInUse = 0;
  EXPECT_NE(Offer(), offer);  // a new agreement draws new SPIs
}

TEST_F(SecurityAgreement, ProtectedPortsMustBeTwoPortsOfTheirOwn) {
  Peer().usPortC = Peer().usPortS = 5060;  // the plain SIP port, for both
  EXPECT_EQ(Offer(), "<null>");
  EXPECT_EQ(status, 29u);
  // With 5060 out of the way, the second case fails solely because the two ports are equal; 5062
  // by itself is accepted in the test above.
  Peer().usPortC = 5062;
  Peer().usPortS = 5062;
  Offer();
  EXPECT_EQ(status, 29u);
}

TEST_F(SecurityAgreement, ServerParametersAreKeptUntilTheValueChanges) {
  const char* pValue =
      "ipsec-3gpp;alg=hmac-sha-1-96;ealg=null;spi-c=1111;spi-s=2222;port-c=7000;port-s=7001";
  ASSERT_EQ(Qor_RegProviderParseSecurityServer(agree, pValue), 10u);
  EXPECT_EQ(agree->server.uiSpiC, 1111u);
  EXPECT_EQ(agree->server.usPortS, 7001);
  // Code 1 stands for hmac-sha-1-96; the built associations carry the same number in uiIntegrity.
  EXPECT_EQ(QorRegIntegrityCode(agree->server.alg), 1);
  T_Qor_HString hClient = nullptr, hVerify = nullptr;
  Qor_RegProviderGetSecurityTexts(agree, &hClient, &hVerify);
  // The network's value has to come back character for character, since the terminal repeats it in
  // Security-Verify for the network to compare with what it sent.
  EXPECT_EQ(AsciiOf(hVerify), pValue);
  agree->server.uiSpiC = 5;  // marks the record: an unchanged value leaves it
  ASSERT_EQ(Qor_RegProviderParseSecurityServer(agree, pValue), 10u);
  EXPECT_EQ(agree->server.uiSpiC, 5u);
  // A value with a mechanism and an algorithm but no SPIs or ports is refused.
  EXPECT_EQ(Qor_RegProviderParseSecurityServer(agree, "ipsec-3gpp;alg=hmac-md5-96"), 11u);
  Qor_RegProviderClearSecurityServer(agree);
  Qor_RegProviderGetSecurityTexts(agree, &hClient, &hVerify);
  // hVerify still holds the handle from the earlier call, so null here shows that the getter
  // overwrites it once the server's value is cleared.
  EXPECT_EQ(hVerify, nullptr);
}

TEST_F(SecurityAgreement, AssociationsFollowTheAgreedPortsSpisAndIntegrityKey) {
  // The offer comes first because it sets the terminal's own SPIs and ports, which the expected
  // rows read from the agreement.
  Offer();
  GiveKeys();
  ASSERT_EQ(Qor_RegProviderParseSecurityServer(
                agree,
                "ipsec-3gpp;alg=hmac-sha-1-96;ealg=null;spi-c=1111;spi-s=2222;port-c=7000;"
                "port-s=7001"),
            10u);
  CoreText peer("10.0.0.1"), local("10.0.0.2");
  T_Qor_SecurityEntry* pEntry = nullptr;
  ASSERT_EQ(QorRegBuildAssociations(*agree, peer, local, &pEntry), 10u);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(pEntry->hPairs, &count);
  // Must stop the test on another count, because the loop uses the same index for the table of six
  // rows.
  ASSERT_EQ(count, 6u);
  struct Row {
    T_Qor_UInt32 direction, spi;
    T_Qor_UInt16 from, to;
    const char* dest;
  };
  const QorSecParams& o = agree->offer;
  // An association uses the SPI chosen by its receiver. The first row is traffic from the peer's
  // client port 7000 to the terminal's server port, under the terminal's spi-s; the second goes
  // from the terminal's client port to 7001 under the peer's spi-s, 2222. These two appear again
  // further on, and the remaining two run between the peer's server port and the terminal's client
  // port, and the reverse. Rows are matched by position, so the order in which pairs are built is
  // part of the check.
  const Row rows[] = {
      {0, o.uiSpiS, 7000, o.usPortS, "10.0.0.2"}, {1, 2222, o.usPortC, 7001, "10.0.0.1"},
      {0, o.uiSpiS, 7000, o.usPortS, "10.0.0.2"}, {0, o.uiSpiC, 7001, o.usPortC, "10.0.0.2"},
      {1, 2222, o.usPortC, 7001, "10.0.0.1"},     {1, 1111, o.usPortS, 7000, "10.0.0.1"}};
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(pEntry->hPairs, i, &item);
    const auto* pPair = static_cast<const T_Qor_SecurityPair*>(item);
    const T_Qor_SecurityAssociation& sa = *pPair->pAssociation;
    EXPECT_EQ(sa.uiDirection, rows[i].direction) << i;
    EXPECT_EQ(sa.uiSpi, rows[i].spi) << i;
    // Despite its name, usLocalPort is the sending port in both directions: in the inbound first
    // row it is the peer's 7000, and usRemotePort is the terminal's own port.
    EXPECT_EQ(pPair->pPolicy->usLocalPort, rows[i].from) << i;
    EXPECT_EQ(pPair->pPolicy->usRemotePort, rows[i].to) << i;
    EXPECT_EQ(AsciiOf(sa.hDestAddress), rows[i].dest) << i;
    EXPECT_NE(pPair->pPolicy->ucProtocol, 0) << "no ICMP policy for SIP ports, row " << i;
    // IK is the integrity key; HMAC-SHA-1-96 stretches it with zero bits.
    EXPECT_EQ(std::memcmp(sa.aucKey, world.provider->pSecurityContext->aucIk, 16), 0) << i;
    // HMAC-SHA-1 takes a 20-byte key and IK has 16 bytes, so the four that follow are covered by
    // the fill value.
    EXPECT_EQ(sa.iKeyFill, 0) << i;
    EXPECT_EQ(sa.uiIntegrity, 1u) << i;
  }
  // Comes after the loop because the pairs, policies and associations examined there are reached
  // through this entry.
  Qor_SecurityProviderDestroyEntry(&pEntry);
}

TEST_F(SecurityAgreement, AnInstallThatCannotBeMadeFailsTheSetUp) {
  Offer();
  GiveKeys();
  // A cipher the security provider cannot install.
  ASSERT_EQ(Qor_RegProviderParseSecurityServer(
                agree,
                "ipsec-3gpp;alg=hmac-md5-96;ealg=des-ede3-cbc;spi-c=1;spi-s=2;port-c=7000;"
                "port-s=7001"),
            10u);
  // An unsupported cipher gives 32, while an install refused for its address gives 29 below, so
  // the two causes stay distinguishable.
  EXPECT_EQ(Qor_RegProviderInstallAssociations(agree, nullptr), 32u);
  // An install the provider refuses (an address that is none).
  ASSERT_EQ(Qor_RegProviderParseSecurityServer(
                agree,
                "ipsec-3gpp;alg=hmac-md5-96;ealg=null;spi-c=1;spi-s=2;port-c=7000;"
                "port-s=7001"),
            10u);
  Peer().peer = "not an address";
  EXPECT_EQ(Qor_RegProviderInstallAssociations(agree, nullptr), 29u);
  // Starts at 9 so that the 0 expected below has to come from the call and not from the initial
  // value.
  T_Qor_UInt32 count = 9;
  Qor_VectorGetSize(agree->hAssociations, &count);
  EXPECT_EQ(count, 0u);
  // Counting a use fails with 12 when the agreement has no associations, but a null agreement is
  // accepted with 10, as there is nothing to count.
  EXPECT_EQ(Qor_RegProviderIncrementSaUseCount(1, agree), 12u);
  EXPECT_EQ(Qor_RegProviderIncrementSaUseCount(1, nullptr), 10u);
}

TEST_F(SecurityAgreement, ShortNonceOrRefusedNetworkAnswers11) {
  T_Qor_RegAkaAnswer answer{};
  // An AKA nonce is 16 bytes of RAND followed by 16 of AUTN, 32 in total. These 44 base64
  // characters stand for 33 bytes less one for each equals sign, so two of them leave 31; the
  // nonce further down ends in one and gives exactly 32.
  T_Qor_RegAkaChallenge challenge{"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==",
                                  nullptr};  // 31 bytes
  EXPECT_EQ(Qor_RegProviderSetupSecurityAgreement(world.provider, nullptr, &challenge, &answer),
            11u);
  // 32 bytes whose MAC the SIM does not accept.
  challenge.pcNonce = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  EXPECT_EQ(Qor_RegProviderSetupSecurityAgreement(world.provider, nullptr, &challenge, &answer),
            11u);
  EXPECT_EQ(answer.uiResLength, 0u);
  // No key source may be set after a refusal, or associations could be built from keys that no
  // successful run produced.
  EXPECT_EQ(agree->pKeySource, nullptr);
}

}  // namespace

namespace {

// The SIP adapter's AKA authentication through the provider's hooks.
class AkaHooks : public SecurityAgreement {
 protected:
  AkaHooks() {
    T_Qor_SipAuthSettings settings{};
    settings.uiType = e_Qor_SipAuthType_ImsAka;
    settings.pcUserName = "alice@ims.example.net";
    settings.pcHomeDomain = "sip:ims.example.net";
    // The hooks must be in the settings before the authentication context is created from them.
    // The base fixture has already run by then, so the provider has its security context.
    Qor_RegProviderFillAkaHooks(world.provider, &settings.hooks);
    Qor_SipAuthCreateContext(&settings, &hAuth);
  }
  // Runs before the base fixture's members are destroyed, so the authentication context goes while
  // the provider behind its hooks still exists.
  ~AkaHooks() override { Qor_SipAuthDestroyContext(&hAuth); }
  // Passes a complete 401 through the real decoder and into the adapter. An empty server value
  // leaves the Security-Server header out altogether.
  T_Qor_Status Challenge(const std::string& nonce, const std::string& server) {
    const std::string text =
        "SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
        "From: <sip:alice@ims.example.net>;tag=1\r\nTo: <sip:alice@ims.example.net>;tag=2\r\n"
        "Call-ID: c1\r\nCSeq: 1 REGISTER\r\n"
        "WWW-Authenticate: Digest realm=\"ims.example.net\", nonce=\"" +
        nonce + "\", algorithm=AKAv1-MD5\r\n" +
        (server.empty() ? "" : "Security-Server: " + server + "\r\n") + "Content-Length: 0\r\n\r\n";
    x_IFX_SIP_Message* pResponse = nullptr;
    IFX_SIP_MsgAlloc(&pResponse);
    EXPECT_EQ(IFX_SIP_MsgDecode(pResponse, text.data(), static_cast<uint32_t>(text.size())), 0);
    // The result is kept in a variable because the message has to be released after the adapter
    // has read it and before returning.
    const T_Qor_Status status = Qor_SipAuthHandleChallenge(hAuth, pResponse, "127.0.0.1:5060");
    IFX_SIP_MsgRelease(&pResponse);
    return status;
  }
  T_Qor_SipAuthContext hAuth = nullptr;
};

TEST_F(AkaHooks, RequestsCarryTheOfferAndARefusedNetworkInstallsNothing) {
  T_Qor_SipAuthAkaHooks hooks{};
  Qor_RegProviderFillAkaHooks(world.provider, &hooks);
  // Calls the hook as the adapter would, with the owner it was registered with. This also builds
  // the offer before the challenge arrives.
  const T_Qor_SipSecurityAgreement* pAgreement = hooks.fnGetSecurityAgreement(hooks.pOwner);
  ASSERT_NE(pAgreement, nullptr);
  EXPECT_EQ(std::string(pAgreement->pcClient).rfind("ipsec-3gpp;alg=hmac-md5-96;", 0), 0u);
  // There is nothing to repeat to the network until it has sent its own parameters.
  EXPECT_EQ(pAgreement->pcVerify, nullptr);
  // 32 bytes whose MAC the SIM refuses: the challenge is not answered.
  Challenge("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
            "ipsec-3gpp;alg=hmac-md5-96;ealg=null;spi-c=1;spi-s=2;port-c=7000;port-s=7001");
  T_Qor_UInt8 secret[16];
  // Preset to 99, so that the 0 expected below must have been written by the call.
  T_Qor_UInt32 length = 99;
  Qor_SipAuthGetSecret(hAuth, secret, sizeof secret, &length);
  EXPECT_EQ(length, 0u);
  // The Security-Server value in the response is well formed, so it is the SIM's refusal that
  // keeps it from being recorded.
  EXPECT_FALSE(agree->bServer);
  T_Qor_UInt32 count = 9;
  Qor_VectorGetSize(agree->hAssociations, &count);
  EXPECT_EQ(count, 0u);
}

}  // namespace

namespace {

// 3GPP TS 35.208 test set 1 (the SIM of the world holds its K and OP):
// RAND, and AUTN = SQN xor AK || AMF || MAC-A.
constexpr T_Qor_UInt8 kRand[16] = {0x23, 0x55, 0x3c, 0xbe, 0x96, 0x37, 0xa8, 0x9d,
                                   0x21, 0x8a, 0xe6, 0x4d, 0xae, 0x47, 0xbf, 0x35};
constexpr T_Qor_UInt8 kAutn[16] = {0x55, 0xf3, 0x28, 0xb4, 0x35, 0x77, 0xb9, 0xb9,
                                   0x4a, 0x9f, 0xfa, 0xc3, 0x54, 0xdf, 0xaf, 0xb3};

std::string TestSet1Nonce() {
  T_Qor_UInt8 bytes[32];
  std::memcpy(bytes, kRand, 16);
  std::memcpy(bytes + 16, kAutn, 16);
  char* pText = nullptr;
  T_Qor_UInt32 length = 0;
  Qor_Base64Encode(bytes, sizeof bytes, &pText, &length);
  // Copies the text before the encoder's buffer is released; the explicit length means no
  // terminator is needed.
  std::string nonce(pText, length);
  Qor_Free(&pText);
  return nonce;
}

using Block = std::array<T_Qor_UInt8, 16>;

// One AES-128 block by the openssl tool (the test's oracle for Milenage).
Block Aes(const char* pKeyHex, const Block& in) {
  // Both pipes are needed because the tool reads the block from its standard input and writes the
  // result to its standard output. If a pipe cannot be made, a zero block is returned.
  int toTool[2], fromTool[2];
  Block out{};
  if (pipe(toTool) != 0 || pipe(fromTool) != 0) return out;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(toTool[0], 0);
    dup2(fromTool[1], 1);
    // The child must drop its copy of the write end, or its own standard input would never reach
    // end of file.
    close(toTool[1]);
    close(fromTool[0]);
    // Without padding one 16-byte block gives exactly 16 bytes back, and ECB on a single block is
    // the bare AES function that Milenage is built on.
    execl("/usr/bin/openssl", "openssl", "enc", "-aes-128-ecb", "-nopad", "-K", pKeyHex,
          static_cast<char*>(nullptr));
    // Reached only if the tool could not be started. _exit leaves at once, without running the
    // test program's exit handlers or flushing its copied output buffers a second time.
    _exit(127);
  }
  close(toTool[0]);
  // With this end still open in the parent, the read loop below would wait forever if the tool
  // ended early.
  close(fromTool[1]);
  EXPECT_EQ(write(toTool[1], in.data(), in.size()), 16);
  // Closing signals end of input, on which the tool finishes its output.
  close(toTool[1]);
  size_t got = 0;
  // A pipe may deliver fewer bytes than asked for, so reading goes on until 16 have arrived, or
  // the stream ends or fails.
  for (ssize_t n;
       got < out.size() && (n = read(fromTool[0], out.data() + got, out.size() - got)) > 0;)
    got += static_cast<size_t>(n);
  close(fromTool[0]);
  // Collects the child so that repeated calls leave no zombie processes behind.
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(got, 16u);
  return out;
}

Block Xor(Block a, const Block& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
  return a;
}

// A network's challenge for test set 1's K and OP with a fresh SQN (TS 35.206).
std::string FreshNonce(T_Qor_UInt8 ucSqn) {
  const char* pK = "465b5ce8b199b49faa5f0a2ee238a6bc";
  const Block op = {0xcd, 0xc2, 0x02, 0xd5, 0x12, 0x3e, 0x20, 0xf6,
                    0x2b, 0x6d, 0x67, 0x6a, 0xc7, 0x2c, 0xb3, 0x18};
  Block rand{};
  std::memcpy(rand.data(), kRand, 16);
  // The argument fills the last byte of the six-byte SQN, so 0x40 gives a later number than 0x20.
  // The AMF is the test set's value.
  const T_Qor_UInt8 sqn[6] = {0, 0, 0, 0, 0, ucSqn}, amf[2] = {0xb9, 0xb9};
  // OPc is OP xor its own encryption under K, and TEMP on the next line is the encryption of RAND
  // xor OPc. Both outputs below start from these.
  const Block opc = Xor(op, Aes(pK, op));
  const Block temp = Aes(pK, Xor(rand, opc));
  Block in1{};
  // IN1 is SQN and AMF written twice, 6 + 2 bytes each time, which fills the 16-byte block.
  for (size_t i = 0; i < 2; ++i) {
    std::memcpy(in1.data() + 8 * i, sqn, 6);
    std::memcpy(in1.data() + 8 * i + 6, amf, 2);
  }
  Block rotated{};  // rot(IN1 xor OPc, 64 bits)
  const Block mixed = Xor(in1, opc);
  // Rotating by 64 bits swaps the two halves: byte 0 takes byte 8, and byte 8 takes byte 0.
  for (size_t i = 0; i < 16; ++i) rotated[i] = mixed[(i + 8) % 16];
  const Block out1 = Xor(Aes(pK, Xor(temp, rotated)), opc);
  Block c2{};
  c2[15] = 1;
  // This output uses no rotation and a constant whose last bit is 1. Its first six bytes are AK,
  // which hides the SQN in the nonce.
  const Block out2 = Xor(Aes(pK, Xor(Xor(temp, opc), c2)), opc);
  T_Qor_UInt8 bytes[32];
  std::memcpy(bytes, kRand, 16);
  for (size_t i = 0; i < 6; ++i) bytes[16 + i] = sqn[i] ^ out2[i];  // SQN xor AK
  // AUTN starts at byte 16 with six hidden SQN bytes, so AMF lies at 22 and MAC-A at 24, which
  // ends the nonce at byte 32.
  std::memcpy(bytes + 22, amf, 2);
  std::memcpy(bytes + 24, out1.data(), 8);  // MAC-A
  char* pText = nullptr;
  T_Qor_UInt32 length = 0;
  Qor_Base64Encode(bytes, sizeof bytes, &pText, &length);
  std::string nonce(pText, length);
  Qor_Free(&pText);
  return nonce;
}

TEST_F(SecurityAgreement, AkaWithAFreshSqnGivesTestSet1ResAndIntegrityKey) {
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl is not installed";
  // RES and IK depend on K, OP and RAND but not on the SQN, so the published values still hold for
  // a nonce with a different sequence number.
  const T_Qor_UInt8 res[8] = {0xa5, 0x42, 0x11, 0xd5, 0xe3, 0xba, 0x50, 0xbf};
  const T_Qor_UInt8 ik[16] = {0xf7, 0x69, 0xbc, 0xd7, 0x51, 0x04, 0x46, 0x04,
                              0x12, 0x76, 0x72, 0x71, 0x1c, 0x6d, 0x34, 0x41};
  // Capturing has to start before the first AKA run, or secrets logged there would go unnoticed.
  TraceCapture capture;
  ASSERT_TRUE(capture.IsOpen());
  T_Qor_RegSecContext* pContext = world.provider->pSecurityContext;
  T_Qor_HString hOffer = nullptr;
  T_Qor_RegAkaAnswer answer{};
  const std::string nonce = FreshNonce(0x20);
  ASSERT_EQ(Qor_RegProviderRunAka(pContext, nonce.c_str(), &answer), 10u);
  ASSERT_EQ(answer.uiResLength, 8u);
  EXPECT_EQ(std::memcmp(answer.aucRes, res, 8), 0);
  EXPECT_EQ(std::memcmp(pContext->aucIk, ik, 16), 0);
  EXPECT_EQ(agree->pKeySource, pContext);
  // The same challenge again is a replay: AUTS, no RES.
  T_Qor_RegAkaAnswer replay{};
  // A replay is still answered with 10, so a caller must look at the RES length to tell it from
  // success.
  ASSERT_EQ(Qor_RegProviderRunAka(pContext, nonce.c_str(), &replay), 10u);
  EXPECT_EQ(replay.uiResLength, 0u);
  EXPECT_NE(std::strlen(replay.acAuts), 0u);
  // A set-up whose associations cannot be installed answers no RES at all.
  Peer().peer = "no address";
  // Needs a higher SQN than the first nonce. With the old one the SIM would answer AUTS again, and
  // the failing install would not be reached.
  const std::string next = FreshNonce(0x40);
  const T_Qor_RegAkaChallenge challenge{
      next.c_str(), "ipsec-3gpp;alg=hmac-md5-96;ealg=null;spi-c=1;spi-s=2;port-c=7000;port-s=7001"};
  Qor_RegProviderBuildSecurityClient(world.provider, nullptr, &hOffer);
  T_Qor_RegAkaAnswer setup{};
  EXPECT_EQ(Qor_RegProviderSetupSecurityAgreement(world.provider, nullptr, &challenge, &setup),
            29u);
  EXPECT_EQ(setup.uiResLength, 0u);
  // The failures were reported, and no RES, key or AUTS reached the log.
  const std::string log = capture.Bytes();
  // An empty log would pass the searches below without showing anything.
  EXPECT_FALSE(log.empty());
  // Looks for the raw bytes, with explicit lengths so that the search does not depend on a
  // terminator. The hexadecimal forms follow: the whole RES, and the first eight bytes of IK.
  EXPECT_EQ(log.find(std::string(reinterpret_cast<const char*>(res), sizeof res)),
            std::string::npos);
  EXPECT_EQ(log.find(std::string(reinterpret_cast<const char*>(ik), sizeof ik)), std::string::npos);
  EXPECT_FALSE(capture.Contains("a54211d5e3ba50bf"));
  EXPECT_FALSE(capture.Contains("f769bcd751044604"));
  EXPECT_FALSE(capture.Contains(replay.acAuts));
}

// Test set 1's SQN lies far beyond the window of a fresh SIM: the SIM
// answers with AUTS (resynchronisation), and no RES or key is taken.
TEST_F(SecurityAgreement, AnSqnOutsideTheWindowIsAnsweredWithAuts) {
  T_Qor_RegSecContext* pContext = world.provider->pSecurityContext;
  T_Qor_RegAkaAnswer answer{};
  const std::string nonce = TestSet1Nonce();
  ASSERT_EQ(Qor_RegProviderRunAka(pContext, nonce.c_str(), &answer), 10u);
  EXPECT_EQ(answer.uiResLength, 0u);
  // The call succeeds, but the key source and the key flag must both stay unset, because a
  // resynchronisation yields no keys to protect traffic with.
  EXPECT_EQ(agree->pKeySource, nullptr);
  EXPECT_FALSE(pContext->bKeys);
  T_Qor_UInt8* pAuts = nullptr;
  T_Qor_UInt32 autsLength = 0;
  Qor_Base64Decode(answer.acAuts, static_cast<T_Qor_UInt32>(std::strlen(answer.acAuts)), &pAuts,
                   &autsLength);
  // AUTS consists of six bytes of hidden SQN and eight of MAC-S, 14 together.
  EXPECT_EQ(autsLength, 14u);
  Qor_Free(&pAuts);
  // Through the set-up the adapter gets the AUTS and nothing is installed.
  const T_Qor_RegAkaChallenge challenge{
      nonce.c_str(),
      "ipsec-3gpp;alg=hmac-md5-96;ealg=null;spi-c=1;spi-s=2;port-c=7000;port-s=7001"};
  T_Qor_RegAkaAnswer setup{};
  // Resynchronisation counts as success with 10, unlike the 11 for a MAC the SIM refuses, because
  // the adapter has an AUTS to send back.
  ASSERT_EQ(Qor_RegProviderSetupSecurityAgreement(world.provider, nullptr, &challenge, &setup),
            10u);
  EXPECT_EQ(setup.uiResLength, 0u);
  EXPECT_NE(std::strlen(setup.acAuts), 0u);
  EXPECT_FALSE(agree->bServer);
}

}  // namespace
