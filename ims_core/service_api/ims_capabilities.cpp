// Capability exchange for applications: queries through the core's OPTIONS
// exchange, their answers remembered per contact for the age an
// application accepts, and told to every registration on the timer worker.
#include <chrono>
#include <map>
#include <string>

#include "ims_capabilities.h"
#include "ims_service_api_private.h"
#include "qor_capabilities.h"
#include "qor_configuration.h"
#include "qor_mutex.h"
#include "qor_string.h"

using namespace ims_api;

namespace {

struct RememberedAnswer {
  T_Qor_UInt32 uiCapabilities = 0;
  T_Qor_UInt16 usSipStatus = 0;
  std::chrono::steady_clock::time_point when;
};

struct CapabilityRegistration {
  T_Ims_CapabilitiesFn fpResult;
  void* pUserData;
};

Qor_StaticMutex g_capabilityLock;
std::map<T_Qor_UInt16, CapabilityRegistration> g_capabilityRegistrations;
T_Qor_UInt16 g_usLastCapabilityId = 0;
std::map<std::string, RememberedAnswer> g_answers;  // by bare URI
// Queries on the wire, by bare URI, with when each went: an application
// that asks again before the answer (a contact list and an open chat page
// asking for one party) is told by the same answer, rather than sending the
// party a second OPTIONS. A query whose answer never came stops counting
// after a transaction's whole time (64 T1).
std::map<std::string, std::chrono::steady_clock::time_point> g_asking;
constexpr std::chrono::seconds kAskingAtMost(32);

// One result on its way to the applications.
struct Told {
  std::string uri;
  T_Ims_Capabilities result;
};

void RunTold(void* pData) {
  auto* pTold = static_cast<Told*>(pData);
  pTold->result.pszUri = pTold->uri.c_str();
  std::map<T_Qor_UInt16, CapabilityRegistration> registrations;
  {
    Qor_MutexGuard guard(g_capabilityLock.Get());
    registrations = g_capabilityRegistrations;
  }
  for (const auto& entry : registrations)
    entry.second.fpResult(entry.second.pUserData, &pTold->result);
  delete pTold;
}

void DropTold(void* pData) { delete static_cast<Told*>(pData); }

void TellCapabilities(const std::string& uri, const RememberedAnswer& answer,
                      T_Qor_UInt32 uiAgeSeconds) {
  auto* pTold = new Told{uri, {nullptr, answer.uiCapabilities, answer.usSipStatus, uiAgeSeconds}};
  const T_Qor_Status status = QueueCall(RunTold, DropTold, pTold, 0);
  if (Qor_IsFailure(status)) {
    delete pTold;
    Fail(fnCapabilities, status);
  }
}

// On the SIP stack's thread: remembered, then told.
void OnCapabilityResult(T_Qor_UserData, const T_Qor_CapabilityResult* pResult) {
  std::string uri;
  Qor_StringConvertStringToUtf8Text(pResult->hUri, &uri);
  const RememberedAnswer answer{pResult->uiCapabilities, pResult->usSipStatus,
                                std::chrono::steady_clock::now()};
  // What its client accepts decides how our page-mode texts reach it.
  if (pResult->hAccept != nullptr && pResult->usSipStatus >= 200 && pResult->usSipStatus < 300) {
    std::string accept;
    Qor_StringConvertStringToUtf8Text(pResult->hAccept, &accept);
    KeepPeerAccept(SplitNameAddr(uri).uri, accept);
  }
  {
    Qor_MutexGuard guard(g_capabilityLock.Get());
    g_answers[uri] = answer;
    g_asking.erase(uri);
  }
  TellCapabilities(uri, answer, 0);
}

// An answer young enough to tell again: true with its age. Only a 2xx
// tells what the party's client takes; a refusal or no answer tells only
// that it could not be reached then, and told again it kept a page opened
// once the party was up without its files and images until it aged out.
// The age counts the second under way, as the bound does: told again
// within its first second, an answer read as 0 would pass for one just
// asked, which an application weighs against what it learned since it
// asked.
bool Remembered(const std::string& uri, T_Qor_UInt32 uiMaxAgeSeconds, RememberedAnswer* pAnswer,
                T_Qor_UInt32* puiAge) {
  if (uiMaxAgeSeconds == 0) return false;
  Qor_MutexGuard guard(g_capabilityLock.Get());
  const auto it = g_answers.find(uri);
  if (it == g_answers.end() || it->second.usSipStatus < 200 || it->second.usSipStatus >= 300)
    return false;
  const auto elapsed = std::chrono::steady_clock::now() - it->second.when;
  const long long age = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() + 1;
  if (age > static_cast<long long>(uiMaxAgeSeconds)) return false;
  *pAnswer = it->second;
  *puiAge = static_cast<T_Qor_UInt32>(age);
  return true;
}

T_Qor_Status DetectionOn(T_Qor_ServiceManager hManager) {
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = Qor_ServiceManagerReadDefault(
      hManager, e_Qor_Configuration_CapabilityDetectionEnabled, &hValue);
  T_Qor_Int8 different = 1;
  if (Qor_IsSuccess(status) && hValue != nullptr)
    status = Qor_StringCompareAsciiNoCase(hValue, "YES", &different);
  Qor_StringDestroy(&hValue);
  if (Qor_IsFailure(status)) return status;
  return different == 0 ? T_Qor_Status{e_Qor_Status_Success}
                        : T_Qor_Status{e_Qor_Status_ServiceDisabled};
}

// Marks the URI asked now; false when a query for it is on the wire already.
bool StartAsking(const std::string& uri) {
  const auto now = std::chrono::steady_clock::now();
  Qor_MutexGuard guard(g_capabilityLock.Get());
  const auto it = g_asking.find(uri);
  if (it != g_asking.end() && now - it->second < kAskingAtMost) return false;
  g_asking[uri] = now;
  return true;
}

void StopAsking(const std::string& uri) {
  Qor_MutexGuard guard(g_capabilityLock.Get());
  g_asking.erase(uri);
}

T_Qor_Status AskCapabilities(T_Qor_ServiceManager hManager, const std::string& uri) {
  if (!StartAsking(uri)) return e_Qor_Status_Success;
  T_Qor_Mutex hMutex = nullptr;
  T_Qor_HString hUri = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetMutex(hManager, &hMutex);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromUtf8(uri.c_str(), &hUri);
  if (Qor_IsSuccess(status)) {
    Qor_MutexGuard guard(hMutex);
    status = Qor_CapabilityQuery(hUri, OnCapabilityResult, nullptr);
  }
  Qor_StringDestroy(&hUri);
  if (Qor_IsFailure(status)) StopAsking(uri);
  return status;
}

}  // namespace

namespace ims_api {

void CapabilitiesFollowLine(T_Qor_ServiceManager hManager, T_Qor_Int32 eLineState) {
  if (eLineState != e_Qor_LineState_Online) {
    if (eLineState == e_Qor_LineState_Offline || eLineState == e_Qor_LineState_Disabled) {
      // The queries go with the line, unanswered: a line back asks anew.
      Qor_CapabilityForget();
      Qor_MutexGuard guard(g_capabilityLock.Get());
      g_asking.clear();
    }
    return;
  }
  T_Qor_Mutex hMutex = nullptr;
  if (Qor_IsFailure(Qor_ServiceManagerGetMutex(hManager, &hMutex))) return;
  Qor_MutexGuard guard(hMutex);
  Qor_CapabilityListen();
}

void ForgetCapabilities() {
  Qor_CapabilityForget();
  ForgetPeerAccepts();
  Qor_MutexGuard guard(g_capabilityLock.Get());
  g_answers.clear();
  g_asking.clear();
}

}  // namespace ims_api

T_Qor_Status Ims_CapabilitiesRegister(T_Ims_CapabilitiesFn fpResult, void* pUserData,
                                      T_Qor_UInt16* pusId) {
  if (pusId == nullptr) return Fail(fnCapabilities, e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard(g_capabilityLock.Get());
  if (fpResult == nullptr) {
    if (g_capabilityRegistrations.erase(*pusId) == 0)
      return Fail(fnCapabilities, e_Qor_Status_NotFound);
    return e_Qor_Status_Success;
  }
  T_Qor_UInt16 usId = 0;
  do usId = ++g_usLastCapabilityId;
  while (usId == 0 || g_capabilityRegistrations.count(usId) != 0);
  g_capabilityRegistrations[usId] = {fpResult, pUserData};
  *pusId = usId;
  return e_Qor_Status_Success;
}

T_Qor_Status Ims_CapabilitiesQuery(const char* pszContact, T_Qor_UInt32 uiMaxAgeSeconds) {
  if (pszContact == nullptr) return Fail(fnCapabilities, e_Qor_Status_InvalidHandle);
  const std::string uri = SplitNameAddr(pszContact).uri;
  if (uri.empty()) return Fail(fnCapabilities, e_Qor_Status_IllegalArgument);
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_Status status = CurrentManager(&hManager);
  if (Qor_IsSuccess(status)) status = DetectionOn(hManager);
  if (Qor_IsFailure(status)) return Fail(fnCapabilities, status);
  RememberedAnswer answer;
  T_Qor_UInt32 uiAge = 0;
  if (Remembered(uri, uiMaxAgeSeconds, &answer, &uiAge)) {
    TellCapabilities(uri, answer, uiAge);
    return e_Qor_Status_Success;
  }
  status = AskCapabilities(hManager, uri);
  return Qor_IsSuccess(status) ? status : Fail(fnCapabilities, status);
}
