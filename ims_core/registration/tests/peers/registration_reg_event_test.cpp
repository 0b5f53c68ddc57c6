// Line 0's reg event on the wire: kamailio is the registrar and hands the
// "reg" SUBSCRIBE to a sipp notifier, whose reginfo NOTIFYs tell the line
// what the network decided. A version gap re-subscribes, "shortened" moves
// the refresh, "deactivated" registers again at once, "probation" after its
// retry-after, "terminated" ends the registration; broken and old documents
// are answered and change nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "kamailio_reginfo.h"
#include "qor_reg_provider_private.h"
#include "qor_reginfo.h"
#include "registration_peer_world.h"
#include "sipp_run.h"

namespace {

using namespace registration_peers;

// ---- The notifier's scenario, written per test -------------------------------

// A request is re-sent until answered; a response goes once.
std::string Send(const std::string& message, bool bRequest = true) {
  return std::string(bRequest ? "<send retrans=\"500\">" : "<send>") + "<![CDATA[\n\n" + message +
         "\n\n]]></send>\n";
}

std::string Notify(int cseq, const std::string& state, const std::string& body) {
  std::string message =
      "NOTIFY [$contact] SIP/2.0\n"
      "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
      "From: <sip:reg@[local_ip]:[local_port]>;tag=[pid]reg[call_number]\n"
      "To: [$from]\n"
      "[last_Call-ID:]\n"
      "CSeq: " + std::to_string(cseq) + " NOTIFY\n"
      "Contact: <sip:reg@[local_ip]:[local_port]>\n"
      "Max-Forwards: 70\n"
      "Event: reg\n"
      "Subscription-State: " + state + "\n";
  if (!body.empty()) message += "Content-Type: application/reginfo+xml\n";
  return Send(message + "Content-Length: [len]\n\n" + body);
}

// A reginfo document about alice whose contact is the line's own.
std::string Reginfo(int version, const char* pState, const std::string& contact) {
  return "<?xml version=\"1.0\"?>\n<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"" +
         std::to_string(version) + "\" state=\"" + pState +
         "\">\n<registration aor=\"sip:alice@ostrel.test\" id=\"r1\" state=\"active\">\n"
         "<contact id=\"c1\" " + contact + "><uri>[$contact]</uri></contact>\n"
         "</registration>\n</reginfo>";
}

std::string Answer(const char* pExpires, bool bTag) {
  return Send(std::string("SIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]") +
              (bTag ? ";tag=[pid]reg[call_number]" : "") +
              "\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:reg@[local_ip]:[local_port]>\n"
              "Expires: " + pExpires + "\nContent-Length: 0\n",
              false);
}

const char* const kActive = "state=\"active\" event=\"registered\"";

// The reg SUBSCRIBE taken and its first, full document accepted; then what
// the test adds. With bOnce the rest is played on the first subscription
// only (a later one, made after the line registered again, is just served).
std::string Scenario(const std::string& rest, bool bOnce = false) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"reg notifier\">\n"
      "<recv request=\"SUBSCRIBE\"><action>\n"
      "  <ereg regexp=\"Event: *reg\" search_in=\"msg\" check_it=\"true\" assign_to=\"chk\"/>\n"
      "  <log message=\"[$chk]\"/>\n"
      "  <ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" check_it=\"true\" "
      "assign_to=\"from\"/>\n"
      "  <ereg regexp=\"sip:[^>;]*\" search_in=\"hdr\" header=\"Contact:\" check_it=\"true\" "
      "assign_to=\"contact\"/>\n" +
      std::string(bOnce ? "  <assignstr assign_to=\"n\" value=\"[call_number]\"/>\n"
                          "  <todouble assign_to=\"number\" variable=\"n\"/>\n"
                          "  <test assign_to=\"later\" variable=\"number\" "
                          "compare=\"greater_than\" value=\"1\"/>\n"
                        : "") +
      "</action></recv>\n" +
      Answer("600", true) + "<pause milliseconds=\"50\"/>\n" +
      Notify(1, "active;expires=600", Reginfo(0, "full", kActive)) + "<recv response=\"200\"/>\n";
  if (bOnce) s += "<nop test=\"later\" next=\"end\"/>\n";
  return s + rest + "<label id=\"end\"/>\n</scenario>\n";
}

// ---- The world -----------------------------------------------------------------

struct Notices {
  std::mutex lock;
  std::vector<std::pair<T_Qor_Status, double>> lost;  // status, when
  std::vector<double> registered;                     // when alice registered (again)
  static void OnLost(T_Qor_UserData user, T_Qor_HString, T_Qor_Status, T_Qor_Status status) {
    auto* self = static_cast<Notices*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->lost.emplace_back(status, NowMs());
  }
  static void OnRegistered(T_Qor_UserData user, T_Qor_HString) {
    auto* self = static_cast<Notices*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->registered.push_back(NowMs());
  }
  size_t Lost() {
    std::lock_guard<std::mutex> guard(lock);
    return lost.size();
  }
  size_t Registered() {
    std::lock_guard<std::mutex> guard(lock);
    return registered.size();
  }
};

T_Qor_Mutex ServiceMutex() {
  T_Qor_Mutex hMutex = nullptr;
  T_Qor_ServiceManager hManager = nullptr;
  Qor_ServiceManagerGetHandle(&hManager);
  Qor_ServiceManagerGetMutex(hManager, &hMutex);
  return hMutex;
}

// A reginfo document has been taken for the primary registration.
bool ReginfoTaken(T_Qor_RegProvider hProvider) {
  Qor_MutexGuard guard(ServiceMutex());
  const T_Qor_RegSettings* pSettings = hProvider->pSettings;
  return pSettings != nullptr && pSettings->pPrimary != nullptr &&
         pSettings->bAwaitingRegInfo == 0 &&
         pSettings->pPrimary->pInfo->pIms->pRegEventInfo->uiVersion != kQorRegInfoAbsent;
}

// The provider holds no registered identity (30); a list it answers
// meanwhile is freed.
bool NoneRegistered(T_Qor_RegProvider hProvider) {
  T_Qor_HString* phList = nullptr;
  T_Qor_UInt32 count = 0;
  const T_Qor_Status status = Qor_RegProviderGetRegPUIDList(hProvider, &phList, &count);
  QorRegFreeTextArray(&phList, count);
  return status == 30u;
}

// Alice registered (10 heard), and her loss watched.
void RegisterAndWatch(T_Qor_RegProvider hProvider, Heard* pHeard, Notices* pNotices) {
  CoreText alice(kAlice);
  ASSERT_EQ(Qor_RegProviderRegisterPUID(hProvider, alice, nullptr, Heard::OnRegistered, pHeard),
            e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return pHeard->Count() == 1; }));
  ASSERT_EQ(pHeard->results[0].second, 10u);
  T_Qor_UInt16 id = 0;
  ASSERT_EQ(Qor_RegProviderSubcribePUIDAndServiceDeregistrationEvent(hProvider, alice, 0,
                                                                     Notices::OnLost, pNotices, &id),
            10u);
}

class RegEventOnTheWire : public ::testing::Test {
 protected:
  RegEventOnTheWire() : peers_("YES", "DIGEST", "NO", true, 600) {}
  void SetUp() override {
    if (access(kKamailioPath, X_OK) != 0 || access(kSippPath, X_OK) != 0)
      GTEST_SKIP() << "kamailio or sipp (sip-tester) is not installed";
    const std::string why = peers_.Start();
    if (!peers_.m_network.ok) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    dir_ = std::filesystem::current_path().string();
    // The registrar hands every reg SUBSCRIBE to the notifier, and the
    // notifier's NOTIFYs (sipp sends to its peer) on to the line.
    kamailio_ = std::make_unique<KamailioPeer>(
        dir_, peers_.proxyPort,
        RegistrarConfig("", "  if (is_method(\"SUBSCRIBE\")) { $du = \"sip:127.0.0.1:" +
                                std::to_string(notifierPort_) +
                                "\"; t_relay(); exit; }\n"
                                "  if (is_method(\"NOTIFY\")) { t_relay(); exit; }\n"));
    ASSERT_TRUE(kamailio_->Listening());
    T_Qor_UInt16 id = 0;
    ASSERT_EQ(Qor_RegProviderSubscribeIMSServiceRegistrationEvent(
                  peers_.provider, 0, Notices::OnRegistered, &notices_, &id),
              10u);
  }
  void TearDown() override {
    if (notifier_.joinable()) notifier_.join();
    peers_.Stop();
    kamailio_.reset();
  }
  // The notifier plays the scenario for calls subscriptions.
  void StartNotifier(const std::string& scenario, int calls = 1) {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string path = dir_ + "/notifier_" + name + ".xml";
    std::ofstream(path) << scenario;
    log_ = dir_ + "/notifier_" + name + ".log";
    std::vector<std::string> args = {"-sf", path, "-m", std::to_string(calls), "-i", "127.0.0.1",
                                     "-p", std::to_string(notifierPort_), "-timeout", "20s",
                                     "-timeout_error", "-nostdin", "-trace_msg", "-message_file",
                                     log_};
    notifier_ = std::thread([this, args] { exit_ = RunSipp(args); });
    ASSERT_TRUE(WaitUntilListening(notifierPort_, false));
  }
  // The notifier's verdict; its messages are shown when it failed.
  int NotifierExit() {
    notifier_.join();
    if (exit_ != 0) {
      std::ifstream in(log_);
      ADD_FAILURE() << "notifier exited " << exit_ << ":\n"
                    << std::string(std::istreambuf_iterator<char>(in), {});
    }
    return exit_;
  }
  void RegisterAlice() { RegisterAndWatch(peers_.provider, &heard_, &notices_); }
  T_Qor_Int32 AliceState() {
    CoreText alice(kAlice);
    T_Qor_Int32 state = -1;
    Qor_RegProviderGetPUIDState(peers_.provider, alice, &state);
    return state;
  }
  // sipp asks the registrar for alice's binding; 0 when the check holds.
  int Query(const std::string& contactCheck) {
    const std::string path = dir_ + "/query.xml";
    std::ofstream(path)
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"query\">\n"
        << Send("REGISTER sip:ostrel.test SIP/2.0\n"
                "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                "From: <sip:query@ostrel.test>;tag=[pid]ask[call_number]\n"
                "To: <sip:alice@ostrel.test>\nCall-ID: [call_id]\nCSeq: 1 REGISTER\n"
                "Max-Forwards: 70\nX-Query: 1\nContent-Length: 0\n")
        << "<recv response=\"200\"><action><ereg regexp=\"" << contactCheck
        << "\" search_in=\"hdr\" header=\"Contact:\" check_it=\"true\" assign_to=\"b\"/>"
           "<log message=\"binding [$b]\"/></action></recv>\n</scenario>\n";
    return RunSipp({"127.0.0.1:" + std::to_string(peers_.proxyPort), "-sf", path, "-m", "1", "-i",
                    "127.0.0.1", "-p", std::to_string(FreeLoopbackPort()), "-timeout", "10s",
                    "-timeout_error", "-nostdin"});
  }

  PeerWorld peers_;
  uint16_t notifierPort_ = FreeLoopbackPort();
  std::string dir_, log_;
  std::unique_ptr<KamailioPeer> kamailio_;
  std::thread notifier_;
  int exit_ = -1;
  Heard heard_;
  Notices notices_;
};

TEST_F(RegEventOnTheWire, BrokenAndOldDocumentsAreAnsweredAndAVersionGapResubscribes) {
  StartNotifier(Scenario(
      Notify(2, "active;expires=600", "<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\"") +
      "<recv response=\"400\"/>\n" +
      Notify(3, "active;expires=600", Reginfo(1, "partial", kActive)) +
      "<recv response=\"200\"/>\n" +
      Notify(4, "active;expires=600", Reginfo(1, "partial", kActive)) +
      "<recv response=\"400\"/>\n" +
      Notify(5, "active;expires=600", Reginfo(0, "full", kActive)) + "<recv response=\"400\"/>\n" +
      Notify(6, "active;expires=590", Reginfo(3, "partial", kActive)) +
      "<recv response=\"200\"/>\n<recv request=\"SUBSCRIBE\"/>\n" + Answer("600", false) +
      Notify(7, "active;expires=600", Reginfo(4, "full", kActive)) + "<recv response=\"200\"/>\n"));
  RegisterAlice();
  EXPECT_EQ(NotifierExit(), 0);
  EXPECT_EQ(AliceState(), 0);  // Active
  EXPECT_EQ(notices_.Lost(), 0u);
}

TEST_F(RegEventOnTheWire, ShortenedMovesTheRefresh) {
  StartNotifier(Scenario(Notify(2, "active;expires=600",
                                Reginfo(1, "partial",
                                        "state=\"active\" event=\"shortened\" expires=\"4\"")) +
                         "<recv response=\"200\"/>\n"));
  RegisterAlice();
  EXPECT_EQ(Query("expires=(59[0-9]|600)"), 0);
  EXPECT_EQ(NotifierExit(), 0);
  // Refreshed within half the new expiry, for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_EQ(Query("expires=[0-4]([^0-9]|$)"), 0);
  EXPECT_EQ(AliceState(), 0);
}

// The line's only registration: the network's word goes back with the
// NOTIFY, the subscription ends and the identity registers afresh, which
// subscribes anew.
std::string RegisterAgainScenario(const std::string& contact) {
  return Scenario(
      Notify(2, "active;expires=600", Reginfo(1, "partial", contact)) + "<recv response=\"200\"/>\n",
      true);
}

TEST_F(RegEventOnTheWire, DeactivatedRegistersAgainAtOnce) {
  StartNotifier(RegisterAgainScenario("state=\"terminated\" event=\"deactivated\""), 2);
  RegisterAlice();
  EXPECT_EQ(NotifierExit(), 0);  // the second subscription's first document taken
  ASSERT_TRUE(WaitUntil([&] { return notices_.Registered() == 2; }));
  std::lock_guard<std::mutex> guard(notices_.lock);
  ASSERT_EQ(notices_.lost.size(), 1u);
  EXPECT_EQ(notices_.lost[0].first, 56u);
  EXPECT_LT(notices_.registered[1] - notices_.lost[0].second, 1000.0);
}

TEST_F(RegEventOnTheWire, ProbationWaitsItsRetryAfter) {
  StartNotifier(
      RegisterAgainScenario("state=\"terminated\" event=\"probation\" retry-after=\"2\""), 2);
  RegisterAlice();
  EXPECT_EQ(NotifierExit(), 0);
  ASSERT_TRUE(WaitUntil([&] { return notices_.Registered() == 2; }));
  std::lock_guard<std::mutex> guard(notices_.lock);
  ASSERT_EQ(notices_.lost.size(), 1u);
  EXPECT_EQ(notices_.lost[0].first, 56u);
  EXPECT_GE(notices_.registered[1] - notices_.lost[0].second, 2000.0);
  EXPECT_LT(notices_.registered[1] - notices_.lost[0].second, 4000.0);
}

TEST_F(RegEventOnTheWire, TerminatedEndsTheRegistration) {
  StartNotifier(Scenario(Notify(2, "terminated;reason=rejected",
                                Reginfo(1, "partial", "state=\"terminated\" event=\"rejected\"")) +
                         "<recv response=\"200\"/>\n"));
  RegisterAlice();
  EXPECT_EQ(NotifierExit(), 0);
  ASSERT_TRUE(WaitUntil([&] { return notices_.Lost() == 1; }));
  EXPECT_EQ(notices_.lost[0].first, 35u);
  EXPECT_TRUE(NoneRegistered(peers_.provider));
}

// The network ends a reg subscription with the registration: the line's
// side is gone once it deregistered, and a late NOTIFY finds nothing (481).
TEST_F(RegEventOnTheWire, DeregisteringTheLineEndsItsSubscription) {
  StartNotifier(Scenario("<recv request=\"INFO\" timeout=\"1500\" ontimeout=\"late\"/>\n"
                         "<label id=\"late\"/>\n" +
                         Notify(2, "terminated;reason=deactivated", "") +
                         "<recv response=\"481\"/>\n"));
  RegisterAlice();
  CoreText alice(kAlice);
  ASSERT_TRUE(WaitUntil([&] { return ReginfoTaken(peers_.provider); }));
  ASSERT_EQ(Qor_RegProviderDeregisterPUID(peers_.provider, alice, Heard::OnDeregistered, &heard_, 1),
            e_Qor_Status_Success);
  ASSERT_TRUE(WaitUntil([&] { return heard_.Count() == 2; }));
  EXPECT_EQ(heard_.results[1], std::make_pair(std::string(kAlice), T_Qor_Status{10}));
  EXPECT_EQ(NotifierExit(), 0);
}

// A network without the reg event: the refused SUBSCRIBE is final, the
// line's registrations are deregistered and a request that waited fails.
TEST_F(RegEventOnTheWire, ARefusedSubscriptionDeregistersTheLine) {
  StartNotifier("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"no reg\">\n"
                "<recv request=\"SUBSCRIBE\"/>\n" +
                Send("SIP/2.0 489 Bad Event\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]no\n"
                     "[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n",
                     false) +
                "</scenario>\n");
  CoreText alice(kAlice);
  ASSERT_EQ(Qor_RegProviderRegisterPUID(peers_.provider, alice, nullptr, Heard::OnRegistered,
                                        &heard_),
            e_Qor_Status_Success);
  EXPECT_EQ(NotifierExit(), 0);
  ASSERT_TRUE(WaitUntil([&] { return heard_.Count() == 1; }));
  EXPECT_EQ(heard_.results[0].second, 10u);
  // Deregistered: the registrar no longer holds the binding.
  ASSERT_TRUE(WaitUntil([&] { return NoneRegistered(peers_.provider); }));
  EXPECT_NE(Query("sip:"), 0);
}

// ---- kamailio as registrar and reg event server -----------------------------------

// The registrar with the reg event server beside it, on 127.0.0.1:usPort.
std::string ReginfoServerConfig(const std::string& dir, uint16_t usPort) {
  std::string cfg = RegistrarConfig("", kReginfoServerRoute);
  cfg.insert(cfg.find("request_route"),
             KamcmdModules(dir) + ReginfoServerModules(dir, "127.0.0.1:" + std::to_string(usPort)));
  return cfg;
}

class RegEventFromKamailio : public ::testing::Test {
 protected:
  RegEventFromKamailio() : peers_("YES", "DIGEST", "NO", true, 600) {}
  void SetUp() override {
    if (access(kKamailioPath, X_OK) != 0 || !ReginfoServerInstalled())
      GTEST_SKIP() << "kamailio with kamailio-presence-modules is not installed";
    const std::string why = peers_.Start();
    if (!peers_.m_network.ok) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    dir_ = std::filesystem::current_path().string();
    ASSERT_TRUE(MakeReginfoTables(dir_));
    kamailio_ = std::make_unique<KamailioPeer>(dir_, peers_.proxyPort,
                                               ReginfoServerConfig(dir_, peers_.proxyPort));
    ASSERT_TRUE(kamailio_->Listening());
  }
  void TearDown() override {
    peers_.Stop();
    kamailio_.reset();
  }

  PeerWorld peers_;
  std::string dir_;
  std::unique_ptr<KamailioPeer> kamailio_;
  Heard heard_;
  Notices notices_;
};

TEST_F(RegEventFromKamailio, ContactRemovedAtTheRegistrarDeregistersTheLine) {
  RegisterAndWatch(peers_.provider, &heard_, &notices_);
  ASSERT_TRUE(WaitUntil([&] { return ReginfoTaken(peers_.provider); }))
      << "no reginfo NOTIFY was taken";
  ASSERT_TRUE(Kamcmd(dir_, {"ul.rm", "location", "alice@ostrel.test"}));
  ASSERT_TRUE(WaitUntil([&] { return notices_.Lost() == 1; }));
  EXPECT_EQ(notices_.lost[0].first, 35u);
  EXPECT_TRUE(NoneRegistered(peers_.provider));
}

// The event manager goes before the outcome of the reg subscription's
// un-SUBSCRIBE reaches the registration side: what the un-SUBSCRIBE carried
// goes with the RegProvider (LeakSanitizer watches it).
TEST_F(RegEventFromKamailio, AnUnsubscribeWhoseOutcomeNeverComesEndsWithTheProvider) {
  RegisterAndWatch(peers_.provider, &heard_, &notices_);
  ASSERT_TRUE(WaitUntil([&] { return ReginfoTaken(peers_.provider); }))
      << "no reginfo NOTIFY was taken";
  {
    // Held throughout: the manager's outcome, due on a timer, waits for it.
    Qor_MutexGuard guard(ServiceMutex());
    CoreText alice(kAlice);
    ASSERT_EQ(Qor_RegProviderDeregisterPUID(peers_.provider, alice, Heard::OnDeregistered,
                                            &heard_, 0),
              e_Qor_Status_Success);
    EXPECT_EQ(peers_.provider->pSettings, nullptr);  // the primary ended with its subscription
    T_Qor_ServiceManager hManager = nullptr;
    Qor_ServiceManagerGetHandle(&hManager);
    Qor_ServiceManagerSetEventManager(hManager, nullptr);
    Qor_EventManagerDestroy(&peers_.eventManager);
  }
  peers_.Stop();
  EXPECT_EQ(notices_.Lost(), 0u);  // ended on the line's own word
}

}  // namespace
