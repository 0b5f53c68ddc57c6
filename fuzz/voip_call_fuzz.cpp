// One voice call on a session of its own, driven by arbitrary bytes: the
// session's service events for any medium, ringing, engine and device
// reports, payload-type switches, call events, DTMF and the user's
// hang-up, in any order. Whatever comes, the call stays in a state of the
// call-event table, and once the session ends it nothing of the call is
// left: not in the registry, not in memory.
#include <cstdlib>

#include "controller_world.h"
#include "qor_ms_session_private.h"
#include "qor_ms_state_machine_private.h"
#include "qor_voip_call_private.h"

namespace {

controller_test::World* g_world = nullptr;
T_Qor_MSManager g_manager = nullptr;
T_Qor_AvmManager g_avm = nullptr;
T_Qor_Contact g_remote = nullptr;
T_Qor_Contact g_local = nullptr;

T_Qor_Contact Contact(T_Qor_ContactProvider hProvider, const char* pUri) {
  T_Qor_HString hUri = nullptr;
  Qor_StringCreateFromAscii(pUri, &hUri);
  T_Qor_Contact hContact = nullptr;
  Qor_ContactProviderGetContact(hProvider, nullptr, hUri, 1, nullptr, &hContact);
  Qor_StringDestroy(&hUri);
  return hContact;
}

bool InTable(T_Qor_UInt32 eState) {
  switch (eState) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 14:
    case 15:
    case 16:
    case 20:
    case 23:
    case 27:
    case 28: return true;
    default: return false;
  }
}

void Listen(T_Qor_UserData, T_Qor_MSSessionStateMachine, T_Qor_UInt32) {}

// One step of the input on the call; false once the call is gone.
bool Step(T_Qor_MSSessionStateMachine hCall, T_Qor_UInt8 ucOp, T_Qor_UInt8 ucA, T_Qor_UInt8 ucB) {
  switch (ucOp % 11) {
    case 0: {
      const T_Qor_UInt8 aucIndexes[] = {static_cast<T_Qor_UInt8>(ucA % 6)};
      const T_Qor_Int32 aiEvents[] = {ucB % 18};
      T_Qor_Bool handled = 0;
      qor_voip::OnServiceEvents(hCall, aucIndexes, aiEvents, 1, 0, nullptr, 0, &handled);
      break;
    }
    case 1: qor_voip::OnRemoteRinging(hCall); break;
    case 2: qor_voip::OnStart(hCall); break;
    case 3:
    case 4:
    case 5:
    case 6: {
      qor_voip::CallScope scope(hCall);
      if (scope.Call() == nullptr) return false;
      if (ucOp % 11 == 3) qor_voip::OnMediaState(scope.Call(), ucA % 16);
      if (ucOp % 11 == 4) qor_voip::OnDeviceEvent(scope.Call(), ucA % 3, ucB % 2);
      if (ucOp % 11 == 5) qor_voip::FollowPayloadType(scope.Call(), ucA);
      if (ucOp % 11 == 6) qor_voip::Notify(scope.Call(), ucA % 32);
      break;
    }
    case 7:
      if (ucA % 2 == 0) Qor_VoipCallStartDtmf(hCall, ucB);
      if (ucA % 2 == 1) Qor_VoipCallStopDtmf(hCall);
      break;
    case 8:
      if (ucA == 0) Qor_VoipCallHangUp(hCall);
      break;
    case 9: qor_voip::OnWaitForRedial(hCall); break;
    case 10: qor_voip::OnForwarded(hCall, g_remote); break;
  }
  T_Qor_UInt32 eState = 0;
  if (Qor_IsFailure(Qor_VoipCallGetState(hCall, &eState))) return false;
  if (!InTable(eState)) std::abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_world = new controller_test::World("");
  T_Qor_ContactProvider hProvider = nullptr;
  Qor_ServiceManagerGetContactProvider(g_world->manager, &hProvider);
  if (Qor_IsFailure(Qor_MSManagerCreate(&g_manager)) ||
      Qor_IsFailure(Qor_AvmManagerCreateFromText("PCMA;PCMU;AMR;", &g_avm))) {
    std::abort();
  }
  g_remote = Contact(hProvider, "sip:bob@example.com");
  g_local = Contact(hProvider, "sip:alice@example.com");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size) {
  if (size < 2 || size > 4096) return 0;
  T_Qor_MSSession hSession = nullptr;
  if (Qor_IsFailure(Qor_MSSessionCreateRecord(g_manager, 0, &hSession))) std::abort();
  T_Qor_MSSessionStateMachine hCall = nullptr;
  T_Qor_VoipCallParams params{};
  params.m_bTelephoneEvent = pData[0] & 2;
  params.m_fnEventListener = Listen;
  const T_Qor_Status status =
      (pData[0] & 1) != 0
          ? Qor_VoipCallCreateOutgoing(g_avm, hSession, g_remote, g_local, &params, &hCall)
          : Qor_VoipCallCreateIncoming(g_avm, hSession, g_remote, g_local, &hCall);
  if (Qor_IsFailure(status)) std::abort();
  // The session's media 0 to 3 in the call's slots, as the first byte says.
  for (T_Qor_UInt8 i = 0; i < kQorMSSlotCount; i++) {
    hCall->m_stSlots.aucIndex[i] = ((pData[1] >> i) & 1) != 0 ? i : kQorMSFreeSlot;
  }
  bool bAlive = true;
  for (size_t at = 2; bAlive && at + 2 < size; at += 3)
    bAlive = Step(hCall, pData[at], pData[at + 1], pData[at + 2]);
  if (bAlive &&
      Qor_IsFailure(Qor_MSSessionStateMachineEnd(&hCall, hSession, pData[size - 1] % 30, 0, nullptr))) {
    std::abort();
  }
  if (qor_voip::CountCalls() != 0) std::abort();
  Qor_MSSessionDestroy(&hSession, g_manager);
  return 0;
}
