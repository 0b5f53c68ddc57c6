// Helpers of the link monitor tests that need real interfaces: the whole
// test program moves into network and mount namespaces of its own before
// the first test (a private sysfs shows its interfaces), veth pairs are made
// there with the ip tool, and listener calls and context results are
// recorded with the thread they ran on.
#ifndef LINK_TEST_SUPPORT_H
#define LINK_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ip_tool.h"
#include "qor_link_internal.h"
#include "qor_memory.h"
#include "qor_timer.h"
#include "temp_dir.h"
#include "wait_until.h"

// Empty when the namespaces were made, else why they were refused.
inline std::string& NamespaceRefusal() {
  static std::string refusal = "not entered";
  return refusal;
}

// Runs before any test and before any thread exists, as a new mount
// namespace requires. Without the mount namespace sysfs would show the
// host's interfaces, so both are required.
class PrivateNetworkEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
      NamespaceRefusal() = std::string("unshare: ") + std::strerror(errno);
      return;
    }
    if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
      NamespaceRefusal() = std::string("private sysfs: ") + std::strerror(errno);
      return;
    }
    NamespaceRefusal().clear();
  }
};

// One recorded listener call or context result.
struct LinkCall {
  enum Kind { kCoverage, kContextEvent, kResult } kind;
  T_Qor_UInt32 linkType = 0;
  T_Qor_UInt32 value = 0;  // coverage, context event, or result status
  T_Qor_UInt16 contextId = 0;
  T_Qor_UInt16 cause = 0;
  uintptr_t extra = 0;
  T_Qor_QosParams qos{};  // the result's QoS when it carried one
  T_Qor_UInt32 threadId = 0;
  double atMs = 0;
};

class LinkRecorder {
 public:
  static void OnCoverage(T_Qor_UserData user, T_Qor_UInt32 linkType, T_Qor_UInt32 coverage) {
    static_cast<LinkRecorder*>(user)->Add({LinkCall::kCoverage, linkType, coverage});
  }
  static void OnContextEvent(T_Qor_UserData user, T_Qor_UInt16 id, T_Qor_UInt32 linkType,
                             T_Qor_UInt32 event, T_Qor_UInt16 cause) {
    static_cast<LinkRecorder*>(user)->Add({LinkCall::kContextEvent, linkType, event, id, cause});
  }
  static void OnResult(T_Qor_UserData user, T_Qor_Status status, T_Qor_UInt16 cause,
                       T_Qor_UInt16 id, uintptr_t extra) {
    LinkRecorder* self = static_cast<LinkRecorder*>(user);
    LinkCall call{LinkCall::kResult, 0, status, id, cause, extra};
    if (extra > 1) call.qos = *reinterpret_cast<const T_Qor_QosParams*>(extra);
    self->Add(call);
  }

  T_Qor_LinkListener Listener() const { return {nullptr, OnContextEvent, OnCoverage, nullptr}; }

  std::vector<LinkCall> Calls(LinkCall::Kind kind) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<LinkCall> out;
    for (const LinkCall& c : m_calls) {
      if (c.kind == kind) out.push_back(c);
    }
    return out;
  }
  bool WaitFor(LinkCall::Kind kind, size_t count) {
    return WaitUntil([&] { return Calls(kind).size() >= count; });
  }

 private:
  void Add(LinkCall call) {
    Qor_GetCurrentThreadId(&call.threadId);
    call.atMs = NowMs();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
  }
  std::mutex m_mutex;
  std::vector<LinkCall> m_calls;
};

// A private directory that may hold a parameter file.
class ParamsDir {
 public:
  std::string Path() const { return m_dir.File("linkcomponent_params.txt"); }
  void Write(const std::string& text) const { std::ofstream(Path(), std::ios::binary) << text; }

 private:
  TempDir m_dir;
};

// A fixture in the private namespaces: the timer service, the timer worker's
// thread id, the veth pairs it made (removed afterwards) and one monitor.
class LinkNamespaceTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!NamespaceRefusal().empty()) {
      GTEST_SKIP() << "network namespaces are refused here (" << NamespaceRefusal() << ")";
    }
    ASSERT_EQ(e_Qor_Status_Success, Qor_TimerServiceCreate(&m_timers));
    ASSERT_TRUE(Ip({"link", "set", "lo", "up"}));
    m_workerThread = ProbeTimerThread();
    ASSERT_NE(0u, m_workerThread);
  }
  void TearDown() override {
    Qor_LinkMonitorDestroy(&m_monitor);
    for (const std::string& name : m_links) Ip({"link", "del", name.c_str()});
    Qor_TimerServiceDestroy(&m_timers);
  }

  // The thread id on which timer callbacks run, from a timer of the given delay.
  static T_Qor_UInt32 ProbeTimerThread(T_Qor_UInt32 delayMs = 10) {
    T_Qor_Timer hTimer = nullptr;
    std::atomic<T_Qor_UInt32> id{0};
    Qor_TimerCreate(&hTimer);
    Qor_TimerStart(
        hTimer,
        [](T_Qor_UserData user, T_Qor_Status) {
          T_Qor_UInt32 self = 0;
          Qor_GetCurrentThreadId(&self);
          static_cast<std::atomic<T_Qor_UInt32>*>(user)->store(self);
        },
        &id, delayMs);
    WaitUntil([&] { return id.load() != 0; });
    Qor_TimerDestroy(&hTimer);
    return id.load();
  }

  // A veth pair with the address on `name`, both ends up; the peer's state is the carrier.
  void AddLink(const char* name, const char* peer, const char* address) {
    ASSERT_TRUE(Ip({"link", "add", name, "type", "veth", "peer", "name", peer}));
    m_links.push_back(name);
    // Both ends keep the kernel's fe80:: address, as every interface of a
    // user's machine does; the peer, with that address alone, is never a
    // usable interface.
    ASSERT_TRUE(IpKernelLinkLocal(name));
    ASSERT_TRUE(IpKernelLinkLocal(peer));
    if (address != nullptr) {
      ASSERT_TRUE(Ip({"addr", "add", address, "dev", name}));
    }
    ASSERT_TRUE(Ip({"link", "set", peer, "up"}));
    ASSERT_TRUE(Ip({"link", "set", name, "up"}));
    // The carrier follows a moment later; the monitor made next starts with it.
    ASSERT_TRUE(WaitUntil([&] { return IsRunning(name); }));
    ASSERT_TRUE(WaitUntil([&] { return IpLinkLocalReady(name); }));
  }

  static bool IsRunning(const std::string& name) {
    T_Qor_LinkAdapterList list;
    Qor_LinkHostQuery(&list);
    for (const T_Qor_LinkAdapter& a : list) {
      if (name == a.acName) return a.bUp != 0;
    }
    return false;
  }

  void CreateMonitor(const std::string& params = "") {
    if (!params.empty()) m_params.Write(params);
    T_Qor_HString hPath = nullptr;
    Qor_StringCreateFromAscii(m_params.Path().c_str(), &hPath);
    ASSERT_EQ(e_Qor_Status_Success, Qor_LinkMonitorCreateFromFile(hPath, &m_monitor));
    Qor_StringDestroy(&hPath);
  }

  T_Qor_LinkComponent Component(T_Qor_UInt32 linkType) {
    T_Qor_LinkComponent h = nullptr;
    EXPECT_EQ(e_Qor_Status_Success, Qor_LinkMonitorGetComponent(m_monitor, &h, linkType));
    return h;
  }

  T_Qor_UInt32 Coverage(T_Qor_UInt32 linkType) {
    T_Qor_UInt32 coverage = 99;
    Qor_LinkComponentGetState(Component(linkType), &coverage);
    return coverage;
  }

  // A recorder listening on the component of `linkType`. The fixture owns it,
  // so it outlives the monitor, whose timer worker may still be delivering a
  // notification when the test body returns.
  LinkRecorder& Listen(T_Qor_UInt32 linkType) {
    LinkRecorder& recorder = m_recorders.emplace_back();
    const T_Qor_LinkListener listener = recorder.Listener();
    T_Qor_UInt16 id = 0;
    EXPECT_EQ(e_Qor_Status_Success,
              Qor_LinkComponentRegisterListener(Component(linkType), &listener, &recorder, &id));
    return recorder;
  }

  T_Qor_TimerService m_timers = nullptr;
  std::deque<LinkRecorder> m_recorders;
  T_Qor_LinkMonitor m_monitor = nullptr;
  T_Qor_UInt32 m_workerThread = 0;
  ParamsDir m_params;
  std::vector<std::string> m_links;
};

#endif
