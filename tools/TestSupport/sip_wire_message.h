// A SIP message read by the kit from wire text, for tests and fuzz targets
// of components that take received requests, on an adapter handle that
// never reaches the network.
#ifndef SIP_WIRE_MESSAGE_H
#define SIP_WIRE_MESSAGE_H

#include <cstdint>
#include <string>

#include "ifx_sip_message.h"
#include "qor_sip_message.h"

// Some adapter for messages and requests that never reach the network.
inline T_Qor_HSipAdapter OfflineAdapter() {
  static int adapter;
  return reinterpret_cast<T_Qor_HSipAdapter>(&adapter);
}

// Null when the text does not parse.
inline T_Qor_HSipMessage FromWire(const std::string& text) {
  x_IFX_SIP_Message* pWire = nullptr;
  IFX_SIP_MsgAlloc(&pWire);
  T_Qor_HSipMessage h = nullptr;
  if (IFX_SIP_MsgDecode(pWire, text.data(), static_cast<uint32_t>(text.size())) == 0)
    Qor_SipMessageCreateFromStackCopy(OfflineAdapter(), pWire, 1, &h);
  IFX_SIP_MsgRelease(&pWire);
  return h;
}

#endif
