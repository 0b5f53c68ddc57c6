// The process-wide component container: the handles of the platform
// components of the IMS core and the core's global recursive mutex, which
// the ServiceManager and the ContactProvider take as their lock. Starting and
// stopping the components belongs to the IMS controller's start-up; this
// header offers the record, its creation and destruction and the getters.
// While it exists, the kernel and the platform services read the timer
// service, core thread, sockets and codec engine through its fields.
// Failed checks are reported by source position (warning, then "CATCH @").
#ifndef QOR_COMPONENT_CONTAINER_H
#define QOR_COMPONENT_CONTAINER_H

#include "qor_event_container.h"
#include "qor_mutex.h"
#include "qor_thread.h"
#include "qor_timer.h"
#include "qor_types.h"

// Handles of the platform components, defined by the components themselves.
typedef struct T_Qor_LinkMonitorRecord* T_Qor_LinkMonitor;
typedef struct T_Qor_SimProviderRecord* T_Qor_SimProvider;
typedef struct T_Qor_ConfigurationStoreRecord* T_Qor_ConfigurationStore;
typedef struct T_Qor_AnnouncementProviderRecord* T_Qor_AnnouncementProvider;
typedef struct T_Qor_SocketComponentRecord* T_Qor_SocketComponent;
typedef struct T_Qor_CodecEngineRecord* T_Qor_CodecEngine;

// One start result per start step, in start order.
enum e_Qor_ComponentStep : T_Qor_UInt8 {
  e_Qor_ComponentStep_TimerService,
  e_Qor_ComponentStep_LinkMonitor,
  e_Qor_ComponentStep_ConfigurationStore,
  e_Qor_ComponentStep_SimProvider,
  e_Qor_ComponentStep_AnnouncementProvider,
  e_Qor_ComponentStep_Sockets,
  e_Qor_ComponentStep_CodecEngine,
  e_Qor_ComponentStep_PrintTable,
  e_Qor_ComponentStep_Count
};

struct T_Qor_ComponentContainerRecord {
  T_Qor_LinkMonitor m_hLinkMonitor;
  T_Qor_SimProvider m_hSimProvider;
  T_Qor_ConfigurationStore m_hConfigurationStore;
  T_Qor_AnnouncementProvider m_hAnnouncementProvider;
  T_Qor_SocketComponent m_hSockets;
  T_Qor_CodecEngine m_hCodecEngine;
  T_Qor_Thread m_hCoreThread;  // no start step fills it
  void* m_hPrintTable;         // stands for the print-component table
  T_Qor_Mutex m_hGlobalMutex;
  T_Qor_TimerService m_hTimerService;
  T_Qor_EventContainer m_hEventContainer;
  T_Qor_Bool m_bInitialized;
  T_Qor_UInt32 m_bInitFailedFlags;
  T_Qor_Status m_startResults[e_Qor_ComponentStep_Count];
};
typedef T_Qor_ComponentContainerRecord* T_Qor_ComponentContainer;

T_Qor_Status Qor_ComponentContainerCreate();                           // 10 also when it exists
void Qor_ComponentContainerDestroy(T_Qor_ComponentContainer* phThis);  // components stopped first
T_Qor_Status Qor_ComponentContainerGetInstance(
    T_Qor_ComponentContainer* phHandle);  // 23 before Create
// A container of the caller's own: 14 when one exists already (a running,
// starting or departing framework's), which the caller must leave alone.
T_Qor_Status Qor_ComponentContainerCreateExclusive(T_Qor_ComponentContainer* phThis);

// Getters: the field as the component's start step left it.
T_Qor_Status Qor_ComponentContainerGetLinkMonitor(T_Qor_ComponentContainer hThis,
                                                  T_Qor_LinkMonitor* phHandle);
T_Qor_Status Qor_ComponentContainerGetSimProvider(T_Qor_ComponentContainer hThis,
                                                  T_Qor_SimProvider* phHandle);
T_Qor_Status Qor_ComponentContainerGetSockets(T_Qor_ComponentContainer hThis,
                                              T_Qor_SocketComponent* phHandle);
T_Qor_Status Qor_ComponentContainerGetCodecEngine(T_Qor_ComponentContainer hThis,
                                                  T_Qor_CodecEngine* phHandle);
T_Qor_Status Qor_ComponentContainerGetCoreThread(T_Qor_ComponentContainer hThis,
                                                 T_Qor_Thread* phHandle);  // always null
T_Qor_Status Qor_ComponentContainerGetTimerService(T_Qor_ComponentContainer hThis,
                                                   T_Qor_TimerService* phHandle);

#endif
