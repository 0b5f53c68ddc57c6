// Inside the conference: the record behind a handle, shared by the
// participant list and the subscription, and the list helpers. The
// subscription's operations take the ServiceManager mutex; the list's run
// under it already (the IM session holds it).
#ifndef QOR_CONFERENCE_PRIVATE_H
#define QOR_CONFERENCE_PRIVATE_H

#include <string>
#include <vector>

#include "qor_event_manager.h"
#include "qor_im_conference.h"
#include "qor_mutex.h"
#include "qor_timer.h"
#include "qor_trace.h"

namespace qor_conference {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Msrp;
enum : T_Qor_UInt16 {
  fnParse = 231,
  fnApply = 232,
  fnSubscribe = 233,
  fnNotify = 234,
  fnList = 235,
};

using Uris = std::vector<std::string>;

}  // namespace qor_conference

struct T_Qor_ConferenceRecord {
  T_Qor_UInt32 uiId;  // the registry's number, which the event manager's callbacks carry
  T_Qor_ConferenceOwner owner;
  qor_conference::Uris participants;
  T_Qor_UInt32 uiVersion;   // of the last document applied
  T_Qor_Bool bAwaitingFull;  // a gap was seen: only a full state applies
  T_Qor_HString hFocusUri, hLocalUri;
  T_Qor_HEventSubscription hSubscription;
  T_Qor_UInt16 usListenerId;
  T_Qor_Timer hRefreshTimer;  // made at the first gap or renewal
  T_Qor_Bool bRenew;          // the focus ended the subscription asking for a fresh one
  T_Qor_Bool bRenewed;        // a fresh one was made and no document taken since
};

namespace qor_conference {

// Holds the ServiceManager mutex; without a ServiceManager (the list
// alone, in its tests) there is nothing to hold.
class ServiceLock {
 public:
  ServiceLock();
  ~ServiceLock();
  ServiceLock(const ServiceLock&) = delete;
  ServiceLock& operator=(const ServiceLock&) = delete;

 private:
  T_Qor_Mutex m_hMutex;
};

std::string TextOf(T_Qor_HString hText);
// The strings as a list, or the list's strings; 29 for more than a list holds.
T_Qor_Status ToList(const Uris& uris, T_Qor_UriList* pList);
Uris FromList(const T_Qor_UriList& list);
// The live conference of a callback's number; null once it is destroyed.
T_Qor_ConferenceRecord* Find(T_Qor_UserData pNumber);

}  // namespace qor_conference

#endif
