// Reg event documents of 10, 100 and 1000 contacts, each read into the
// primary registration's reginfo state and evaluated as a NOTIFY is (copy
// kept, document read, verdicts, waiting requests), per second; and the
// ratio of that to a bare expat parse of the same document in the same run.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <chrono>
#include <string>

#include "controller_world.h"
#include "qor_reg_event.h"

namespace {

constexpr const char* kOwn = "sip:127.0.0.1:5070";

// One registration per contact; every other contact is the line's own, the
// rest other devices'; every tenth own one reports a longer expiry.
std::string Document(int contacts) {
  std::string doc =
      "<?xml version=\"1.0\"?>\n<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" "
      "version=\"0\" state=\"full\">\n";
  for (int i = 0; i < contacts; ++i) {
    const std::string n = std::to_string(i);
    const bool own = i % 2 == 0;
    doc += "  <registration aor=\"sip:user" + n + "@ims.example.net\" id=\"r" + n +
           "\" state=\"active\">\n    <contact id=\"c" + n + "\" state=\"active\" event=\"" +
           (i % 20 == 0 ? "shortened\" expires=\"7200" : "registered") +
           "\" duration-registered=\"60\" q=\"0.5\">\n      <uri>" +
           (own ? std::string(kOwn) : "sip:user" + n + "@192.0.2.7:5060") +
           "</uri>\n    </contact>\n  </registration>\n";
  }
  return doc + "</reginfo>\n";
}

double ExpatSeconds(const std::string& doc, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1);
    XML_ParserFree(parser);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

// The primary registration of user0 with the line's own Contact.
struct Primary {
  controller_test::World world{""};
  T_Qor_RegProvider provider = nullptr;
  T_Qor_Registration* p = nullptr;
  Primary() {
    Qor_RegProviderCreate(&provider);
    Qor_AllocT(sizeof(T_Qor_RegSettings), &provider->pSettings);
    provider->pSettings->bRegEventEnabled = 1;
    Qor_RegProviderCreateRegistration(&p, 0);
    Qor_StringCreateFromAscii("sip:user0@ims.example.net", &p->hPuid);
    p->eState = e_Qor_RegState_Registered;
    p->pInfo->uiExpires = 3600;
    T_Qor_RegContact* pContact = nullptr;
    Qor_RegProviderCreateContact(&pContact);
    Qor_StringCreateFromAscii(kOwn, &pContact->hContactUri);
    Qor_VectorAddItem(p->pInfo->hContacts, pContact);
    Qor_VectorAddItem(provider->hRegistrations, p);
    provider->pSettings->pPrimary = p;
  }
  ~Primary() { Qor_RegProviderDestroy(&provider); }
};

void BM_ReginfoReadAndEvaluate(benchmark::State& state) {
  const std::string doc = Document(static_cast<int>(state.range(0)));
  Primary primary;
  T_Qor_Int32 result = 0;
  double seconds = 0;
  for (auto _ : state) {
    // Each round is a first document again.
    primary.p->pInfo->pIms->pRegEventInfo->uiVersion = kQorRegInfoAbsent;
    result = e_Qor_Status_Success;
    const auto start = std::chrono::steady_clock::now();
    Qor_RegProviderTakeRegInfo(primary.provider, primary.p, doc.data(),
                               static_cast<T_Qor_UInt32>(doc.size()), &result);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (result != e_Qor_Status_Success) state.SkipWithError("a document was not taken");
  const double perDocument = seconds / static_cast<double>(state.iterations());
  const double expat = ExpatSeconds(doc, static_cast<int>(state.iterations()) * 4);
  state.counters["documents/s"] = 1.0 / perDocument;
  state.counters["expat documents/s"] = 1.0 / expat;
  state.counters["ratio to expat"] = perDocument / expat;
}
BENCHMARK(BM_ReginfoReadAndEvaluate)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
