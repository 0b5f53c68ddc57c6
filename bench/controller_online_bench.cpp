// Times of the line's life with the real SIP adapter: an online request to
// Online, an offline request to Offline, and a link coming back to Online
// through the automatic sign-in. The registration is a fake that answers
// at once on a thread of its own, so the times are the controller's steps,
// the access network's 25 ms context activation and the SIP stack's start
// and stop. Runs in a network namespace of its own (needs the privilege).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "controller_world.h"
#include "ip_tool.h"
#include "private_network.h"
#include "qor_assembly.h"
#include "qor_service_manager_private.h"

using namespace controller_test;

namespace {

struct Registrar {
  static inline std::mutex mutex;
  static inline std::vector<std::thread> threads;
  template <typename F>
  static void Later(F f) {
    std::lock_guard<std::mutex> lock(mutex);
    threads.emplace_back(f);
  }
  static void Join() {
    std::vector<std::thread> taken;
    {
      std::lock_guard<std::mutex> lock(mutex);
      taken.swap(threads);
    }
    for (std::thread& t : taken) t.join();
  }
  static T_Qor_Status Register(T_Qor_RegProvider, T_Qor_HString hPuid, T_Qor_HString,
                               T_Qor_RegistrationResult fn, T_Qor_UserData user) {
    T_Qor_HString hCopy = nullptr;
    Qor_StringCreateCopy(hPuid, &hCopy);
    Later([=]() mutable {
      fn(user, hCopy, nullptr, e_Qor_Status_Success);
      Qor_StringDestroy(&hCopy);
    });
    return e_Qor_Status_Success;
  }
  static T_Qor_Status Deregister(T_Qor_RegProvider, T_Qor_HString hPuid,
                                 T_Qor_DeregistrationResult fn, T_Qor_UserData user, T_Qor_Bool) {
    T_Qor_HString hCopy = nullptr;
    Qor_StringCreateCopy(hPuid, &hCopy);
    Later([=]() mutable {
      fn(user, hCopy, e_Qor_Status_Success);
      Qor_StringDestroy(&hCopy);
    });
    return e_Qor_Status_Success;
  }
};

struct Request {
  std::atomic<int> calls{0};
  static void On(T_Qor_UserData user, T_Qor_Status) { ++static_cast<Request*>(user)->calls; }
};

T_Qor_Int32 State(T_Qor_ServiceManager h) {
  T_Qor_Int32 state = -1;
  Qor_ServiceManagerGetState(h, &state);
  return state;
}

void Link(bool up) {
  Ip({"link", "set", "ostb1", up ? "up" : "down"});
  Ip({"link", "set", "ostb0", up ? "up" : "down"});
}

// The line, made once for all benchmarks.
std::unique_ptr<World>& TheWorld() {
  static std::unique_ptr<World> world;
  return world;
}

bool MakeWorld() {
  if (!NetworkRefusal().empty()) return false;
  Ip({"link", "set", "lo", "up"});
  Ip({"link", "add", "ostb0", "type", "veth", "peer", "name", "ostb1"});
  Ip({"link", "set", "ostb0", "addrgenmode", "none"});
  Ip({"link", "set", "ostb1", "addrgenmode", "none"});
  Ip({"addr", "add", "10.8.0.1/24", "dev", "ostb0"});
  Link(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  T_Qor_ServiceManagerNeighbours n{};
  Qor_AssemblyFillNeighbours(&n);
  n.pfnRegisterPUID = Registrar::Register;
  n.pfnDeregisterPUID = Registrar::Deregister;
  TheWorld() = std::make_unique<World>(
      PuidListEntry({"sip:alice@ims.example.net"}) + IpCanEntry("CELLULAR") +
          Entry("ImsVoipEnabled", "YES;") + Entry("AutoLogin", "ALWAYS") +
          Entry("OutboundProxyName", "STATIC;10.8.0.2") +
          Entry("PrivateId", "alice@ims.example.net") + Entry("SipUserPassword", "pw") +
          Entry("SipPort", "5070") + Entry("RegEventEnabled", "NO") +
          Entry("AuthenticationType", "DIGEST"),
      n);
  const T_Qor_ServiceManager h = TheWorld()->manager;
  return h != nullptr && WaitUntil([&] { return State(h) == e_Qor_LineState_Online; });
}

void BM_OnlineToOnline(benchmark::State& state) {
  const T_Qor_ServiceManager h = TheWorld() ? TheWorld()->manager : nullptr;
  if (h == nullptr) return state.SkipWithError("no line (namespace refused?)");
  for (auto _ : state) {
    state.PauseTiming();
    Request offline, online;
    Qor_ServiceManagerSwitchToOffline(h, Request::On, &offline);
    WaitUntil([&] { return offline.calls.load() == 1; });
    state.ResumeTiming();
    Qor_ServiceManagerSwitchToOnline(h, Request::On, &online);
    if (!WaitUntil([&] { return State(h) == e_Qor_LineState_Online; }))
      return state.SkipWithError("did not come online");
  }
}

void BM_OfflineToOffline(benchmark::State& state) {
  const T_Qor_ServiceManager h = TheWorld() ? TheWorld()->manager : nullptr;
  if (h == nullptr) return state.SkipWithError("no line (namespace refused?)");
  for (auto _ : state) {
    state.PauseTiming();
    if (State(h) != e_Qor_LineState_Online) {
      Request online;
      Qor_ServiceManagerSwitchToOnline(h, Request::On, &online);
      WaitUntil([&] { return State(h) == e_Qor_LineState_Online; });
    }
    Request offline;
    state.ResumeTiming();
    Qor_ServiceManagerSwitchToOffline(h, Request::On, &offline);
    if (!WaitUntil([&] { return offline.calls.load() == 1; }))
      return state.SkipWithError("did not go offline");
  }
}

// The link returns: automatic sign-in (the user's offline request of the
// benchmarks before is forgotten first, as it would switch that off).
void BM_LinkUpToOnline(benchmark::State& state) {
  const T_Qor_ServiceManager h = TheWorld() ? TheWorld()->manager : nullptr;
  if (h == nullptr) return state.SkipWithError("no line (namespace refused?)");
  Qor_ServiceManagerSetFlags(h, 0, e_Qor_ServiceManagerFlag_UserOffline);
  for (auto _ : state) {
    state.PauseTiming();
    if (State(h) != e_Qor_LineState_Online) {
      Request online;
      Qor_ServiceManagerSwitchToOnline(h, Request::On, &online);
      WaitUntil([&] { return State(h) == e_Qor_LineState_Online; });
      Qor_ServiceManagerSetFlags(h, 0, e_Qor_ServiceManagerFlag_UserOffline);
    }
    Link(false);
    WaitUntil([&] { return h->lineState == e_Qor_LineState_Offline; });
    state.ResumeTiming();
    Link(true);
    if (!WaitUntil([&] { return State(h) == e_Qor_LineState_Online; }))
      return state.SkipWithError("no automatic sign-in");
  }
}

BENCHMARK(BM_OnlineToOnline)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OfflineToOffline)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LinkUpToOnline)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  PrivateNetwork network;
  network.SetUp();  // before any thread
  benchmark::Initialize(&argc, argv);
  MakeWorld();
  benchmark::RunSpecifiedBenchmarks();
  if (TheWorld()) TheWorld()->Destroy();
  Registrar::Join();
  TheWorld().reset();
  benchmark::Shutdown();
  return 0;
}
