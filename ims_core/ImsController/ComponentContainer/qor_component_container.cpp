/*
 * Keeps one shared record of handles and lets callers fetch single handles from it. Creation
 * builds a record, claims the atomic g_instance pointer for it, points the platform services at
 * the record's fields and then makes the event container; a failure undoes these steps. The
 * getters share one template that accepts a container only while it equals g_instance, then copies
 * one field out. Destruction withdraws the service pointers and g_instance before it frees the
 * record. The line numbers given to warnings and traces are fixed data and do not follow edits
 * here.
 */
#include "qor_component_container.h"

#include <atomic>

#include "qor_codec_engine.h"
#include "qor_deferred.h"
#include "qor_memory.h"
#include "qor_socket.h"
#include "qor_status.h"
#include "qor_trace.h"

namespace {

// This component reports by source position: its warnings and "CATCH" texts
// name the file and line the IMS controller's traces have always named.
constexpr const char* kSourcePath =
    "..\\..\\..\\ims_core\\ImsController\\qor_component_container_c";
constexpr const char* kCatchText =
    "CATCH @ ..\\..\\..\\ims_core\\ImsController\\qor_component_container_c";
constexpr const char* kWrongInstance = "(hThis == hComponentContainerInstance)";
constexpr const char* kNullAddress = "(phHandle != NULL)";

std::atomic<T_Qor_ComponentContainer> g_instance{nullptr};

T_Qor_Status Warn(T_Qor_Int32 line, T_Qor_Status status, const char* expression) {
  Qor_ReportWarning(kSourcePath, line, "Warning", status, expression);
  return status;
}

// Returns the status it was given, as Warn does, so the two nest in a return statement: the inner
// Warn reports first, then the trace.
T_Qor_Status Catch(T_Qor_UInt16 line, T_Qor_Status status) {
  Qor_TraceText(e_Qor_Level_Entry, e_Qor_Module_ByPosition, line, 0, kCatchText);
  return status;
}

// The source lines of one getter's checks.
struct GetterLines {
  T_Qor_Int32 wrongInstance;
  T_Qor_Int32 nullAddress;  // 0: a null address answers 12 without a warning
  T_Qor_UInt16 catchLine;
};

constexpr GetterLines kLinkMonitorLines = {585, 586, 593};
constexpr GetterLines kSimProviderLines = {646, 647, 654};
constexpr GetterLines kSocketsLines = {739, 740, 747};
constexpr GetterLines kCodecEngineLines = {804, 805, 812};
constexpr GetterLines kCoreThreadLines = {864, 865, 872};
constexpr GetterLines kTimerServiceLines = {979, 0, 987};

// Handle is deduced from both phHandle and field, so pairing an address with a field of another
// handle type does not compile. A field that is still null is handed out as null with Success, and
// a failure leaves *phHandle untouched.
template <typename Handle>
T_Qor_Status Get(const GetterLines& lines, T_Qor_ComponentContainer hThis, Handle* phHandle,
                 Handle T_Qor_ComponentContainerRecord::*field) {
  if (hThis == nullptr) return Catch(lines.catchLine, e_Qor_Status_InvalidHandle);
  // Only the pointer values are compared, so a wrong handle is refused without reading the memory
  // it points to.
  if (hThis != g_instance.load())
    return Catch(lines.catchLine,
                 Warn(lines.wrongInstance, e_Qor_Status_InvalidHandle, kWrongInstance));
  if (phHandle == nullptr) {
    // With kSocketsLines a null address warns at 740, traces at 747 and gives NullPointer; with
    // kTimerServiceLines it only traces at 987 and gives InvalidHandle.
    T_Qor_Status status = lines.nullAddress == 0
                              ? T_Qor_Status{e_Qor_Status_InvalidHandle}
                              : Warn(lines.nullAddress, e_Qor_Status_NullPointer, kNullAddress);
    return Catch(lines.catchLine, status);
  }
  *phHandle = hThis->*field;
  return e_Qor_Status_Success;
}

// Each step's status with the expression that failed, for the warning.
T_Qor_Status Step(T_Qor_Status status, T_Qor_Int32 line, const char* expression) {
  return Qor_IsFailure(status) ? Warn(line, status, expression) : status;
}

// The kernel and the platform services below the controller find the
// handles they need through the container's fields, never the container.
void UseSlots(const T_Qor_ComponentContainerRecord* pThis) {
  // The services get the addresses of fields inside the record, so these must be withdrawn with a
  // null pThis before the record is freed.
  Qor_TimerServiceUseSlot(pThis == nullptr ? nullptr : &pThis->m_hTimerService);
  Qor_CoreThreadUseSlot(pThis == nullptr ? nullptr : &pThis->m_hCoreThread);
  Qor_SocketsUseSlot(pThis == nullptr ? nullptr : &pThis->m_hSockets);
  Qor_CodecEngineUseSlot(pThis == nullptr ? nullptr : &pThis->m_hCodecEngine);
}

}  // namespace

namespace {

// Makes the container unless one exists (14, the other one untouched):
// two creators racing end with one container, never with a field shared
// between two owners that each free it.
T_Qor_Status CreateInstance(T_Qor_ComponentContainer* phMade) {
  // Spares the allocation in the usual case, but does not settle a race; the exchange below does.
  if (g_instance.load() != nullptr) return e_Qor_Status_IllegalState;
  T_Qor_ComponentContainer hThis = nullptr;
  T_Qor_Status status = Step(Qor_AllocT(sizeof(T_Qor_ComponentContainerRecord), &hThis), 179,
                             "Qor_Alloc(sizeof(T_Qor_ComponentContainer), &hThis)");
  if (Qor_IsFailure(status)) return Catch(193, status);
  // The zero fill lets the cleanup below tell by a null field that no mutex was made.
  status = Step(Qor_MemSet(hThis, 0x0, sizeof(T_Qor_ComponentContainerRecord)), 180,
                "Qor_MemSet(hThis, 0x0, sizeof(T_Qor_ComponentContainer))");
  if (Qor_IsSuccess(status))
    status = Step(Qor_MutexCreate(&hThis->m_hGlobalMutex), 183,
                  "Qor_MutexCreate(&(hThis->m_hGlobalMutex))");
  T_Qor_ComponentContainer hNone = nullptr;
  // The mutex exists before the record is published, and a failed step skips the exchange, so a
  // half-built record without its mutex never becomes the instance.
  const bool bOwn = Qor_IsSuccess(status) && g_instance.compare_exchange_strong(hNone, hThis);
  if (bOwn) {
    UseSlots(hThis);
    status = Step(Qor_EventContainerCreate(&hThis->m_hEventContainer), 188,
                  "Qor_EventContainerCreate(&hThis->m_hEventContainer)");
    if (Qor_IsSuccess(status)) {
      *phMade = hThis;
      return e_Qor_Status_Success;
    }
    // Undoes the publication in the order Destroy uses, before the record is freed below.
    UseSlots(nullptr);
    g_instance.store(nullptr);
  }
  if (hThis->m_hGlobalMutex != nullptr) Qor_MutexDestroy(&hThis->m_hGlobalMutex);
  Qor_Free(&hThis);
  // A successful owner has returned above, so Success here means the exchange was lost. If A and B
  // both load null and B exchanges first, A frees its own record and answers IllegalState.
  if (Qor_IsSuccess(status)) return e_Qor_Status_IllegalState;  // another creator came first
  return Catch(193, status);
}

}  // namespace

T_Qor_Status Qor_ComponentContainerCreate() {
  T_Qor_ComponentContainer hMade = nullptr;
  const T_Qor_Status status = CreateInstance(&hMade);
  // An existing container counts as success, so repeated calls are harmless, but the caller cannot
  // tell whether it made the container.
  return Qor_StatusCode(status) == e_Qor_Status_IllegalState ? T_Qor_Status{e_Qor_Status_Success}
                                                             : status;
}

T_Qor_Status Qor_ComponentContainerCreateExclusive(T_Qor_ComponentContainer* phThis) {
  if (phThis == nullptr) return e_Qor_Status_NullPointer;
  *phThis = nullptr;
  // CreateInstance writes the handle only on success, so the caller keeps null after any failure,
  // including when a container already exists.
  return CreateInstance(phThis);
}

void Qor_ComponentContainerDestroy(T_Qor_ComponentContainer* phThis) {
  if (phThis == nullptr) {
    Warn(439, e_Qor_Status_NullPointer, "(phThis != NULL)");
    return;
  }
  // Nothing to destroy is accepted silently, while a handle other than the current instance is
  // warned about and left alone.
  if (*phThis == nullptr) return;
  if (*phThis != g_instance.load()) {
    Warn(440, e_Qor_Status_InvalidHandle,
         "(*phThis == hComponentContainerInstance || *phThis == NULLP)");
    return;
  }
  UseSlots(nullptr);
  g_instance.store(nullptr);
  Qor_EventContainerDestroy(&(*phThis)->m_hEventContainer);
  Qor_MutexDestroy(&(*phThis)->m_hGlobalMutex);
  Qor_Free(phThis);
}

T_Qor_Status Qor_ComponentContainerGetInstance(T_Qor_ComponentContainer* phHandle) {
  if (phHandle == nullptr)
    return Catch(564, Warn(555, e_Qor_Status_NullPointer, "(phHandle != NULL)"));
  *phHandle = g_instance.load();
  // Here the caller's handle has already been overwritten with null when no container exists.
  if (*phHandle == nullptr)
    return Catch(564, Warn(560, e_Qor_Status_NotInitialized, "(*phHandle != NULL)"));
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_ComponentContainerGetLinkMonitor(T_Qor_ComponentContainer hThis,
                                                  T_Qor_LinkMonitor* phHandle) {
  return Get(kLinkMonitorLines, hThis, phHandle, &T_Qor_ComponentContainerRecord::m_hLinkMonitor);
}

T_Qor_Status Qor_ComponentContainerGetSimProvider(T_Qor_ComponentContainer hThis,
                                                  T_Qor_SimProvider* phHandle) {
  return Get(kSimProviderLines, hThis, phHandle, &T_Qor_ComponentContainerRecord::m_hSimProvider);
}

T_Qor_Status Qor_ComponentContainerGetSockets(T_Qor_ComponentContainer hThis,
                                              T_Qor_SocketComponent* phHandle) {
  return Get(kSocketsLines, hThis, phHandle, &T_Qor_ComponentContainerRecord::m_hSockets);
}

T_Qor_Status Qor_ComponentContainerGetCodecEngine(T_Qor_ComponentContainer hThis,
                                                  T_Qor_CodecEngine* phHandle) {
  return Get(kCodecEngineLines, hThis, phHandle, &T_Qor_ComponentContainerRecord::m_hCodecEngine);
}

T_Qor_Status Qor_ComponentContainerGetCoreThread(T_Qor_ComponentContainer hThis,
                                                 T_Qor_Thread* phHandle) {
  return Get(kCoreThreadLines, hThis, phHandle, &T_Qor_ComponentContainerRecord::m_hCoreThread);
}

T_Qor_Status Qor_ComponentContainerGetTimerService(T_Qor_ComponentContainer hThis,
                                                   T_Qor_TimerService* phHandle) {
  return Get(kTimerServiceLines, hThis, phHandle, &T_Qor_ComponentContainerRecord::m_hTimerService);
}
