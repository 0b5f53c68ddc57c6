// Reads of configuration values per second: a plain value, a service flag,
// a per-identity value for one public identity, and the identity list,
// from a provider loaded from the test fixture's "IMS_Config.ini".
#include <benchmark/benchmark.h>

#include "config_world.h"

namespace {

// Shared signature of the provider's Read and Get functions, so one loop can time either.
typedef T_Qor_Status (*T_Read)(T_Qor_ConfigurationProvider, T_Qor_HString, T_Qor_UInt32,
                               T_Qor_HString*);

// World start-up and the profile text stay outside the timed loop, so an iteration costs one read
// plus the release of its string.
void RunReads(benchmark::State& state, T_Read read, T_Qor_UInt32 eParam, const char* puid) {
  config_test::World world;
  if (world.Start() != e_Qor_Status_Success) {
    state.SkipWithError("the provider did not start");
    return;
  }
  Text profile(puid);
  for (auto _ : state) {
    // A fresh null handle each round, destroyed below in the same round, so returned strings do
    // not pile up over the run.
    T_Qor_HString hValue = nullptr;
    if (read(world.provider, profile.h, eParam, &hValue) != e_Qor_Status_Success) {
      state.SkipWithError("read failed");
      // SkipWithError does not leave a range-for loop by itself, hence the explicit break.
      break;
    }
    benchmark::DoNotOptimize(hValue);
    Qor_StringDestroy(&hValue);
  }
  // One read per iteration, so items per second is reads per second.
  state.SetItemsProcessed(state.iterations());
}

void BM_ReadPlainValue(benchmark::State& state) {
  RunReads(state, &Qor_ConfigurationReadParam, e_Qor_Configuration_SipPort, "default");
}
BENCHMARK(BM_ReadPlainValue);

void BM_ReadServiceFlag(benchmark::State& state) {
  RunReads(state, &Qor_ConfigurationReadParam, e_Qor_Configuration_ImServiceEnabled, "default");
}
BENCHMARK(BM_ReadServiceFlag);

void BM_ReadForIdentity(benchmark::State& state) {
  RunReads(state, &Qor_ConfigurationReadParam, e_Qor_Configuration_DisplayName,
           "sip:alice.work@ims.example.net");
}
BENCHMARK(BM_ReadForIdentity);

// Same parameter and profile as BM_ReadPlainValue, so the two results differ only by the function
// called.
void BM_GetPlainValue(benchmark::State& state) {
  RunReads(state, &Qor_ConfigurationGetParam, e_Qor_Configuration_SipPort, "default");
}
BENCHMARK(BM_GetPlainValue);

void BM_ReadIdentityList(benchmark::State& state) {
  RunReads(state, &Qor_ConfigurationReadParam, e_Qor_Configuration_AutoLoginPuidList, "default");
}
BENCHMARK(BM_ReadIdentityList);

}  // namespace

BENCHMARK_MAIN();
