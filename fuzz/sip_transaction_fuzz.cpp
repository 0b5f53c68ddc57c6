// Arbitrary bytes arriving at the transaction layer while one client INVITE,
// one client MESSAGE and one server transaction are live, followed by every
// timer: nothing may crash, leak or read out of bounds, and a datagram that is
// not a response to our branch never moves the client transactions.
#include <cstdint>
#include <string>

#include "transaction_fake_net.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

IFX_SIP_Txn* Send(FakeNet& net, const std::string& sMethod) {
  const std::string sText = sMethod +
                            " sip:bob@127.0.0.1:5080 SIP/2.0\r\nFrom: <sip:a@x>;tag=1\r\n"
                            "To: <sip:b@y>\r\nCall-ID: fz\r\nCSeq: 1 " +
                            sMethod + "\r\nContent-Length: 0\r\n\r\n";
  IFX_SIP_Txn* pTxn = nullptr;
  IFX_SIP_TxnCreate(net.pLayer, nullptr, &pTxn);
  x_IFX_SIP_Message* pRequest = FakeNet::Message(sText);
  if (IFX_SIP_TxnSendRequest(pTxn, pRequest) != 0) IFX_SIP_MsgRelease(&pRequest);
  return pTxn;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FakeNet net(500);
  IFX_SIP_Txn* pInvite = Send(net, "INVITE");
  IFX_SIP_Txn* pMessage = Send(net, "MESSAGE");
  net.Receive(
      "OPTIONS sip:me@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKsrv\r\n"
      "From: <sip:b@y>;tag=2\r\nTo: <sip:me@x>\r\nCall-ID: s\r\nCSeq: 1 OPTIONS\r\n\r\n");
  const std::string sInput(reinterpret_cast<const char*>(data), size);
  net.Receive(sInput);
  const bool bOurs = sInput.find("z9hG4bK0") != std::string::npos;
  Require(bOurs || IFX_SIP_TxnGetState(pInvite) == IFX_SIP_TXN_CALLING);
  Require(bOurs || IFX_SIP_TxnGetState(pMessage) == IFX_SIP_TXN_TRYING);
  net.Advance(70000);
  IFX_SIP_TxnRelease(&pInvite);
  IFX_SIP_TxnRelease(&pMessage);
  return 0;
}
