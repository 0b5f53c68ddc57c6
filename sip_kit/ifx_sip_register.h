// The kit's register engine: REGISTER clients of one instance, each with an
// application-data slot, bound to an interface, sending through a next hop.
// A client keeps one Call-ID and From tag for its life and raises CSeq by
// one per REGISTER (RFC 3261 section 10.2). Its outcomes reach the
// register-client callback set of the instance (x_IFX_SIP_RegClientCallbacks)
// on the SIP stack thread, without the kit mutex held:
//   [0] time-out  (iType, const x_IFX_SIP_RegEvent*, pAppData)
//   [1] encode    (pMsg, const x_IFX_SIP_RegEvent*, pAppData): -1 cancels the send
//   [2] response  (pMsg, const x_IFX_SIP_RegEvent*, pAppData): every final response
//   [3] next hop  (const char* pcHost, uintptr_t usPort, pAppData): the address resolved
//   [4] state     (iState, const x_IFX_SIP_RegEvent*, pAppData), after the response
// Clients are named by id (slot and generation), never by pointer; a late
// call with the id of a released client is refused. Operations answer 0 or -1.
#ifndef IFX_SIP_REGISTER_H
#define IFX_SIP_REGISTER_H

#include <cstdint>

#include "ifx_sip_kit.h"

typedef uint32_t x_IFX_SIP_RegClientId;  // 0 names none

// Time-out types: the next hop failed, the send failed on the transport,
// the kit could not send at all (an encode refusal included), no final
// response within the transaction time-out.
enum e_IFX_SIP_RegTimeout : int {
  IFX_SIP_REG_TIMEOUT_ADDRESS = 0,
  IFX_SIP_REG_TIMEOUT_TRANSPORT = 1,
  IFX_SIP_REG_TIMEOUT_NOT_SENT = 2,
  IFX_SIP_REG_TIMEOUT_NO_RESPONSE = 8,
  IFX_SIP_REG_TIMEOUT_NO_TIMER = 9,  // not sent: no timer was left for its time-out
};

// States the engine reports after a final response or a failed lookup.
enum e_IFX_SIP_RegState : int {
  IFX_SIP_REG_STATE_PROXY_AUTH = 3,    // 407
  IFX_SIP_REG_STATE_AUTH = 4,          // 401
  IFX_SIP_REG_STATE_UNREGISTERED = 6,  // 2xx to a REGISTER with expiry 0
  IFX_SIP_REG_STATE_REDIRECTED = 7,    // 3xx
  IFX_SIP_REG_STATE_FAILED = 9,        // any other failure response
  IFX_SIP_REG_STATE_DNS_FAILED = 10,   // the next hop's name did not resolve
};

// What each callback learns of the client; valid during the call only.
struct x_IFX_SIP_RegEvent {
  x_IFX_SIP_RegClientId uiClient;
  x_IFX_SIP_Message* pMsg;  // the response, or null
};

// Registers the register-client set of a running instance from any thread
// (IFX_SIP_RegisterRegClientCallbacks serves the start-up, before the loop runs).
int IFX_SIP_RegClientSetCallbacks(uint8_t ucInstance, const x_IFX_SIP_RegClientCallbacks* pSet);
int IFX_SIP_RegClientCreate(void* pAppData, x_IFX_SIP_RegClientId* puiClient);
// The instance (running) and interface the client's REGISTERs leave by.
int IFX_SIP_RegClientBind(x_IFX_SIP_RegClientId uiClient, uint8_t ucInstance, uint8_t ucInterface);
// Where every REGISTER goes (a name is resolved first); usLocalPort 0 sends
// from the interface's port. Without one the registrar is located from its
// URI (RFC 3263), and the next-hop callback names where its answer came from.
int IFX_SIP_RegClientSetNextHop(x_IFX_SIP_RegClientId uiClient, const char* pcAddress,
                                uint16_t usLocalPort, uint16_t usPort, uint8_t ucTransport);
// Sends a REGISTER to pcRegistrar for the address of record pcAor with
// Expires uiExpires. pMsg (may be null) gives further headers; the kit owns
// it from this call on. Refused while a REGISTER of the client is running.
// A REGISTER with expiry 0 ends the client once its 2xx is reported.
// IFX_SIP_ERR_NO_TIMER at once (nothing sent) when no timer is left for
// its time-out.
int IFX_SIP_SendRegisterRequest(x_IFX_SIP_RegClientId uiClient, x_IFX_SIP_Message* pMsg,
                                uint32_t uiExpires, const char* pcRegistrar, const char* pcAor,
                                uint32_t uiFlags);
// A copy of the last final response (the caller releases it); -1 when none.
int IFX_SIP_RegClientGetLastResponse(x_IFX_SIP_RegClientId uiClient, x_IFX_SIP_Message** ppCopy);
// Forgets the client: a running REGISTER reports nothing more.
int IFX_SIP_RegClientRelease(x_IFX_SIP_RegClientId uiClient);
// Any thread: a keep-alive (a double CRLF, RFC 5626 3.5.1) on the flow of
// every client of the interface whose REGISTER was accepted: on its TCP
// connection, or as a datagram to the registrar. The number of flows.
int IFX_SIP_RegClientKeepAlive(uint8_t ucInstance, uint8_t ucInterface);

#endif
