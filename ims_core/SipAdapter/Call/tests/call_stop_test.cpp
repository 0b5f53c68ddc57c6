// A call its owner still holds when the adapter goes is freed with the
// adapter (the leak checker of the sanitizer build sees one that is not),
// and the owner's later destroy of the handle is harmless.
#include <gtest/gtest.h>

#include <string>

#include "controller_world.h"
#include "qor_service_manager.h"
#include "qor_sip_call_private.h"

namespace {

x_IFX_SIP_Message* Invite() {
  const std::string wire =
      "INVITE sip:a@h SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK2\r\n"
      "From: <sip:b@h>;tag=2\r\nTo: <sip:a@h>\r\nCall-ID: stop\r\nCSeq: 1 INVITE\r\n"
      "Contact: <sip:b@127.0.0.1>\r\nContent-Length: 0\r\n\r\n";
  x_IFX_SIP_Message* pMsg = nullptr;
  IFX_SIP_MsgAlloc(&pMsg);
  IFX_SIP_MsgDecode(pMsg, wire.data(), static_cast<uint32_t>(wire.size()));
  return pMsg;
}

TEST(CallsAtStop, ACallStillListedGoesWithTheAdapter) {
  controller_test::World world(controller_test::PuidListEntry({"sip:a@h"}));
  ASSERT_EQ(e_Qor_Status_Success, world.createStatus);
  Qor_SipCallInstallRouting();
  T_Qor_HSipAdapter hAdapter = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipAdapterCreateContext(0, &hAdapter));
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSetSipAdapter(world.manager, hAdapter));
  x_IFX_SIP_Message* pInvite = Invite();
  T_Qor_HSipCall hCall = nullptr;
  ASSERT_EQ(e_Qor_Status_Success, Qor_SipCallCreateIncoming(&hCall, hAdapter, 7, pInvite));
  IFX_SIP_MsgRelease(&pInvite);
  Qor_SipAdapterLock(hAdapter);
  T_Qor_UInt32 uiCount = 0;
  Qor_SipRegistryGetCount(e_Qor_SipRegistry_Calls, &uiCount);
  Qor_SipAdapterUnlock(hAdapter);
  EXPECT_EQ(1u, uiCount);
  // The adapter goes while the owner still holds the call.
  Qor_ServiceManagerSetSipAdapter(world.manager, nullptr);
  Qor_SipAdapterDestroyContext(&hAdapter);
  Qor_SipCallDestroy(&hCall);  // finds no adapter and no listing: nothing to do
  EXPECT_EQ(nullptr, hCall);
}

}  // namespace
