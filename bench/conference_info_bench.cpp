// Conference-info documents applied to a group chat's participant list per
// second (read by namespace, then applied: a full state replacing the list,
// then a partial one moving every user's status), against a bare expat parse
// (namespaces on, no handlers) of the same documents in the same run, as a
// ratio of times: how many expat parses one applied document costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "expat_baseline.h"
#include "qor_im_conference.h"

namespace {

using expat_baseline::Clock;
using expat_baseline::ExpatSeconds;
using expat_baseline::Since;

// Users u0..uN-1, each with one endpoint of the given status, laid out as
// a focus indents it.
std::string Document(int n, const char* pcState, T_Qor_UInt32 uiVersion, const char* pcStatus) {
  std::string doc = "<?xml version=\"1.0\"?>\n<conference-info xmlns=\"urn:ietf:params:xml:ns:"
                    "conference-info\" entity=\"sip:conf@example.com\" state=\"" +
                    std::string(pcState) + "\" version=\"" + std::to_string(uiVersion) +
                    "\">\n  <users>\n";
  for (int i = 0; i < n; ++i) {
    const std::string uri = "sip:user" + std::to_string(i) + "@example.com";
    doc += "    <user entity=\"" + uri + "\">\n      <display-text>User " + std::to_string(i) +
           "</display-text>\n      <endpoint entity=\"" + uri + ";gr=1\">\n        <status>" +
           pcStatus + "</status>\n      </endpoint>\n    </user>\n";
  }
  return doc + "  </users>\n</conference-info>\n";
}

void FreeList(T_Qor_UserData, T_Qor_UriList* pList) { Qor_UriListFree(pList); }

void BM_ConferenceInfoApplied(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Version 0 starts anew each round, so the same pair applies every time.
  const std::vector<std::string> docs = {Document(n, "full", 0, "connected"),
                                         Document(n, "partial", 1, "disconnected")};
  T_Qor_Conference h = nullptr;
  const T_Qor_ConferenceOwner owner{nullptr, nullptr, FreeList, FreeList};
  Qor_ConferenceCreate(&owner, &h);
  double applied = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (const std::string& doc : docs) {
      T_Qor_ConferenceInfo info{};
      T_Qor_Bool bRefresh = 0;
      if (Qor_ConferenceInfoParse(doc.data(), static_cast<T_Qor_UInt32>(doc.size()), &info) !=
              e_Qor_Status_Success ||
          Qor_ConferenceApply(h, &info, &bRefresh) != e_Qor_Status_Success)
        state.SkipWithError("a document was not applied");
      Qor_ConferenceInfoFree(&info);
    }
    applied += Since(start);
  }
  Qor_ConferenceDestroy(&h);
  const double perDocument = applied / static_cast<double>(state.iterations()) / 2;
  const double expat = ExpatSeconds(docs, static_cast<int>(state.iterations())) / 2;
  state.counters["applied/s"] = 1.0 / perDocument;
  state.counters["expat/s"] = 1.0 / expat;
  state.counters["ratio to expat"] = perDocument / expat;
}
BENCHMARK(BM_ConferenceInfoApplied)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
