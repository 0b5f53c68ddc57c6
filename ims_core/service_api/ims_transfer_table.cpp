// The tables of file transfer and of image share (ims_service_tables.h):
// each kind's registrations by key and its session records; the two kinds
// never see each other's.
#include "ims_service_tables.h"
#include "ims_transfer_private.h"
#include "qor_configuration.h"

namespace ims_api {

// Keeps the registrations and session records of each transfer kind behind free functions that
// take the kind as their first argument. Each function reaches its tables through the kind's
// pointer, builds a small predicate (by key text, by number or by session id) and lets the
// ServiceTables base run it. File transfer and image share share this code but no data, because
// each kind object is built with a TransferTables of its own.
class TransferTables : public ServiceTables<TransferRegistration, TransferSession> {
 public:
  // The messaging controller of this framework hears from us.
  std::atomic<bool> bListening{false};
};

std::atomic<bool>& TransferListening(const TransferKind& kind) { return kind.pTables->bListening; }

namespace {

// A const kind still gives tables that can be changed: the const covers the pointer in the kind,
// not what it points to.
TransferTables& Of(const TransferKind& kind) { return *kind.pTables; }

auto ByKeyText(const char* pszKey) {
  return [pszKey](const TransferRegistration& r) {
    // Null is tested first because comparing a std::string with a null pointer is undefined. A
    // null key matches an unkeyed registration only, so a keyed one is never taken for it.
    if (pszKey == nullptr) return !r.bKeyed;
    return r.bKeyed && r.key == pszKey;
  };
}

auto ByService(T_Qor_UInt32 hService) {
  return [hService](const TransferSessionRef& s) { return s->hService == hService; };
}

}  // namespace

const TransferKind& FileTransferKind() {
  // Never destroyed: a core thread may still look a session up at exit.
  static const TransferKind kKind{"file transfer", e_Ims_ServiceFlag_FileTransfer,
                                  e_Qor_ImSessionKind_FileTransfer,
                                  e_Qor_Configuration_FileTransferEnabled, false, false,
                                  new TransferTables()};
  return kKind;
}

const TransferKind& ImageShareKind() {
  // The two true values are bAlwaysNew and bQuoteDisplay, both false for file transfer. The
  // initialisation runs once, on the first call, even when threads race to it.
  static const TransferKind kKind{"image share", e_Ims_ServiceFlag_ImageShare,
                                  e_Qor_ImSessionKind_ImageShare,
                                  e_Qor_Configuration_ImageShareEnabled, true, true,
                                  new TransferTables()};
  return kKind;
}

T_Qor_Status TransferKeyFind(const TransferKind& kind, uintptr_t uiKey,
                             TransferRegistration* pFound) {
  return Of(kind).FindRegistration(
      [uiKey](const TransferRegistration& r) { return r.uiKey == uiKey; }, pFound);
}

T_Qor_Status TransferNamedFind(const TransferKind& kind, const char* pszKey,
                               TransferRegistration* pFound) {
  return Of(kind).FindRegistration(ByKeyText(pszKey), pFound);
}

void TransferRegistrationPut(const TransferKind& kind, const TransferRegistration& registration,
                             bool* pbNew, TransferRegistration* pExisting) {
  const char* pszKey = registration.bKeyed ? registration.key.c_str() : nullptr;
  const T_Qor_Status status =
      Of(kind).ChangeRegistration(ByKeyText(pszKey), [&](TransferRegistration& r) {
        // Only the controller and callbacks are replaced. The registration keeps its own usId and
        // uiKey, so offers carrying that key still find it, and the copy made next hands the
        // caller those kept values.
        r.pController = registration.pController;
        r.callbacks = registration.callbacks;
        *pExisting = r;
        return T_Qor_Status{e_Qor_Status_Success};
      });
  *pbNew = Qor_StatusCode(status) == e_Qor_Status_NotFound;
  // Reached only when no registration had the key; *pExisting is then left as the caller passed
  // it.
  if (*pbNew) Of(kind).AddRegistration(registration);
}

T_Qor_Status TransferRegistrationUpdate(const TransferKind& kind, const char* pszKey,
                                        T_Qor_UInt16 usId, void* pController,
                                        const TransferCallbacks& callbacks) {
  return Of(kind).ChangeRegistration(ByKeyText(pszKey), [&](TransferRegistration& r) {
    // Compared before either field is written, so a wrong id leaves the registration unchanged.
    if (r.usId != usId) return T_Qor_Status{e_Qor_Status_IllegalArgument};
    r.pController = pController;
    r.callbacks = callbacks;
    return T_Qor_Status{e_Qor_Status_Success};
  });
}

uintptr_t TransferNewKey(const TransferKind& kind) { return Of(kind).NewKey(); }

T_Qor_Status TransferFirstRegistration(const TransferKind& kind, TransferRegistration* pFound) {
  return Of(kind).FindRegistration([](const TransferRegistration&) { return true; }, pFound);
}

T_Qor_Status TransferRegistrationRemove(const TransferKind& kind, T_Qor_UInt16 usId, bool* pbLast,
                                        std::vector<TransferSessionRef>* pSessions) {
  return Of(kind).RemoveRegistration(
      [usId](const TransferRegistration& r) { return r.usId == usId; }, pbLast, pSessions);
}

T_Qor_Status TransferSessionAdd(const TransferKind& kind, const TransferSessionRef& session) {
  return Of(kind).AddSession(session);
}

TransferSessionRef TransferSessionFind(const TransferKind& kind, T_Qor_UInt32 hService) {
  // A record's hService is 0 until it is given an id, so a search for 0 could match such a record.
  if (hService == 0) return nullptr;
  return Of(kind).FindSession(ByService(hService));
}

TransferSessionRef TransferSessionRemove(const TransferKind& kind, T_Qor_UInt32 hService) {
  return Of(kind).RemoveSession(ByService(hService));
}

std::vector<TransferSessionRef> TransferSessionTakeAll(const TransferKind& kind) {
  return Of(kind).TakeSessions();
}

}  // namespace ims_api
