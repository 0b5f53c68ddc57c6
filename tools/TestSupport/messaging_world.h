// Chat and page mode as an application meets them: the line signed in at
// kamailio with the IM service and chat on, sipp reachable as bob through
// kamailio, and a chat application that writes down everything its chat
// table hears.
#ifndef SERVICE_API_MESSAGING_WORLD_H
#define SERVICE_API_MESSAGING_WORLD_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ims_chat.h"
#include "ims_page_mode.h"
#include "qor_configuration_provider.h"
#include "signed_in_world.h"
#include "sipp_run.h"

namespace service_api_test {

inline constexpr const char* kAliceUri = "sip:alice@ostrel.test";
inline constexpr const char* kBobUri = "sip:bob@ostrel.test";
// Switch values that turn chat and image share on with the service tags
// their offers are routed by.
inline constexpr const char* kImTags =
    "YES;+g.oma.sip-im;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.im\";";
inline constexpr const char* kImageShareTags =
    "YES;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.gsma-is\";";

// The line with the IM service and chat on (their tags registered), every
// request over UDP; extra entries come first and win.
inline std::string MessagingConfig(const std::string& extra = "") {
  using controller_test::Entry;
  const std::string tags = "YES;+g.oma.sip-im;";
  return extra + Entry("ImServiceEnabled", tags) + Entry("ChatEnabled", tags) +
         Entry("UDPSize", "-1") + LineConfig();
}

// kamailio relays requests for bob to sipp on usSippPort, the rest as for calls.
inline std::string BobAtSipp(uint16_t usSippPort) {
  return "  if ($rU == \"bob\") { $du = \"sip:127.0.0.1:" + std::to_string(usSippPort) +
         "\"; t_relay(); exit; }\n" + kRelayCalls;
}

// sipp's arguments for a scenario on 127.0.0.1:usPort talking to kamailio.
inline std::vector<std::string> SippAtProxy(const std::string& scenario, uint16_t usPort) {
  return {"-sf", scenario, "-m", "1", "-i", "127.0.0.1", "-p", std::to_string(usPort),
          "-timeout", "20s", "-timeout_error", "-nostdin",
          std::string(kRegistrarAddress) + ":5060"};
}

// The line signed in before each test, bob's sipp port chosen first;
// kamailio's route may start with steps of the test's own, and the line
// may take further settings.
class MessagingLine : public ::testing::Test {
 protected:
  explicit MessagingLine(std::string routeFirst = "", std::string extra = "")
      : m_routeFirst(std::move(routeFirst)), m_extra(std::move(extra)) {}
  void SetUp() override {
    if (!NetworkRefusal().empty()) GTEST_SKIP() << "no network namespace: " << NetworkRefusal();
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    world_ = std::make_unique<SignedInLine>(MessagingConfig(m_extra), m_routeFirst + BobAtSipp(bobPort_));
    const std::string why = world_->Start();
    ASSERT_TRUE(why.empty()) << why;
  }
  void TearDown() override { world_.reset(); }

  uint16_t bobPort_ = FreeLoopbackPort();
  std::unique_ptr<SignedInLine> world_;

 private:
  std::string m_routeFirst;
  std::string m_extra;
};

// What an application's callbacks heard, one line each, in order.
class CallbackLog {
 public:
  bool Heard(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(15)) {
    return WaitUntil([&] { return Count(text) > 0; }, limit);
  }
  size_t Count(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t n = 0;
    for (const std::string& h : m_heard) n += h.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  std::string All() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::string all;
    for (const std::string& h : m_heard) all += h + "; ";
    return all;
  }

 protected:
  void Add(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_heard.push_back(text);
  }
  static std::string Or(const char* psz) { return psz != nullptr ? psz : "(null)"; }

  std::mutex m_lock;  // also the subclass's

 private:
  std::vector<std::string> m_heard;
};

// A chat application: every callback of its table as a line of text.
class ChatApp : public CallbackLog {
 public:
  ChatApp(const ChatApp&) = delete;
  ChatApp& operator=(const ChatApp&) = delete;
  ChatApp() {
    table.fpIncomingSessionEx = OnOffer;
    table.fpIncomingSessionCancelled = OnWithdrawn;
    table.fpMessageReceived = OnLine;
    table.fpComposingState = OnComposing;
    table.fpSessionStateChanged = OnState;
    table.fpSessionNotice = OnNotice;
    table.fpMessageReceipt = OnReceipt;
  }
  // Lines through entry 17 instead of 4: with their IMDN id and what they ask.
  void HearIds() { table.fpMessageReceivedEx = OnLineWithId; }
  ~ChatApp() {
    if (id != 0) Ims_ChatRegisterCallbacks(nullptr, nullptr, &id);
  }
  T_Qor_Status Register() { return Ims_ChatRegisterCallbacks(&table, this, &id); }

  // The id the last offer came with; 0 before any.
  T_Qor_UInt32 Offered() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_offered;
  }

  T_Ims_ChatCallbacks table{};
  T_Qor_UInt16 id = 0;
  std::atomic<T_Qor_UInt32> endOnLine{0};  // the session that ends itself on its next line

 private:
  static ChatApp* Of(void* p) { return static_cast<ChatApp*>(p); }
  static void OnOffer(T_Qor_UInt32 h, const char* pszRemote, const char*, const char* pszOffer,
                      void* p) {
    {
      std::lock_guard<std::mutex> guard(Of(p)->m_lock);
      Of(p)->m_offered = h;
    }
    Of(p)->Add("offer " + Or(pszRemote) + " " + Or(pszOffer));
  }
  static void OnWithdrawn(T_Qor_UInt32 h, const char*, void* p) {
    Of(p)->Add("withdrawn " + std::to_string(h));
  }
  static void OnLine(void* p, T_Qor_UInt32 h, const char* pszSender, const char* pText,
                     T_Qor_UInt32 uiLength, const char* pszType) {
    Of(p)->Add("line " + std::to_string(h) + " " + Or(pszSender) + "|" + Or(pszType) + "|" +
               std::string(pText, uiLength));
    if (Of(p)->endOnLine.load() == h) Ims_ChatEndSession(h);
  }
  static void OnLineWithId(void* p, T_Qor_UInt32 h, const char* pszSender, const char* pText,
                           T_Qor_UInt32 uiLength, const char* pszType, const char* pszImdnId,
                           T_Qor_UInt32 uiAsk) {
    Of(p)->Add("line " + std::to_string(h) + " " + Or(pszSender) + "|" + Or(pszType) + "|" +
               std::string(pText, uiLength) + " asking " + Or(pszImdnId) + " " + std::to_string(uiAsk));
  }
  static void OnReceipt(void* p, T_Qor_UInt32 h, const char* pszMessageId, T_Qor_Int32 iDisposition,
                        T_Qor_Int32 iStatus) {
    Of(p)->Add("receipt " + std::to_string(h) + " " + Or(pszMessageId) + " " +
               std::to_string(iDisposition) + " " + std::to_string(iStatus));
  }
  static void OnComposing(T_Qor_UInt32 h, T_Qor_UInt8 bIdle, const T_Ims_ComposingDetail* pDetail,
                          void* p) {
    Of(p)->Add("composing " + std::to_string(h) + " " + (bIdle != 0 ? "idle" : "active") + " " +
               std::to_string(pDetail->iContentType));
  }
  // An end with its reason after the state, so that "state h 3" still begins it.
  static void OnState(void* p, T_Qor_UInt32 h, T_Qor_Int32 eState, T_Qor_Int32 iReason) {
    Of(p)->Add("state " + std::to_string(h) + " " + std::to_string(eState) +
               (eState == 3 ? " reason " + std::to_string(iReason) : std::string()));
  }
  static void OnNotice(void* p, T_Qor_UInt32 h, T_Qor_Int32 iStatus) {
    Of(p)->Add("notice " + std::to_string(h) + " " + std::to_string(iStatus));
  }

  T_Qor_UInt32 m_offered = 0;
};

// Sets a parameter of the running line's "default" profile.
inline T_Qor_Status SetParam(T_Qor_UInt32 eParam, const char* pszValue) {
  T_Qor_ServiceManager hManager = nullptr;
  T_Qor_ConfigurationProvider hConfig = nullptr;
  T_Qor_HString hProfile = nullptr, hValue = nullptr;
  T_Qor_Status status = Qor_ServiceManagerGetHandle(&hManager);
  if (Qor_IsSuccess(status)) status = Qor_ServiceManagerGetConfigurationProvider(hManager, &hConfig);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromAscii("default", &hProfile);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromAscii(pszValue, &hValue);
  if (Qor_IsSuccess(status)) status = Qor_ConfigurationSetParam(hConfig, hProfile, eParam, hValue);
  Qor_StringDestroy(&hProfile);
  Qor_StringDestroy(&hValue);
  return status;
}

// A line queued on a session whose MSRP connection may still be coming up.
inline T_Qor_Status SendWhenUp(T_Qor_UInt32 h, const std::string& type, const std::string& text) {
  T_Qor_Status status = e_Qor_Status_IllegalState;
  WaitUntil([&] {
    char id[64];
    status = Ims_ChatSendMessage(h, text.data(), static_cast<T_Qor_UInt32>(text.size()),
                                 type.c_str(), id, sizeof id);
    return Qor_StatusCode(status) != e_Qor_Status_IllegalState;
  });
  return status;
}

}  // namespace service_api_test

#endif
