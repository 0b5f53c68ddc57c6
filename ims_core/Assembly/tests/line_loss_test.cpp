// After each way the network can take a registration away, the assembled
// line signs in again, and its sign-out still sends the de-REGISTER and
// leaves the registrar with no binding; the manager's end then comes once.
// Two registrars: a scripted one (python3, which sends the reg event
// notices a test asks for and checks the Digest answers) and kamailio as
// registrar and reg event server (which can forbid a refresh, but sends no
// "rejected" or "deactivated" notice of its own).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "kamailio_line_world.h"
#include "source_path.h"

using namespace kamailio_line;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// The REGISTERs a registrar's log shows after its last line with the mark
// of a loss (all of them when there is none).
size_t RegistersAfter(const std::string& log, const std::string& lossMark) {
  std::istringstream lines(log);
  size_t count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(lossMark) != std::string::npos) count = 0;
    count += line.find("SEEN REGISTER") != std::string::npos ? 1 : 0;
  }
  return count;
}

// Every registrar the sequences run against: what it saw, and a loss on command.
class LossRegistrar {
 public:
  virtual ~LossRegistrar() = default;
  virtual bool Listening() const = 0;
  virtual std::vector<std::string> Registers() const = 0;
  // REGISTERs that came after the last loss was made: counted where the
  // loss was made, as the line may register again before the test looks.
  virtual size_t RegistersSinceLoss() const = 0;
  virtual bool Bound() const = 0;
  // Reg event documents sent that hold the line's binding active.
  virtual size_t Watches() const = 0;
  // Arms or makes a loss; Losses() counts those made.
  virtual bool Lose(const std::string& how) = 0;
  virtual size_t Losses() const = 0;
  virtual std::string Log() const = 0;
};

class KamailioRegistrar : public LossRegistrar {
 public:
  explicit KamailioRegistrar(int maxExpires) : m_registrar(RegistrarRole{true, maxExpires}) {}
  bool Listening() const override { return m_registrar.Listening(); }
  std::vector<std::string> Registers() const override { return m_registrar.Registers(); }
  size_t RegistersSinceLoss() const override {
    if (m_removed == 0) return RegistersAfter(m_registrar.Log(), "SEEN FORBIDDEN");
    return m_registrar.Registers().size() - m_registersAtRemoval;
  }
  bool Bound() const override {
    return m_registrar.Bindings().find("alice") != std::string::npos;
  }
  size_t Watches() const override {
    size_t count = 0;
    for (const std::string& line : m_registrar.Notifies())
      count += line.find("active=1") != std::string::npos ? 1 : 0;
    return count;
  }
  bool Lose(const std::string& how) override {
    if (how == "forbid") return m_registrar.Forbid();
    m_registersAtRemoval = m_registrar.Registers().size();
    m_removed += how == "removed" && m_registrar.RemoveBindings("alice@ostrel.test") ? 1 : 0;
    return m_removed > 0;
  }
  size_t Losses() const override {
    return m_removed + (m_registrar.Log().find("SEEN FORBIDDEN") != std::string::npos ? 1 : 0);
  }
  std::string Log() const override { return m_registrar.Log(); }

 private:
  Registrar m_registrar;
  size_t m_removed = 0;
  size_t m_registersAtRemoval = 0;
};

class ScriptedRegistrar : public LossRegistrar {
 public:
  explicit ScriptedRegistrar(int maxExpires)
      : m_control(m_dir.File("control.sock")),
        m_process({kPython, (SourcePath(__FILE__).parent_path() / "scripted_registrar.py").string(),
                   "--address", kRegistrarAddress, "--port", "5060", "--control", m_control,
                   "--max-expires", std::to_string(maxExpires)},
                  m_dir.File("registrar.log")) {
    m_bListening = m_process.Started() && WaitUntil([this] { return !Seen("SEEN READY").empty(); });
  }
  bool Listening() const override { return m_bListening; }
  std::vector<std::string> Registers() const override { return Seen("SEEN REGISTER"); }
  size_t RegistersSinceLoss() const override { return RegistersAfter(Log(), "SEEN LOSS"); }
  bool Bound() const override {
    const std::vector<std::string> changes = Seen("SEEN BINDING");
    return !changes.empty() && changes.back().find("alice") != std::string::npos;
  }
  size_t Watches() const override { return Seen("SEEN NOTIFY registered").size(); }
  size_t Losses() const override { return Seen("SEEN LOSS").size(); }
  bool Lose(const std::string& how) override {
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strncpy(to.sun_path, m_control.c_str(), sizeof to.sun_path - 1);
    const bool sent = sendto(fd, how.data(), how.size(), 0, reinterpret_cast<sockaddr*>(&to),
                             sizeof to) == static_cast<ssize_t>(how.size());
    close(fd);
    return sent;
  }
  std::string Log() const override {
    std::ifstream log(m_dir.File("registrar.log"));
    return std::string(std::istreambuf_iterator<char>(log), {});
  }

 private:
  std::vector<std::string> Seen(const std::string& mark) const {
    std::ifstream log(m_dir.File("registrar.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
      if (line.rfind(mark, 0) == 0) lines.push_back(line);
    return lines;
  }
  TempDir m_dir;
  std::string m_control;
  PeerProcess m_process;
  bool m_bListening = false;
};

struct Sequence {
  const char* registrar;  // "scripted" or "kamailio"
  const char* loss;       // the registrar's command
  int times;
};

std::string SequenceName(const testing::TestParamInfo<Sequence>& info) {
  return std::string(info.param.registrar) + "_" + info.param.loss + "_" +
         std::to_string(info.param.times);
}

class LossSequence : public testing::TestWithParam<Sequence> {
 protected:
  void SetUp() override {
    if (!NetworkRefusal().empty()) {
      GTEST_SKIP() << "no network namespace here (" << NetworkRefusal() << ")";
    }
    const bool scripted = std::string(GetParam().registrar) == "scripted";
    if (scripted && access(kPython, X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    if (!scripted && (!PeersInstalled() || !ReginfoServerInstalled()))
      GTEST_SKIP() << "kamailio or kamailio-presence-modules is not installed";
    link_ = std::make_unique<Link>();
    ASSERT_TRUE(link_->Ok());
    // A refresh to forbid comes 2 s after each sign-in; otherwise none
    // comes during the test, to be taken for the line's answer to a loss.
    const int maxExpires = std::string(GetParam().loss) == "forbid" ? 4 : 3600;
    if (scripted)
      registrar_ = std::make_unique<ScriptedRegistrar>(maxExpires);
    else
      registrar_ = std::make_unique<KamailioRegistrar>(maxExpires);
    ASSERT_TRUE(registrar_->Listening()) << registrar_->Log();
    world_ = std::make_unique<World>(LineConfig("NEVER", Entry("RegEventEnabled", "YES")),
                                     AssembledNeighbours());
    h = world_->manager;
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(e_Qor_Status_Success, heard_.Listen(h));
  }
  void TearDown() override {
    world_.reset();
    registrar_.reset();
    link_.reset();
  }
  ::testing::AssertionResult SignIn() {
    Request online;
    if (Qor_IsFailure(Qor_ServiceManagerSwitchToOnline(h, Request::On, &online)))
      return ::testing::AssertionFailure() << "online request refused";
    if (!WaitUntil([&] { return online.calls.load() != 0; }, std::chrono::seconds(30)))
      return ::testing::AssertionFailure() << "online request unanswered";
    if (online.status.load() != e_Qor_Status_Success)
      return ::testing::AssertionFailure() << "online request failed: " << online.status.load();
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<Link> link_;
  std::unique_ptr<LossRegistrar> registrar_;
  std::unique_ptr<World> world_;
  T_Qor_ServiceManager h = nullptr;
  LineHeard heard_;
};

TEST_P(LossSequence, SignsInAgainAndItsSignOutDeregisters) {
  ASSERT_TRUE(SignIn()) << registrar_->Log();
  size_t watches = 0;
  bool signedIn = true;  // by the user: a new subscription comes
  for (int i = 0; i < GetParam().times; ++i) {
    SCOPED_TRACE(i);
    // The loss comes once the line watches its registration anew (after
    // registering again by itself, it subscribes again too).
    ASSERT_TRUE(WaitUntil([&] { return registrar_->Watches() > watches; })) << registrar_->Log();
    watches = registrar_->Watches();
    const size_t losses = registrar_->Losses();
    ASSERT_TRUE(registrar_->Lose(GetParam().loss));
    ASSERT_TRUE(WaitUntil([&] { return registrar_->Losses() > losses; })) << registrar_->Log();
    // The line either goes offline or registers again by itself.
    ASSERT_TRUE(WaitUntil([&] {
      return State(h) == e_Qor_LineState_Offline ||
             (registrar_->RegistersSinceLoss() > 0 && registrar_->Bound() &&
              State(h) == e_Qor_LineState_Online);
    })) << registrar_->Log();
    signedIn = State(h) == e_Qor_LineState_Offline;
    if (signedIn) {
      ASSERT_TRUE(SignIn()) << registrar_->Log();
    }
    ASSERT_TRUE(WaitUntil([&] { return registrar_->Bound(); })) << registrar_->Log();
  }
  if (signedIn) {
    ASSERT_TRUE(WaitUntil([&] { return registrar_->Watches() > watches; })) << registrar_->Log();
  }

  const size_t before = registrar_->Registers().size();
  Request offline;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerSwitchToOffline(h, Request::On, &offline));
  ASSERT_TRUE(WaitUntil([&] { return offline.calls.load() != 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(e_Qor_Status_Success, offline.status.load());
  EXPECT_TRUE(heard_.HeardCause(e_Qor_LineCause_UserOffline));
  const std::vector<std::string> registers = registrar_->Registers();
  ASSERT_GT(registers.size(), before) << "no de-REGISTER reached the registrar\n"
                                      << registrar_->Log();
  EXPECT_TRUE(Ends(registers.back())) << registers.back();
  EXPECT_TRUE(WaitUntil([&] { return !registrar_->Bound(); })) << registrar_->Log();

  Request destroyed;
  ASSERT_EQ(e_Qor_Status_Success, Qor_ServiceManagerDestroy(h, Request::On, &destroyed));
  world_->manager = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return destroyed.calls.load() != 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(1, destroyed.calls.load());
  EXPECT_EQ(e_Qor_Status_Success, destroyed.status.load());
}

INSTANTIATE_TEST_SUITE_P(Registrars, LossSequence,
                         testing::Values(Sequence{"scripted", "rejected", 1},
                                         Sequence{"scripted", "deactivated", 1},
                                         Sequence{"scripted", "deactivated", 3},
                                         Sequence{"scripted", "forbid", 1},
                                         Sequence{"kamailio", "removed", 1},
                                         Sequence{"kamailio", "forbid", 1}),
                         SequenceName);

}  // namespace
