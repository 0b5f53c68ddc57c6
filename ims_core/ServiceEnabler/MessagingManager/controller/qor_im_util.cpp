// What the controller's files share: the core components reached through
// the ServiceManager, configuration reads, the choice of a local MSRP port,
// and the courier of the messaging manager's deferred calls.
#include <algorithm>
#include <mutex>

#include "qor_datetime.h"
#include "qor_im_controller_private.h"
#include "qor_socket.h"
#include "qor_status.h"
#include "qor_string.h"

namespace {

// Gives the controller's files common ways to reach the core and its settings. Component lies
// under the provider lookups, and QorImcReadParam under the configuration reads, whose callers
// differ in how they treat a missing value. Qor_MessagingUtilChoosePort joins the two: it reads
// the configured range, has Qor_MessagingUtilPortRange check it and tries ports with
// Qor_MessagingUtilIsPortFree. The courier is the one piece of state kept here, created on first
// use and shared from then on.
enum Function : T_Qor_UInt16 {
  fnEnvironment = 1,
  fnNumericParam,
  fnPortFree,
  fnChoosePort,
};

constexpr T_Qor_UInt32 kPortAttempts = 100;
constexpr T_Qor_UInt32 kPortEnd = 65535;  // one past the highest port a single value reaches

T_Qor_ServiceManager Manager() {
  T_Qor_ServiceManager h = nullptr;
  Qor_ServiceManagerGetHandle(&h);
  return h;
}

// Clears the caller's handle before the lookup and treats a getter that succeeds with null as a
// failure, so callers need only check the status.
template <typename Handle>
T_Qor_Status Component(T_Qor_Status (*getter)(T_Qor_ServiceManager, Handle*), Handle* ph) {
  if (ph == nullptr) return QOR_CATCH(kImcModule, fnEnvironment, e_Qor_Status_NullPointer);
  *ph = nullptr;
  T_Qor_ServiceManager hManager = Manager();
  if (hManager == nullptr) return QOR_CATCH(kImcModule, fnEnvironment, e_Qor_Status_InvalidHandle);
  const T_Qor_Status status = getter(hManager, ph);
  if (Qor_IsFailure(status)) return status;
  return *ph == nullptr ? QOR_CATCH(kImcModule, fnEnvironment, e_Qor_Status_InvalidHandle) : status;
}

// The per-identity parameters are read from the identity's profile.
bool IsPerIdentity(T_Qor_UInt32 eParam) {
  constexpr T_Qor_UInt32 kPerIdentity[] = {133, 134, 135, 136, 137, 138, 175};
  return std::find(std::begin(kPerIdentity), std::end(kPerIdentity), eParam) !=
         std::end(kPerIdentity);
}

// Accepts digits only, so a sign or blank that std::stoull would take is refused. Ten characters
// are enough for 4294967295 and keep std::stoull from overflowing; 4294967296 passes the length
// test and fails the range test. The output is written only on success.
T_Qor_Status ParseUnsigned(const std::string& text, T_Qor_UInt32* puiValue) {
  if (text.empty() || text.size() > 10 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return e_Qor_Status_InvalidParameter;
  const unsigned long long value = std::stoull(text);
  if (value > 0xFFFFFFFFull) return e_Qor_Status_InvalidParameter;
  *puiValue = static_cast<T_Qor_UInt32>(value);
  return e_Qor_Status_Success;
}

}  // namespace

QorImcGuard::QorImcGuard() {
  T_Qor_ServiceManager hManager = Manager();
  T_Qor_Mutex hMutex = nullptr;
  if (hManager == nullptr || Qor_IsFailure(Qor_ServiceManagerGetMutex(hManager, &hMutex)) ||
      hMutex == nullptr)
    return;
  // Lock first, then look the controller up: a handle read before the lock could be out of date by
  // the time it is used.
  m_guard = std::make_unique<Qor_MutexGuard>(hMutex);
  T_Qor_ComponentHandle hController = nullptr;
  Qor_ServiceManagerGetMessagingManager(hManager, &hController);
  m_hController = static_cast<T_Qor_MessagingController>(hController);
}

T_Qor_Status QorImcRegProvider(T_Qor_RegProvider* phReg) {
  return Component(Qor_ServiceManagerGetRegProvider, phReg);
}
T_Qor_Status QorImcContacts(T_Qor_ContactProvider* phContacts) {
  return Component(Qor_ServiceManagerGetContactProvider, phContacts);
}
T_Qor_Status QorImcConfig(T_Qor_ConfigurationProvider* phConfig) {
  return Component(Qor_ServiceManagerGetConfigurationProvider, phConfig);
}

std::string QorImcText(T_Qor_HString hText) {
  std::string text;
  if (hText != nullptr) Qor_StringConvertStringToUtf8Text(hText, &text);
  return text;
}

// A null profile means the ServiceManager's default for the parameter; otherwise the value comes
// from that profile. The configuration provider must exist in both cases, and without it the value
// comes back empty.
T_Qor_Status QorImcReadParam(T_Qor_HString hProfile, T_Qor_UInt32 eParam, std::string* pValue) {
  pValue->clear();
  T_Qor_ConfigurationProvider hConfig = nullptr;
  T_Qor_Status status = QorImcConfig(&hConfig);
  if (Qor_IsFailure(status)) return status;
  T_Qor_HString hValue = nullptr;
  status = hProfile == nullptr ? Qor_ServiceManagerReadDefault(Manager(), eParam, &hValue)
                               : Qor_ConfigurationReadParam(hConfig, hProfile, eParam, &hValue);
  *pValue = QorImcText(hValue);
  Qor_StringDestroy(&hValue);
  return status;
}

// A service switch keeps its feature tags after a ";" ("YES;+g.oma.sip-im").
bool QorImcParamIsYes(T_Qor_UInt32 eParam) {
  // Without a ";" the whole value is compared. The match is exact, so "yes" counts as off, and so
  // does a failed read.
  std::string value;
  return Qor_IsSuccess(QorImcReadParam(nullptr, eParam, &value)) &&
         value.substr(0, value.find(';')) == "YES";
}

// hContact matters only for the per-identity parameters, whose profile is the contact's URI. An
// unset or unreadable value succeeds with the default, while text that is not a 32-bit unsigned
// number, such as "12a", gives the default and a failure.
T_Qor_Status Qor_MessagingUtilReadNumericParam(T_Qor_Contact hContact, T_Qor_UInt32 eParam,
                                               T_Qor_UInt32 uiDefault, T_Qor_UInt32* puiValue) {
  if (puiValue == nullptr) return QOR_CATCH(kImcModule, fnNumericParam, e_Qor_Status_NullPointer);
  *puiValue = uiDefault;
  T_Qor_HString hProfile = nullptr;
  if (IsPerIdentity(eParam)) {
    T_Qor_ContactProvider hContacts = nullptr;
    T_Qor_Status status = QorImcContacts(&hContacts);
    if (Qor_IsSuccess(status))
      status = Qor_ContactProviderGetContactUri(hContacts, hContact, &hProfile);
    if (Qor_IsFailure(status)) return status;
  }
  std::string text;
  const T_Qor_Status read = QorImcReadParam(hProfile, eParam, &text);
  Qor_StringDestroy(&hProfile);
  if (Qor_IsFailure(read) || text.empty()) return e_Qor_Status_Success;  // the default stands
  const T_Qor_Status status = ParseUnsigned(text, puiValue);
  if (Qor_IsFailure(status)) *puiValue = uiDefault;
  return Qor_IsFailure(status) ? QOR_FAIL(kImcModule, fnNumericParam, status) : status;
}

std::string Qor_MessagingUtilReadTextParam(T_Qor_UInt32 eParam) {
  std::string text;
  if (Qor_IsFailure(QorImcReadParam(nullptr, eParam, &text))) text.clear();
  return text;
}

// Tests by binding a TCP socket and closing it again, so the answer holds for the moment of the
// test and nothing is reserved.
T_Qor_Status Qor_MessagingUtilIsPortFree(T_Qor_HString hLocalAddress, T_Qor_UInt16 usPort,
                                         T_Qor_Bool* pbFree) {
  if (pbFree == nullptr) return QOR_CATCH(kImcModule, fnPortFree, e_Qor_Status_NullPointer);
  *pbFree = 0;
  T_Qor_SocketComponent hSockets = nullptr;
  T_Qor_Status status = Component(Qor_ServiceManagerGetSocketProvider, &hSockets);
  if (Qor_IsFailure(status)) return status;
  T_Qor_UInt32 family = e_Qor_SocketFamily_None;
  Qor_SocketResolveNumericHost(hLocalAddress, &family);
  // MSRP listens on TCP, so the port must be free for a TCP listener.
  T_Qor_Socket hSocket = nullptr;
  status = Qor_SocketCreate(
      hSockets,
      family == e_Qor_SocketFamily_Ipv6 ? e_Qor_SocketFamily_Ipv6 : e_Qor_SocketFamily_Ipv4,
      e_Qor_SocketType_Stream, 0, &hSocket);
  if (Qor_IsFailure(status)) return status;
  *pbFree = Qor_IsSuccess(Qor_SocketBind(hSocket, hLocalAddress, usPort)) ? 1 : 0;
  // The status is that of the close; a bind that failed is reported through pbFree alone.
  return Qor_SocketClose(hSockets, hSocket);
}

// Reads "low" or "low,high" as a range whose high end is left out: "8001,8005" covers 8001 to
// 8004, and "8001" alone runs to 65534. An empty range such as "8001,8001" is refused, as is a
// blank after the comma. The outputs are written only on success.
T_Qor_Status Qor_MessagingUtilPortRange(T_Qor_HString hValue, T_Qor_UInt32* puiLow,
                                        T_Qor_UInt32* puiHigh) {
  if (puiLow == nullptr || puiHigh == nullptr)
    return QOR_CATCH(kImcModule, fnChoosePort, e_Qor_Status_NullPointer);
  const std::string text = QorImcText(hValue);
  const size_t comma = text.find(',');
  T_Qor_UInt32 low = 0, high = kPortEnd;
  T_Qor_Status status = ParseUnsigned(text.substr(0, comma), &low);
  if (Qor_IsSuccess(status) && comma != std::string::npos)
    status = ParseUnsigned(text.substr(comma + 1), &high);
  // Port 0 would let the kernel choose one the offer never named.
  low = std::max<T_Qor_UInt32>(low, 1);
  if (Qor_IsFailure(status) || high > kPortEnd || high <= low)
    return QOR_FAIL(kImcModule, fnChoosePort, e_Qor_Status_InvalidParameter);
  *puiLow = low;
  *puiHigh = high;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MessagingUtilChoosePort(T_Qor_HString hLocalAddress, T_Qor_UInt32* puiPort) {
  if (puiPort == nullptr) return QOR_CATCH(kImcModule, fnChoosePort, e_Qor_Status_NullPointer);
  std::string text;
  QorImcReadParam(nullptr, e_Qor_Configuration_MessagingPort, &text);
  if (text.empty()) text = "8001";
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii(text.c_str(), &hValue);
  T_Qor_UInt32 low = 0, high = 0;
  if (Qor_IsSuccess(status)) status = Qor_MessagingUtilPortRange(hValue, &low, &high);
  Qor_StringDestroy(&hValue);
  if (Qor_IsFailure(status)) return status;
  T_Qor_UInt32 r = 0;
  // Halving the span and doubling r puts the start at an even distance from low. For low 8001 and
  // high 65535 the bound is 28767: r = 100 starts at 8201, and r = 28767 would give 65535, which
  // the loop turns back to 8001.
  Qor_GenerateRandomNumber(static_cast<T_Qor_Int32>((high - low) / 2), &r);
  T_Qor_UInt32 candidate = low + 2 * r;
  // Neighbouring ports are tried in turn, wrapping at the end of the range. A range of four ports
  // is gone round 25 times before the search gives up.
  for (T_Qor_UInt32 attempt = 0; attempt < kPortAttempts; ++attempt) {
    if (candidate >= high) candidate = low;
    T_Qor_Bool bFree = 0;
    // A test that fails before its bind leaves bFree at 0, so the port counts as taken and the
    // search moves on.
    Qor_MessagingUtilIsPortFree(hLocalAddress, static_cast<T_Qor_UInt16>(candidate), &bFree);
    if (bFree == 1) {
      *puiPort = candidate;
      return e_Qor_Status_Success;
    }
    ++candidate;
  }
  return QOR_FAIL(kImcModule, fnChoosePort, e_Qor_Status_UnknownFailure);
}

T_Qor_EventContainer Qor_MessagingUtilCourier() {
  static T_Qor_EventContainer hCourier = nullptr;
  static std::once_flag once;
  // Several threads may ask at once and still only one container is created. The block does not
  // run again after a failed creation, so later callers get what the first run left.
  std::call_once(once, [] {
    static const char kRecord = 0;
    T_Qor_UInt16 usId = 0;
    if (Qor_IsSuccess(Qor_EventContainerCreate(&hCourier)))
      Qor_EventContainerAddListener(hCourier, &kRecord, sizeof kRecord, nullptr, &usId);
  });
  return hCourier;
}
