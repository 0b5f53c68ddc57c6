// What an IMS line's REGISTER carries for a security agreement: the
// sec-agree option tags and the agreement's Security-Client and
// Security-Verify, only with IMS AKA and an agreement in force.
#include <map>

#include "reg_client_world.h"

namespace {

using namespace reg_client_test;

// The registration side's agreement, as its hooks hand it out.
struct Agreement {
  // The two texts differ in their ports, 5062 and 5064 against 7000 and 7001, so a test can tell
  // if Security-Client and Security-Verify were swapped.
  T_Qor_SipSecurityAgreement texts{"ipsec-3gpp;alg=hmac-sha-1-96;port-c=5062;port-s=5064",
                                   "ipsec-3gpp;alg=hmac-sha-1-96;port-c=7000;port-s=7001",
                                   nullptr};
  bool inForce = true;
  // Static because the hook is a plain function pointer; the object comes back through owner. Null
  // stands for no agreement in force.
  static const T_Qor_SipSecurityAgreement* Get(void* owner) {
    auto* self = static_cast<Agreement*>(owner);
    return self->inForce ? &self->texts : nullptr;
  }
};

class RegisterDecoration : public RegClientWorld {
 protected:
  RegisterDecoration() : RegClientWorld("YES", "IMS_AKA") {
    T_Qor_SipAdapterNeighbours neighbours{};
    neighbours.xAuthHooks = {&agreement_, nullptr, nullptr, &Agreement::Get};
    Qor_SipAdapterSetNeighbours(&neighbours);
  }
  // Runs before agreement_ is destroyed, so the adapter is not left with a hook into a dead
  // object.
  ~RegisterDecoration() override { Qor_SipAdapterSetNeighbours(nullptr); }
  // The headers DecorateRegister writes into an empty REGISTER.
  std::map<std::string, std::string> Decorated(T_Qor_HSipRegClient hClient) {
    x_IFX_SIP_Message* pMsg = nullptr;
    IFX_SIP_MsgAlloc(&pMsg);
    IFX_SIP_MsgSetMethod(pMsg, "REGISTER");
    IFX_SIP_MsgSetRequestUri(pMsg, "sip:ostrel.test");
    EXPECT_EQ(e_Qor_Status_Success, Qor_SipRegClientDecorateRegister(hClient, pMsg));
    std::map<std::string, std::string> headers;
    for (const char* pName : {"Require", "Proxy-Require", "Security-Client", "Security-Verify"}) {
      // Only headers found are entered, so an empty map proves that all four are absent.
      x_IFX_SIP_Header xHeader{};
      char acValue[256] = {};
      if (IFX_SIP_GetHeaderByName(pMsg, pName, 1, &xHeader) == 0 &&
          IFX_SIP_HdrGetValue(&xHeader, acValue, sizeof acValue) == 0)
        headers[pName] = acValue;
    }
    IFX_SIP_MsgRelease(&pMsg);
    return headers;
  }
  Agreement agreement_;
};

TEST_F(RegisterDecoration, AnAkaRegisterUnderAnAgreementAsksForItAndCarriesItsTexts) {
  T_Qor_HSipRegClient& hClient = NewClient(600);
  const std::map<std::string, std::string> expected{
      {"Require", "sec-agree"},
      {"Proxy-Require", "sec-agree"},
      {"Security-Client", agreement_.texts.pcClient},
      {"Security-Verify", agreement_.texts.pcVerify}};
  // Comparing whole maps also catches a missing header or a wrong value in any of the four.
  EXPECT_EQ(Decorated(hClient), expected);
  // The same client is decorated again, which shows that the agreement is looked up for each
  // REGISTER and not remembered from the first.
  agreement_.inForce = false;
  EXPECT_TRUE(Decorated(hClient).empty()) << "no agreement, no sec-agree";
  // Back in force, so that only the change to Digest can explain the empty result.
  agreement_.inForce = true;
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipRegClientSetAuthType(hClient, e_Qor_SipAuthType_Digest));
  EXPECT_TRUE(Decorated(hClient).empty()) << "security agreement is for IMS AKA only";
}

}  // namespace
