// The security agreement: the terminal's offer, the network's parameters
// and the associations built and installed from them.
#include <gtest/gtest.h>

#include <cstring>

#include "registration_world.h"

namespace {

using registration_test::Peer;
using registration_test::ProviderWorld;

class SecurityAgreement : public ::testing::Test {
 protected:
  SecurityAgreement() {
    Qor_RegProviderCreateSecContext(&world.provider->pSecurityContext);
    Qor_RegProviderCreateSecAgree(&world.provider->pSecurityContext->pSecAgree);
    agree = world.provider->pSecurityContext->pSecAgree;
  }
  std::string Offer() {
    T_Qor_HString hValue = nullptr;
    status = Qor_RegProviderBuildSecurityClient(world.provider, nullptr, &hValue);
    return hValue == nullptr ? "<null>" : AsciiOf(hValue);
  }
  // Keys of a successful AKA run, as the SIM would leave them.
  void GiveKeys() {
    T_Qor_RegSecContext* pContext = world.provider->pSecurityContext;
    for (size_t i = 0; i < sizeof pContext->aucIk; ++i) pContext->aucIk[i] = static_cast<T_Qor_UInt8>(i + 1);
    pContext->bKeys = true;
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
  ASSERT_EQ(QorRegReadSecurityParams(offer, &read), 10u) << offer;
  EXPECT_EQ(offer.rfind("ipsec-3gpp;alg=hmac-md5-96;ealg=des-ede3-cbc;port-c=5062;port-s=5064;", 0),
            0u)
      << offer;
  EXPECT_GE(read.uiSpiC, 256u);
  EXPECT_GE(read.uiSpiS, 256u);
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
  EXPECT_EQ(QorRegIntegrityCode(agree->server.alg), 1);
  T_Qor_HString hClient = nullptr, hVerify = nullptr;
  Qor_RegProviderGetSecurityTexts(agree, &hClient, &hVerify);
  EXPECT_EQ(AsciiOf(hVerify), pValue);
  agree->server.uiSpiC = 5;  // marks the record: an unchanged value leaves it
  ASSERT_EQ(Qor_RegProviderParseSecurityServer(agree, pValue), 10u);
  EXPECT_EQ(agree->server.uiSpiC, 5u);
  EXPECT_EQ(Qor_RegProviderParseSecurityServer(agree, "ipsec-3gpp;alg=hmac-md5-96"), 11u);
  Qor_RegProviderClearSecurityServer(agree);
  Qor_RegProviderGetSecurityTexts(agree, &hClient, &hVerify);
  EXPECT_EQ(hVerify, nullptr);
}

TEST_F(SecurityAgreement, AssociationsFollowTheAgreedPortsSpisAndIntegrityKey) {
  Offer();
  GiveKeys();
  ASSERT_EQ(Qor_RegProviderParseSecurityServer(
                agree, "ipsec-3gpp;alg=hmac-sha-1-96;ealg=null;spi-c=1111;spi-s=2222;port-c=7000;"
                       "port-s=7001"),
            10u);
  CoreText peer("10.0.0.1"), local("10.0.0.2");
  T_Qor_SecurityEntry* pEntry = nullptr;
  ASSERT_EQ(QorRegBuildAssociations(*agree, peer, local, &pEntry), 10u);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(pEntry->hPairs, &count);
  ASSERT_EQ(count, 6u);
  struct Row {
    T_Qor_UInt32 direction, spi;
    T_Qor_UInt16 from, to;
    const char* dest;
  };
  const QorSecParams& o = agree->offer;
  const Row rows[] = {{0, o.uiSpiS, 7000, o.usPortS, "10.0.0.2"},
                      {1, 2222, o.usPortC, 7001, "10.0.0.1"},
                      {0, o.uiSpiS, 7000, o.usPortS, "10.0.0.2"},
                      {0, o.uiSpiC, 7001, o.usPortC, "10.0.0.2"},
                      {1, 2222, o.usPortC, 7001, "10.0.0.1"},
                      {1, 1111, o.usPortS, 7000, "10.0.0.1"}};
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(pEntry->hPairs, i, &item);
    const auto* pPair = static_cast<const T_Qor_SecurityPair*>(item);
    const T_Qor_SecurityAssociation& sa = *pPair->pAssociation;
    EXPECT_EQ(sa.uiDirection, rows[i].direction) << i;
    EXPECT_EQ(sa.uiSpi, rows[i].spi) << i;
    EXPECT_EQ(pPair->pPolicy->usLocalPort, rows[i].from) << i;
    EXPECT_EQ(pPair->pPolicy->usRemotePort, rows[i].to) << i;
    EXPECT_EQ(AsciiOf(sa.hDestAddress), rows[i].dest) << i;
    EXPECT_NE(pPair->pPolicy->ucProtocol, 0) << "no ICMP policy for SIP ports, row " << i;
    // IK is the integrity key; HMAC-SHA-1-96 stretches it with zero bits.
    EXPECT_EQ(std::memcmp(sa.aucKey, world.provider->pSecurityContext->aucIk, 16), 0) << i;
    EXPECT_EQ(sa.iKeyFill, 0) << i;
    EXPECT_EQ(sa.uiIntegrity, 1u) << i;
  }
  Qor_SecurityProviderDestroyEntry(&pEntry);
}

TEST_F(SecurityAgreement, AnInstallThatCannotBeMadeFailsTheSetUp) {
  Offer();
  GiveKeys();
  // A cipher the security provider cannot install.
  ASSERT_EQ(Qor_RegProviderParseSecurityServer(
                agree, "ipsec-3gpp;alg=hmac-md5-96;ealg=des-ede3-cbc;spi-c=1;spi-s=2;port-c=7000;"
                       "port-s=7001"),
            10u);
  EXPECT_EQ(Qor_RegProviderInstallAssociations(agree, nullptr), 32u);
  // An install the provider refuses (an address that is none).
  ASSERT_EQ(Qor_RegProviderParseSecurityServer(
                agree, "ipsec-3gpp;alg=hmac-md5-96;ealg=null;spi-c=1;spi-s=2;port-c=7000;"
                       "port-s=7001"),
            10u);
  Peer().peer = "not an address";
  EXPECT_EQ(Qor_RegProviderInstallAssociations(agree, nullptr), 29u);
  T_Qor_UInt32 count = 9;
  Qor_VectorGetSize(agree->hAssociations, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Qor_RegProviderIncrementSaUseCount(1, agree), 12u);
  EXPECT_EQ(Qor_RegProviderIncrementSaUseCount(1, nullptr), 10u);
}

TEST_F(SecurityAgreement, ShortNonceOrRefusedNetworkAnswers11) {
  T_Qor_RegAkaAnswer answer{};
  T_Qor_RegAkaChallenge challenge{"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", nullptr};  // 31 bytes
  EXPECT_EQ(Qor_RegProviderSetupSecurityAgreement(world.provider, nullptr, &challenge, &answer),
            11u);
  // 32 bytes whose MAC the SIM does not accept.
  challenge.pcNonce = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  EXPECT_EQ(Qor_RegProviderSetupSecurityAgreement(world.provider, nullptr, &challenge, &answer),
            11u);
  EXPECT_EQ(answer.uiResLength, 0u);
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
    Qor_RegProviderFillAkaHooks(world.provider, &settings.hooks);
    Qor_SipAuthCreateContext(&settings, &hAuth);
  }
  ~AkaHooks() override { Qor_SipAuthDestroyContext(&hAuth); }
  T_Qor_Status Challenge(const std::string& nonce, const std::string& server) {
    const std::string text =
        "SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
        "From: <sip:alice@ims.example.net>;tag=1\r\nTo: <sip:alice@ims.example.net>;tag=2\r\n"
        "Call-ID: c1\r\nCSeq: 1 REGISTER\r\n"
        "WWW-Authenticate: Digest realm=\"ims.example.net\", nonce=\"" + nonce +
        "\", algorithm=AKAv1-MD5\r\n" + (server.empty() ? "" : "Security-Server: " + server + "\r\n") +
        "Content-Length: 0\r\n\r\n";
    x_IFX_SIP_Message* pResponse = nullptr;
    IFX_SIP_MsgAlloc(&pResponse);
    EXPECT_EQ(IFX_SIP_MsgDecode(pResponse, text.data(), static_cast<uint32_t>(text.size())), 0);
    const T_Qor_Status status = Qor_SipAuthHandleChallenge(hAuth, pResponse, "127.0.0.1:5060");
    IFX_SIP_MsgRelease(&pResponse);
    return status;
  }
  T_Qor_SipAuthContext hAuth = nullptr;
};

TEST_F(AkaHooks, RequestsCarryTheOfferAndARefusedNetworkInstallsNothing) {
  T_Qor_SipAuthAkaHooks hooks{};
  Qor_RegProviderFillAkaHooks(world.provider, &hooks);
  const T_Qor_SipSecurityAgreement* pAgreement = hooks.fnGetSecurityAgreement(hooks.pOwner);
  ASSERT_NE(pAgreement, nullptr);
  EXPECT_EQ(std::string(pAgreement->pcClient).rfind("ipsec-3gpp;alg=hmac-md5-96;", 0), 0u);
  EXPECT_EQ(pAgreement->pcVerify, nullptr);
  // 32 bytes whose MAC the SIM refuses: the challenge is not answered.
  Challenge("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
            "ipsec-3gpp;alg=hmac-md5-96;ealg=null;spi-c=1;spi-s=2;port-c=7000;port-s=7001");
  T_Qor_UInt8 secret[16];
  T_Qor_UInt32 length = 99;
  Qor_SipAuthGetSecret(hAuth, secret, sizeof secret, &length);
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(agree->bServer);
  T_Qor_UInt32 count = 9;
  Qor_VectorGetSize(agree->hAssociations, &count);
  EXPECT_EQ(count, 0u);
}

}  // namespace
