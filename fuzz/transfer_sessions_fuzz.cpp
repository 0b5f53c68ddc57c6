// Arbitrary bytes as what happens to the sessions of file transfer and
// image share, with the IM sessions and the incoming-service dispatch
// faked: transfers recorded, their state changes, progress, results and
// completions, and withdrawals, in any order, for either kind and for any
// session, living or gone. Nothing may crash or leak; no application
// callback may name a session that has ended (after its Terminated or its
// withdrawal) or that belongs to the other kind; progress reaches the
// application only as 0 to 100 or more, never negative.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "fuzz_bytes.h"
#include "ims_service_api_private.h"
#include "ims_transfer_private.h"

namespace {

using namespace ims_api;

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr size_t kMachines = 8;

// The live ids of each kind, as the fake application holds them.
std::set<T_Qor_UInt32> g_live[2];

void Alive(void* pController, T_Qor_UInt32 h) {
  Require(g_live[reinterpret_cast<uintptr_t>(pController)].count(h) == 1);
}

TransferCallbacks Table() {
  TransferCallbacks cb;
  cb.fpOfferCancelled = [](T_Qor_UInt32 h, const T_Ims_FileOffer* pOffer, const char* pszRemote,
                           void* p) {
    Require(pOffer == nullptr && pszRemote != nullptr);
    Require(g_live[reinterpret_cast<uintptr_t>(p)].erase(h) == 1);
  };
  cb.fpTransferComplete = [](T_Qor_UInt32 h, void* p) { Alive(p, h); };
  cb.fpTransferResult = [](T_Qor_UInt32 h, T_Qor_Int32, void* p) { Alive(p, h); };
  cb.fpTransferProgress = [](T_Qor_UInt32 h, T_Qor_UInt32 uiPercent, void* p) {
    Alive(p, h);
    Require(uiPercent <= 0x7FFFFFFF);
  };
  cb.fpSessionState = [](void* p, T_Qor_UInt32 h, T_Qor_Int32 eState, T_Qor_Int32, uintptr_t uiZero) {
    Alive(p, h);
    Require(uiZero == 0);
    if (eState == 3) g_live[reinterpret_cast<uintptr_t>(p)].erase(h);
  };
  return cb;
}

T_Qor_ImSession Machine(size_t i) {
  return reinterpret_cast<T_Qor_ImSession>(static_cast<uintptr_t>(0x2000 + 16 * (i % kMachines)));
}

const TransferKind& KindOf(size_t k) { return k == 0 ? FileTransferKind() : ImageShareKind(); }

struct Fake {
  std::vector<T_Qor_UInt32> ids = std::vector<T_Qor_UInt32>(2 * kMachines, 0);

  // A transfer recorded as an offer or an initiate records it (received
  // ones only: a sent one's sender would outlive the input).
  void Record(size_t kind, size_t k) {
    T_Qor_UInt32 id = 0;
    if (Qor_IsFailure(HandleAddNew(Machine(k), &id))) return;
    auto session = std::make_shared<TransferSession>();
    session->hService = id;
    session->hMachine = Machine(k);
    session->pController = reinterpret_cast<void*>(kind);
    session->callbacks = Table();
    if (Qor_IsSuccess(TransferSessionAdd(KindOf(kind), session))) {
      ids[kind * kMachines + k % kMachines] = id;
      g_live[kind].insert(id);
    }
  }
  void Withdraw(size_t kind, size_t k, uint8_t flag) {
    T_Ims_IncomingServiceEntry entries[2]{};
    entries[0].uiServiceFlag = flag % 3 == 0 ? 32 : flag % 3 == 1 ? 64 : 1;
    entries[0].hService = ids[kind * kMachines + k % kMachines];
    entries[1].uiServiceFlag = 128;
    TransferCancelFn(KindOf(kind))(nullptr, "", "sip:bob@ostrel.test", entries, 1 + flag % 2,
                                   nullptr, 0);
  }
  void Event(FuzzBytes& in) {
    const uint8_t op = in.Byte();
    const size_t kind = (op / 8) % 2;
    const size_t k = in.Byte();
    // Now and then an event under an id that never was, or of the other kind.
    const uint8_t pick = in.Byte();
    const T_Qor_UInt32 id = pick % 16 == 0 ? in.Byte()
                            : pick % 16 == 1 ? ids[(1 - kind) * kMachines + k % kMachines]
                                             : ids[kind * kMachines + k % kMachines];
    const T_Qor_UserData user = UserOf(id);
    const TransferReports reports = TransferReportsOf(KindOf(kind));
    switch (op % 6) {
      case 0: Record(kind, k); break;
      case 1:
        TransferStateListener(KindOf(kind)).m_fpState(user, Machine(k + op / 16), in.Byte() % 5,
                                                      in.Byte());
        break;
      case 2: reports.fpProgress(in.Word(), user); break;
      case 3: reports.fpResult(in.Word(), user); break;
      case 4: reports.fpCompleted(user); break;
      case 5: Withdraw(kind, k, in.Byte()); break;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t kind = 0; kind < 2; kind++) {
    TransferRegistration reg;
    reg.uiKey = TransferNewKey(KindOf(kind));
    reg.usId = 1;
    bool bNew = false;
    TransferRegistration existing;
    TransferRegistrationPut(KindOf(kind), reg, &bNew, &existing);
    Require(bNew);
  }
  {
    Fake fake;
    FuzzBytes in(data, size);
    while (in.More()) fake.Event(in);
  }
  for (size_t kind = 0; kind < 2; kind++) {
    for (const TransferSessionRef& session : TransferSessionTakeAll(KindOf(kind)))
      HandleRemove(session->hService);
    bool bLast = false;
    std::vector<TransferSessionRef> left;
    Require(Qor_IsSuccess(TransferRegistrationRemove(KindOf(kind), 1, &bLast, &left)) && bLast &&
            left.empty());
    g_live[kind].clear();
  }
  HandleRemoveAll();
  return 0;
}
