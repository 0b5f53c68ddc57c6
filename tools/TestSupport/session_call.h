// An outgoing session of the session manager as the peer tests make it: on
// line 0 from alice to a target, one audio entry, the test's listener; not
// yet started. The caller holds the ServiceManager mutex.
#ifndef OSTREL_TEST_SESSION_CALL_H
#define OSTREL_TEST_SESSION_CALL_H

#include <string>

#include "core_text.h"
#include "qor_call_info.h"
#include "qor_session_manager.h"
#include "qor_session_media.h"
#include "qor_sip_uri.h"

// bIetf: without preconditions; bSessionTimer: the session timer asked for.
inline T_Qor_HSession NewSessionTo(T_Qor_HSessionManager hManager, const std::string& target,
                                   void* pUser, const T_Qor_SessionListener& listener,
                                   bool bIetf = true, bool bSessionTimer = false) {
  T_Qor_HSession h = nullptr;
  Qor_SessionManagerCreateSession(hManager, 0, &h);
  T_Qor_HCallInfo hInfo = nullptr;
  Qor_SessionManagerGetCallInfo(h, &hInfo);
  Text local("sip:alice@127.0.0.1"), remote(target);
  T_Qor_HSipUri hLocal = nullptr, hRemote = nullptr;
  Qor_SipUriParse(&hLocal, local.h);
  Qor_SipUriParse(&hRemote, remote.h);
  Qor_SessionManagerSetLocalUri(hInfo, hLocal);
  Qor_SessionManagerSetRemoteUri(hInfo, hRemote);
  Qor_SipUriDestroy(&hLocal);
  Qor_SipUriDestroy(&hRemote);
  if (bIetf) Qor_SessionManagerSetIetfMode(hInfo);
  if (bSessionTimer) Qor_SessionManagerSetSessionTimer(hInfo, 1);
  T_Qor_UInt8 index = 0;
  T_Qor_MediaEntry* pEntry = nullptr;
  Qor_SessionManagerCreateMediaEntry(hInfo, 1, &index, &pEntry);
  T_Qor_UInt16 id = 0;
  Qor_SessionManagerAddListener(h, pUser, &listener, &id);
  return h;
}

#endif
