// The message summary for applications: a listener on the messaging
// controller per registration, whose user data is a key looked up on every
// notification, so that a registration removed (or gone with the
// framework) is never read by a notification still on its way. Each
// registration keeps what it was told last and hears only a change.
#include <map>
#include <vector>

#include "ims_message_summary.h"
#include "ims_service_api_private.h"
#include "qor_im_controller.h"
#include "qor_mutex.h"

using namespace ims_api;

namespace {

struct SummaryRegistration {
  T_Ims_MessageSummaryFn fpSummary = nullptr;
  void* pUserData = nullptr;
  T_Qor_UInt16 usListenerId = 0;  // on the messaging controller
  bool bTold = false;
  std::vector<T_Ims_MessageSummaryClass> told;
};

Qor_StaticMutex g_summaryLock;
std::map<T_Qor_UInt16, SummaryRegistration> g_summaries;
T_Qor_UInt16 g_usLastSummaryId = 0;

bool SameClasses(const std::vector<T_Ims_MessageSummaryClass>& a,
                 const std::vector<T_Ims_MessageSummaryClass>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i].iClass != b[i].iClass || a[i].uiNew != b[i].uiNew || a[i].uiOld != b[i].uiOld ||
        a[i].uiUrgentNew != b[i].uiUrgentNew || a[i].uiUrgentOld != b[i].uiUrgentOld)
      return false;
  }
  return true;
}

std::vector<T_Ims_MessageSummaryClass> ClassesOf(T_Qor_Vector hEntries) {
  std::vector<T_Ims_MessageSummaryClass> classes;
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(hEntries, &count);
  for (T_Qor_UInt32 i = 0; i < count; i++) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hEntries, i, &item);
    const auto* e = static_cast<const T_Qor_MessageSummaryEntry*>(item);
    classes.push_back(
        {e->m_iClass, static_cast<T_Qor_UInt32>(e->m_iNew), static_cast<T_Qor_UInt32>(e->m_iOld),
         static_cast<T_Qor_UInt32>(e->m_iUrgentNew), static_cast<T_Qor_UInt32>(e->m_iUrgentOld)});
  }
  return classes;
}

// On the timer worker: the registration hears the classes unless they are
// the ones it heard last.
void OnSummary(T_Qor_UserData pKey, T_Qor_Vector hEntries) {
  const std::vector<T_Ims_MessageSummaryClass> classes = ClassesOf(hEntries);
  T_Ims_MessageSummaryFn fpSummary = nullptr;
  void* pUserData = nullptr;
  {
    Qor_MutexGuard guard(g_summaryLock.Get());
    const auto it = g_summaries.find(static_cast<T_Qor_UInt16>(reinterpret_cast<uintptr_t>(pKey)));
    if (it == g_summaries.end()) return;
    SummaryRegistration& reg = it->second;
    if (reg.bTold && SameClasses(reg.told, classes)) return;
    reg.bTold = true;
    reg.told = classes;
    fpSummary = reg.fpSummary;
    pUserData = reg.pUserData;
  }
  fpSummary(pUserData, classes.empty() ? nullptr : classes.data(),
            static_cast<T_Qor_UInt32>(classes.size()));
}

T_Qor_Status RemoveSummary(T_Qor_UInt16 usId) {
  SummaryRegistration reg;
  {
    Qor_MutexGuard guard(g_summaryLock.Get());
    const auto it = g_summaries.find(usId);
    if (it == g_summaries.end()) return e_Qor_Status_NotFound;
    reg = it->second;
    g_summaries.erase(it);
  }
  // The framework may have gone with its listeners already: nothing to remove then.
  WithMessagingController([&](T_Qor_MessagingController h) {
    return Qor_MessagingControllerRemoveListener(h, reg.usListenerId);
  });
  return e_Qor_Status_Success;
}

}  // namespace

void ims_api::ForgetSummaryRegistrations() {
  Qor_MutexGuard guard(g_summaryLock.Get());
  g_summaries.clear();
}

T_Qor_Status Ims_MessageSummaryRegister(T_Ims_MessageSummaryFn fpSummary, void* pUserData,
                                        T_Qor_UInt16* pusId) {
  if (pusId == nullptr) return Fail(fnSummary, e_Qor_Status_InvalidHandle);
  if (fpSummary == nullptr) {
    const T_Qor_Status status = RemoveSummary(*pusId);
    return Qor_IsSuccess(status) ? status : Fail(fnSummary, status);
  }
  T_Qor_UInt16 usId = 0;
  {
    Qor_MutexGuard guard(g_summaryLock.Get());
    do usId = ++g_usLastSummaryId;
    while (usId == 0 || g_summaries.count(usId) != 0);
    g_summaries[usId] = SummaryRegistration{fpSummary, pUserData, 0, false, {}};
  }
  T_Qor_MessagingListener listener{};
  listener.m_fpSummary = OnSummary;
  T_Qor_UInt16 usListenerId = 0;
  const T_Qor_Status status = WithMessagingController([&](T_Qor_MessagingController h) {
    return Qor_MessagingControllerAddListener(
        h, &listener, reinterpret_cast<T_Qor_UserData>(static_cast<uintptr_t>(usId)),
        &usListenerId);
  });
  Qor_MutexGuard guard(g_summaryLock.Get());
  if (Qor_IsFailure(status)) {
    g_summaries.erase(usId);
    return Fail(fnSummary, status);
  }
  g_summaries[usId].usListenerId = usListenerId;
  *pusId = usId;
  return status;
}
