// The busy callee's dialog list read from the documents kamailio's presence
// server (presence_dialoginfo on db_text) notifies: sipp publishes the
// callee's dialogs one by one, a sipp watcher subscribes after each and the
// full document of its first NOTIFY is read onto the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "captured_log_test.h"
#include "kamailio_reginfo.h"
#include "peer_process.h"
#include "qor_ms_readers_private.h"
#include "sipp_messages.h"
#include "sipp_run.h"
#include "temp_dir.h"

namespace {

const std::string kSippDir = MSMANAGER_SIPP_DIR;
constexpr const char* kDialogInfoModule =
    "/usr/lib/x86_64-linux-gnu/kamailio/modules/presence_dialoginfo.so";

std::string PresenceConfig(const std::string& dir, uint16_t usPort) {
  const std::string db = "text://" + dir + "/db";
  return KamailioRoute(
      "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"textops.so\"\n"
      "loadmodule \"db_text.so\"\nloadmodule \"presence.so\"\n"
      "loadmodule \"presence_dialoginfo.so\"\n"
      "modparam(\"presence\", \"db_url\", \"" +
          db + "\")\nmodparam(\"presence\", \"server_address\", \"sip:127.0.0.1:" +
          std::to_string(usPort) + "\")\n",
      std::string(kReginfoServerRoute) + "  sl_send_reply(\"404\", \"Not here\");\n");
}

class CalleeDialogsFromKamailio : public CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    if (access(kDialogInfoModule, R_OK) != 0) GTEST_SKIP() << "kamailio-presence-modules missing";
    ASSERT_TRUE(MakeReginfoTables(dir_.Path()));
    kamailio_ =
        std::make_unique<KamailioPeer>(dir_.Path(), port_, PresenceConfig(dir_.Path(), port_));
    ASSERT_TRUE(kamailio_->Listening());
  }
  void Publish(const std::string& id, const std::string& state) {
    std::vector<std::string> args =
        SippScenarioArgs(kSippDir + "/dialog_publish.xml", FreeLoopbackPort());
    args.insert(args.end(),
                {"-key", "id", id, "-key", "state", state, "127.0.0.1:" + std::to_string(port_)});
    ASSERT_EQ(RunSipp(args), 0) << id << " " << state;
  }
  // The body of the first NOTIFY a new watcher gets.
  std::string FirstNotifyBody() {
    const std::string log = dir_.Path() + "/watch" + std::to_string(++watches_) + ".log";
    std::vector<std::string> args =
        SippScenarioArgs(kSippDir + "/dialog_subscribe.xml", FreeLoopbackPort());
    args.push_back("127.0.0.1:" + std::to_string(port_));
    for (const std::string& arg : SippMessageLogArgs(log)) args.push_back(arg);
    EXPECT_EQ(RunSipp(args), 0);
    for (const SippLoggedMessage& m : ReadSippMessages(log)) {
      if (m.bReceived && m.IsRequest("NOTIFY")) return m.body;
    }
    return std::string();
  }

  TempDir dir_;
  uint16_t port_ = FreeLoopbackPort();
  std::unique_ptr<KamailioPeer> kamailio_;
  int watches_ = 0;
};

TEST_F(CalleeDialogsFromKamailio, ListFollowsTheCalleesDialogsUntilItIsFree) {
  // Each step: the dialog the callee publishes, and the ids listed (sorted)
  // after the watcher read the next document.
  const struct {
    const char* id;
    const char* state;
    std::vector<std::string> ids;
  } kSteps[] = {
      {"d1", "confirmed", {"d1"}},
      {"d2", "early", {"d1", "d2"}},
      {"d1", "terminated", {"d2"}},
      {"d2", "terminated", {}},  // free: the redial would go now
  };
  T_Qor_MSDialogList list;
  for (const auto& step : kSteps) {
    Publish(step.id, step.state);
    const std::string body = FirstNotifyBody();
    ASSERT_FALSE(body.empty()) << step.id << " " << step.state;
    ASSERT_EQ(Qor_MSDialogInfoRead(&list, body.data(), static_cast<T_Qor_UInt32>(body.size())),
              e_Qor_Status_Success)
        << body;
    std::vector<std::string> ids;
    for (const T_Qor_MSDialogInfo& d : list.dialogs) ids.push_back(d.id);
    std::sort(ids.begin(), ids.end());  // kamailio lists them in an order of its own
    EXPECT_EQ(ids, step.ids) << body;
  }
}

}  // namespace
