// An IMS AKA line through the adapter, with sipp as the proxy: AKAv1-MD5
// challenges whose nonces are built from conformance test set 1 (TS 35.208;
// the World's SIM holds its K and OP), a wrong rspauth, a refused sequence
// number, and the security-agreement headers. The registration side is a
// stand-in that runs the SIM's AKA; what went over the wire is read from
// sipp's message log and checked with Python's hashlib and base64.
#include <fstream>
#include <sstream>

#include "aka_test_set.h"
#include "qor_component_container.h"
#include "qor_sim_provider.h"
#include "running_adapter.h"

namespace {

using namespace sip_adapter_test;

using aka_test_set::Nonce;
using aka_test_set::Python;
using Bytes = aka_test_set::Bytes;

const char kAkStar[] = "451e8beca43b";  // SQNms 0 xor AK*: the AUTS of a fresh card
constexpr uint64_t kSqnTooFarAhead = 0xff9bb4d0b607;

// The registration side: the SIM's AKA on the challenge's nonce; under an
// agreement it keeps the Security-Server of the challenge as the text to verify.
struct Registration {
  T_Qor_SipSecurityAgreement agreement{};
  bool inForce = false;
  std::string server;

  static T_Qor_Status Process(void* owner, T_Qor_SipAuthContext h,
                              const x_IFX_SIP_Message* pResponse) {
    auto* self = static_cast<Registration*>(owner);
    char nonce[512];
    if (Qor_SipAuthGetNonce(h, nonce, sizeof nonce) != e_Qor_Status_Success)
      return e_Qor_Status_UnknownFailure;
    const Bytes bytes = Oracle_FromHex(Python(
        "import base64,sys;print(base64.b64decode(sys.argv[1],validate=True).hex())", {nonce}));
    if (bytes.size() < 32) return e_Qor_Status_UnknownFailure;
    x_IFX_SIP_Header header{};
    char value[512];
    if (self->inForce && IFX_SIP_GetHeaderByName(pResponse, "Security-Server", 1, &header) == 0 &&
        IFX_SIP_HdrGetValue(&header, value, sizeof value) == 0) {
      self->server = value;
      self->agreement.pcServer = self->agreement.pcVerify = self->server.c_str();
    }
    T_Qor_ComponentContainer container = nullptr;
    Qor_ComponentContainerGetInstance(&container);
    T_Qor_AkaChallenge challenge{};
    challenge.ucRandLength = QOR_AKA_RAND_SIZE;
    std::copy(bytes.begin(), bytes.begin() + 16, challenge.aucRand);
    challenge.ucAutnLength = QOR_AKA_AUTN_SIZE;
    std::copy(bytes.begin() + 16, bytes.begin() + 32, challenge.aucAutn);
    T_Qor_AkaResult result{};
    if (Qor_SimProviderAuthenticate(container->m_hSimProvider, &challenge, &result) !=
            e_Qor_Status_Success ||
        result.uiStatus == e_Qor_Aka_MacFailure)
      return e_Qor_Status_UnknownFailure;
    if (result.uiStatus == e_Qor_Aka_SyncFailure)
      return Qor_SipAuthSetAuts(
          h,
          Python("import base64,sys;print(base64.b64encode(bytes.fromhex(sys.argv[1])).decode())",
                 {Oracle_ToHex(Bytes(result.aucAuts, result.aucAuts + result.ucAutsLength))})
              .c_str());
    return Qor_SipAuthSetSecret(h, result.aucRes, result.ucResLength);
  }
  static const T_Qor_SipSecurityAgreement* Agreement(void* owner) {
    auto* self = static_cast<Registration*>(owner);
    return self->inForce ? &self->agreement : nullptr;
  }
};

class AkaAdapter : public OnlineAdapter {
 protected:
  AkaAdapter() : OnlineAdapter("IMS_AKA") {
    T_Qor_SipAdapterNeighbours neighbours{};
    neighbours.xAuthHooks = {&registration_, &Registration::Process, &Registration::Process,
                             &Registration::Agreement};
    Qor_SipAdapterSetNeighbours(&neighbours);
  }
  void SetUp() override {
    if (access(kSippPath, X_OK) != 0) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    OnlineAdapter::SetUp();
  }
  // One MESSAGE against sipp as the proxy playing pScenario with the nonce;
  // the outcome, and the Authorization of the last request sipp received.
  std::pair<T_Qor_Status, int> Exchange(const std::string& scenario, const std::string& nonce,
                                        std::string* pCredentials) {
    const std::string log = std::filesystem::current_path().string() + "/sipp_messages.log";
    std::vector<std::string> args = SippArgs("", sippPort_);
    args[1] = scenario;
    args.insert(args.end(), {"-key", "nonce", nonce, "-trace_msg", "-message_file", log});
    args.insert(args.begin(), "127.0.0.1:" + std::to_string(port_));
    int exit = -1;
    std::thread sipp([&] { exit = RunSipp(args); });
    EXPECT_TRUE(WaitUntilListening(sippPort_, false));
    const auto result = SendMessage(adapter_, [&] { sipp.join(); });
    EXPECT_EQ(0, exit) << "sipp's scenario failed: " << scenario;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Authorization: ", 0) == 0) *pCredentials = line.substr(15);
    while (!pCredentials->empty() && pCredentials->back() == '\r') pCredentials->pop_back();
    return result;
  }
  Registration registration_;
};

TEST_F(AkaAdapter, AnAkaChallengeIsAnsweredWithResAndAWrongRspauthFailsTheRequest) {
  std::string credentials;
  const auto result =
      Exchange(std::string(SIP_AUTH_SIPP_DIR) + "/uas_aka_rspauth.xml", Nonce(1), &credentials);
  EXPECT_EQ(e_Qor_Status_UnknownFailure, result.first) << "the 200 proved nothing";
  EXPECT_EQ(200, result.second);
  const std::string both = aka_test_set::Recomputed(credentials, "MESSAGE");
  ASSERT_NE(std::string::npos, both.find(" ")) << credentials;
  EXPECT_EQ(both.substr(0, both.find(' ')), both.substr(both.find(' ') + 1))
      << "RES of the test set is the password: " << credentials;
}

TEST_F(AkaAdapter, ARefusedSequenceNumberIsAnsweredWithAutsOfTheCardsSequenceNumber) {
  std::string credentials;
  const auto result = Exchange(std::string(SIP_ADAPTER_SIPP_DIR) + "/uas_aka_resync.xml",
                               Nonce(kSqnTooFarAhead), &credentials);
  EXPECT_EQ(e_Qor_Status_Success, result.first);
  const size_t at = credentials.find("auts=\"");
  ASSERT_NE(std::string::npos, at) << credentials;
  const std::string auts = credentials.substr(at + 6, credentials.find('"', at + 6) - at - 6);
  EXPECT_EQ(kAkStar,
            Python("import base64,sys;print(base64.b64decode(sys.argv[1],validate=True)[:6].hex())",
                   {auts}));
}

TEST_F(AkaAdapter, UnderAnAgreementSecurityClientGoesFirstAndSecurityVerifyAfterTheChallenge) {
  registration_.inForce = true;
  registration_.agreement.pcClient =
      "ipsec-3gpp; alg=hmac-sha-1-96; spi-c=3333; spi-s=4444; port-c=5062; port-s=5064";
  std::string credentials;
  const auto result =
      Exchange(std::string(SIP_ADAPTER_SIPP_DIR) + "/uas_sec_agree.xml", Nonce(1), &credentials);
  EXPECT_EQ(e_Qor_Status_Success, result.first)
      << "sent although the access network names no cell for P-Access-Network-Info";
  EXPECT_EQ(200, result.second);
}

}  // namespace
