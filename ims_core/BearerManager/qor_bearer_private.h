// The bearer manager's records and its view of the link component. Private
// to the bearer manager; the records are guarded by the manager's mutex.
#ifndef QOR_BEARER_PRIVATE_H
#define QOR_BEARER_PRIVATE_H

#include <vector>

#include "qor_bearer_selection.h"
#include "qor_mutex.h"
#include "qor_timer.h"

// The link component calls the manager makes, and the configuration switch
// for secondary contexts: the link monitor's by default, a test's fakes.
struct T_Qor_BearerLinkOps {
  T_Qor_Status (*pfnGetComponent)(T_Qor_UInt32 linkType, T_Qor_LinkComponent* phComponent);
  T_Qor_Bool (*pfnSecondaryConfigured)();
  decltype(&Qor_LinkComponentGetCapabilities) pfnGetCapabilities;
  decltype(&Qor_LinkComponentGetActiveContext) pfnGetActiveContext;
  decltype(&Qor_LinkComponentGetContextQos) pfnGetContextQos;
  decltype(&Qor_LinkComponentActivateSecondaryContext) pfnActivateSecondary;
  decltype(&Qor_LinkComponentModifyContext) pfnModify;
  decltype(&Qor_LinkComponentReleaseContext) pfnRelease;
  decltype(&Qor_LinkComponentRegisterListener) pfnRegisterListener;
  decltype(&Qor_LinkComponentUnregisterListener) pfnUnregisterListener;
};
// Installs the calls (copied) for the process; null puts back the link monitor's.
void Qor_QosSetLinkOps(const T_Qor_BearerLinkOps* pOps);
const T_Qor_BearerLinkOps& Qor_QosLinkOps();

struct T_Qor_QosSessionRecord {
  std::vector<T_Qor_QosMedia*> media;  // at the media's index
  T_Qor_HString hAuthToken;
  T_Qor_QosSdpContext hSdp;
  T_Qor_BearerManager hManager;
  T_Qor_UserData pUserData;
  T_Qor_Bool bBusy;
  T_Qor_QosResultFunction fpResult;
  T_Qor_UInt16 usPending;
  T_Qor_UInt32 eLinkType;
  T_Qor_Bool bSecondaryEnabled;
  T_Qor_Bool bPrimaryQosEnabled;
  // What the link component's answers carry: a session made later at the
  // same address must not take a destroyed one's answers.
  uintptr_t serial;
};

struct T_Qor_QosListenerEntry {
  T_Qor_QosListener callbacks;
  T_Qor_UserData user;
  T_Qor_UInt16 usId;
};

struct T_Qor_QosDelivery;

struct T_Qor_BearerManagerRecord {
  T_Qor_Mutex hMutex;
  T_Qor_BearerLists lists;
  std::vector<T_Qor_QosSession> sessions;
  std::vector<T_Qor_QosListenerEntry> listeners;
  std::vector<T_Qor_QosDelivery*> deliveries;
  uintptr_t nextSerial;
  T_Qor_UInt16 usNextListenerId;
  T_Qor_UInt16 usLinkListenerId;
  T_Qor_LinkComponent hCellular;
};

// The process's manager, null when none; results and events look it up.
T_Qor_BearerManager Qor_QosManagerInstance();
// The manager's lock, which handlers take before they look the manager up.
T_Qor_Mutex Qor_QosManagerMutex();
bool Qor_QosSessionLive(T_Qor_BearerManager hManager, T_Qor_QosSession hSession);
// The live session with that serial, or null.
T_Qor_QosSession Qor_QosSessionOfSerial(T_Qor_BearerManager hManager, uintptr_t serial);
T_Qor_UserData Qor_QosSerialOf(T_Qor_QosSession hSession);

T_Qor_QosProfile Qor_QosProfileOfParams(const T_Qor_QosParams& params);
T_Qor_UInt32 Qor_QosLargerMax(const T_Qor_QosProfile& profile);
// Takes the bearer out of the list its requested class put it in.
void Qor_QosUnlistBearer(T_Qor_BearerLists* pLists, T_Qor_Bearer* pBearer);

// The results of every media entry; bRequestedFromBearer takes the requested
// bandwidth from the bearer (a report at once), else from the media.
std::vector<T_Qor_QosMediaResult> Qor_QosBuildResults(T_Qor_QosSession hSession,
                                                      bool bRequestedFromBearer);
// Delivers the results with status 10 20 ms later on the timer worker.
void Qor_QosDeliverLater(T_Qor_QosSession hSession, std::vector<T_Qor_QosMediaResult> results);
// The session's deliveries not yet made go nowhere (session destruction).
void Qor_QosForgetDeliveries(T_Qor_BearerManager hManager, T_Qor_QosSession hSession);
// Stops and frees the deliveries not yet made (manager destruction).
void Qor_QosDropDeliveries(T_Qor_BearerManager hManager);

// Reserve's body on a locked manager, shared with the fall-back to the primary context.
T_Qor_Status Qor_QosReserveLocked(T_Qor_QosSession hSession);

// The link component's result handlers and context-event handler.
void Qor_QosActivationResult(T_Qor_UserData user, T_Qor_Status status, T_Qor_UInt16 cause,
                             T_Qor_UInt16 contextId, uintptr_t extra);
void Qor_QosModificationResult(T_Qor_UserData user, T_Qor_Status status, T_Qor_UInt16 cause,
                               T_Qor_UInt16 contextId, uintptr_t extra);
void Qor_QosReleaseResult(T_Qor_UserData user, T_Qor_Status status, T_Qor_UInt16 cause,
                          T_Qor_UInt16 contextId, uintptr_t extra);
void Qor_QosContextEvent(T_Qor_UserData user, T_Qor_UInt16 contextId, T_Qor_UInt32 linkType,
                         T_Qor_UInt32 event, T_Qor_UInt16 cause);

#endif
