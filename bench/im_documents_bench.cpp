// Writing and reading the documents of page-mode messages, per second,
// against a bare expat parse (namespaces on, no handlers) of the same
// documents in the same run. IMDN: a batch of N notifications, one
// document each; resource lists: one document of N entries.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "controller_world.h"
#include "expat_baseline.h"
#include "qor_im_message_private.h"

namespace {

using expat_baseline::Clock;
using expat_baseline::ExpatSeconds;
using expat_baseline::Since;

// Uses up the handle: it comes in by value and is destroyed here once its text is copied out, so
// the caller's own variable must not be used or destroyed afterwards.
std::string Take(T_Qor_HString h) {
  std::string text;
  Qor_StringConvertStringToUtf8Text(h, &text);
  Qor_StringDestroy(&h);
  return text;
}

// Owns one message from creation to scope end. A copy would destroy the same handle twice, so the
// batch below keeps these behind unique_ptr, which a growing vector can move.
struct Pager {
  T_Qor_ImMessage h = nullptr;
  explicit Pager(T_Qor_Int32 kind) {
    T_Qor_ImKindData data = nullptr;
    Qor_ImPagerMessageCreate(&data);
    Qor_ImKindDataGetMessage(data, &h);
    // Creation takes no kind, so the field is overwritten directly, through the private header.
    h->m_eKind = kind;
  }
  ~Pager() { Qor_ImMessageDestroy(&h); }
};

// The caller owns the returned contact and gives it back with QorImRelease; the URI string is
// needed only for the lookup.
T_Qor_Contact ContactOf(const std::string& uri) {
  T_Qor_HString hUri = nullptr;
  Qor_StringCreateFromAscii(uri.c_str(), &hUri);
  T_Qor_ContactProvider hProvider = nullptr;
  QorImContacts(&hProvider);
  T_Qor_Contact h = nullptr;
  Qor_ContactProviderGetContact(hProvider, nullptr, hUri, 0, nullptr, &h);
  Qor_StringDestroy(&hUri);
  return h;
}

// Takes seconds per document. The ratios are time over time, so above 1 means slower than expat: a
// read of 20 us against 10 us gives 50000 read/s and a ratio of 2.
void Report(benchmark::State& state, double write, double read, double expat) {
  state.counters["written/s"] = 1.0 / write;
  state.counters["read/s"] = 1.0 / read;
  state.counters["expat/s"] = 1.0 / expat;
  state.counters["read ratio to expat"] = read / expat;
  state.counters["write ratio to expat"] = write / expat;
}

void BM_ImdnWriteAndRead(benchmark::State& state) {
  // Declared first so that it is destroyed last, after the messages made within it.
  controller_test::World world("");
  const int n = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<Pager>> asking;
  for (int i = 0; i < n; ++i) {
    asking.push_back(std::make_unique<Pager>(e_Qor_ImMessageKind_Pager));
    T_Qor_Contact hMe = ContactOf("sip:bob" + std::to_string(i) + "@example.com");
    T_Qor_HString hId = nullptr;
    Qor_StringCreateFromAscii(("msg-" + std::to_string(i)).c_str(), &hId);
    Qor_ImdnCreateReport(asking.back()->h, hId, hMe, nullptr);
    Qor_StringDestroy(&hId);
    QorImRelease(&hMe);
  }
  std::vector<std::string> docs(n);
  double write = 0, read = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      T_Qor_HString hXml = nullptr;
      Qor_ImdnWriteXml(asking[i]->h, e_Qor_ImdnDisposition_Delivery, e_Qor_ImdnStatus_Delivered, &hXml);
      // The copy to std::string and the freeing of the handle fall inside the timed write.
      docs[i] = Take(hXml);
    }
    write += Since(start);
    start = Clock::now();
    for (const std::string& doc : docs) {
      Pager report(e_Qor_ImMessageKind_ImdnReport);
      // SkipWithError marks the run as failed but does not leave this loop, so the remaining
      // documents are still parsed.
      if (Qor_ImdnParseXml(report.h, doc.data(), static_cast<T_Qor_UInt16>(doc.size())) !=
          e_Qor_Status_Success)
        state.SkipWithError("a notification was not read");
    }
    read += Since(start);
  }
  const double rounds = static_cast<double>(state.iterations());
  // The sums cover all rounds of n documents: 0.02 s over 10 rounds of 100 gives 20 us each. Expat
  // gets four times as many rounds.
  Report(state, write / rounds / n, read / rounds / n,
         ExpatSeconds(docs, static_cast<int>(state.iterations()) * 4) / n);
}
BENCHMARK(BM_ImdnWriteAndRead)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ResourceListWriteAndRead(benchmark::State& state) {
  controller_test::World world("");
  const int n = static_cast<int>(state.range(0));
  T_Qor_Vector hRecipients = nullptr;
  Qor_VectorCreate(&hRecipients);
  for (int i = 0; i < n; ++i) {
    T_Qor_Contact hContact = ContactOf("sip:user" + std::to_string(i) + "@example.com");
    T_Qor_ImRecipient* p = nullptr;
    // The second field cycles through 0, 1, 2, so longer lists mix all three values.
    Qor_ImRecipientCreate(i % 3, &hContact, &p);
    QorImRelease(&hContact);
    Qor_VectorAddItem(hRecipients, p);
  }
  std::string doc;
  double write = 0, read = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    T_Qor_HString hXml = nullptr;
    Qor_ResourceListWriteCapacity(hRecipients, &hXml);
    doc = Take(hXml);
    write += Since(start);
    start = Clock::now();
    {
      // The inner block destroys the message before the clock is read, so its creation and
      // destruction both count as reading.
      Pager m(e_Qor_ImMessageKind_Pager);
      if (Qor_ImMessageReadRecipientList(m.h, doc.data(), static_cast<T_Qor_UInt16>(doc.size())) !=
          e_Qor_Status_Success)
        state.SkipWithError("the list was not read");
    }
    read += Since(start);
  }
  const double rounds = static_cast<double>(state.iterations());
  // Not divided by n: the unit is a whole list, so the rates fall as lists grow.
  Report(state, write / rounds, read / rounds,
         ExpatSeconds({doc}, static_cast<int>(state.iterations()) * 4));
  // The vector holds bare pointers, so each recipient is fetched and destroyed while the vector
  // still exists.
  for (T_Qor_UInt32 i = 0; i < static_cast<T_Qor_UInt32>(n); ++i) {
    T_Qor_VectorItem item = nullptr;
    Qor_VectorGetItemAt(hRecipients, i, &item);
    auto* p = static_cast<T_Qor_ImRecipient*>(item);
    Qor_ImRecipientDestroy(&p);
  }
  Qor_VectorDestroy(&hRecipients);
}
BENCHMARK(BM_ResourceListWriteAndRead)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
