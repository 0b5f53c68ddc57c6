// The operations a service calls on its session, in the words of the
// service: its media named by local slot (0 to 3), translated to the
// session's media indexes here. Each first asks whether the service is
// alive (12 otherwise).
#include <vector>

#include "qor_call_info.h"
#include "qor_ms_session_private.h"
#include "qor_ms_state_machine_private.h"
#include "qor_msmanager_private.h"

namespace {

// Runs each public operation through OnSession, which holds the ServiceManager mutex, checks the
// handle and passes the service's current session to a lambda. Operations that take a list of
// slots call Translate inside that lambda, so the slot table is read under the same lock as the
// check, and the session is called only when the translation succeeds. A failure from either step
// comes back through QOR_FAIL under the number of the operation that was called.
constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsStateMachine;
// The transfer operations report under the same module with 20 to 24, so a number added here must
// stay clear of those as well.
enum : T_Qor_UInt16 {
  fnAddBodies = 30,
  fnFindBody = 31,
  fnGetDescriptions = 32,
  fnModifyMedia = 33,
  fnAddGroup = 34,
  fnGetState = 35,
  fnGetAttribute = 36,
  fnSetAttribute = 37,
  fnSdpAttribute = 38,
};

// The session indexes of the named slots, in ascending slot order; 11
// when a named slot is not the service's.
T_Qor_Status Translate(T_Qor_MSSessionStateMachine hMachine, T_Qor_UInt32 uiCount,
                       const T_Qor_UInt8* pucSlots, std::vector<T_Qor_UInt8>* pIndexes) {
  // A null list is accepted with a count of 0 only; the vector is then empty and its data() may be
  // null.
  if (uiCount != 0 && pucSlots == nullptr) return e_Qor_Status_NullPointer;
  // Sizes the vector before its data() is handed out: the translation gets room for exactly
  // uiCount indexes, each preset to the free mark.
  pIndexes->assign(uiCount, kQorMSFreeSlot);
  return Qor_MSSlotsToSession(&hMachine->m_stSlots, pucSlots, uiCount, pIndexes->data());
}

// Runs op on the session of a live service under the ServiceManager mutex.
template <typename Op>
T_Qor_Status OnSession(T_Qor_MSSessionStateMachine hMachine, T_Qor_UInt16 fn, Op op) {
  // Held until the function returns, so op runs under the same lock as the check before it.
  qor_msmanager::ManagerLock global;
  // Nothing in hMachine is read before this passes. m_hSession is fetched afterwards on each call,
  // so a service that has moved is served on the session it is in now.
  if (!Qor_MSSessionStateMachineListed(hMachine))
    return QOR_FAIL(kModule, fn, e_Qor_Status_InvalidHandle);
  const T_Qor_Status status = op(hMachine->m_hSession);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kModule, fn, status);
}

}  // namespace

T_Qor_Status Qor_MSSessionStateMachineAddBodies(T_Qor_MSSessionStateMachine hMachine,
                                                T_Qor_UInt32 uiCount,
                                                const T_Qor_HSipBody* phBodies) {
  return OnSession(hMachine, fnAddBodies, [&](T_Qor_MSSession hSession) {
    return Qor_MSSessionAddBodies(hSession, uiCount, phBodies);
  });
}

T_Qor_Status Qor_MSSessionStateMachineFindBody(T_Qor_MSSessionStateMachine hMachine,
                                               T_Qor_HString hContentType, T_Qor_HSipBody* phBody) {
  // Tested ahead of the lock because *phBody is cleared next; from there on, every failure leaves
  // the caller a null body.
  if (phBody == nullptr || hContentType == nullptr) {
    return QOR_FAIL(kModule, fnFindBody, e_Qor_Status_NullPointer);
  }
  *phBody = nullptr;
  return OnSession(hMachine, fnFindBody, [&](T_Qor_MSSession hSession) {
    // The explicit T_Qor_Status gives this return the same type as the one at the end, which the
    // deduced return type of the lambda needs.
    if (hSession->m_hCallInfo == nullptr) return T_Qor_Status{e_Qor_Status_InvalidHandle};
    T_Qor_UInt8 count = 0;
    T_Qor_Status status = Qor_SessionManagerGetCapturedBodyCount(hSession->m_hCallInfo, &count);
    // Ends at the first match or the first failure: with 3 bodies and a match at index 1, the body
    // at index 2 is never fetched. A failed count skips the loop altogether.
    for (T_Qor_UInt8 i = 0; i < count && Qor_IsSuccess(status) && *phBody == nullptr; i++) {
      T_Qor_HSipBody hBody = nullptr;
      T_Qor_HString hType = nullptr;
      T_Qor_Int8 different = 1;
      status = Qor_SessionManagerGetCapturedBodyAt(hSession->m_hCallInfo, i, &hBody);
      if (Qor_IsSuccess(status))
        status = Qor_SipBodyGetHeader(hBody, e_Qor_SipHeader_ContentType, &hType);
      // Media types are compared without regard to case (RFC 2045 §5.1).
      if (Qor_IsSuccess(status) && hType != nullptr) {
        // A body without a content type never gets here and keeps different at 1, so it is passed
        // over without failing the search.
        status = Qor_StringCompareNoCase(hType, hContentType, &different);
      }
      // Done on each pass, after a failed compare too, since the next pass starts with a new
      // hType. The body handle is not released here, whether it matched or not.
      Qor_StringDestroy(&hType);
      if (Qor_IsSuccess(status) && different == 0) *phBody = hBody;
    }
    // No match is a success with *phBody still null, so a caller has to test the handle as well as
    // the status.
    return status;
  });
}

T_Qor_Status Qor_MSSessionStateMachineGetMediaDescriptions(
    T_Qor_MSSessionStateMachine hMachine, T_Qor_UInt32 uiCount, const T_Qor_UInt8* pucSlots,
    T_Qor_MediaDescription** ppDescriptions) {
  return OnSession(hMachine, fnGetDescriptions, [&](T_Qor_MSSession hSession) {
    std::vector<T_Qor_UInt8> indexes;
    const T_Qor_Status status = Translate(hMachine, uiCount, pucSlots, &indexes);
    // When the translation fails, ppDescriptions is left as the caller passed it.
    return Qor_IsSuccess(status) ? Qor_MSSessionGetMediaDescriptions(hSession, uiCount,
                                                                     indexes.data(), ppDescriptions)
                                 : status;
  });
}

T_Qor_Status Qor_MSSessionStateMachineModifyMedia(
    T_Qor_MSSessionStateMachine hMachine, T_Qor_UInt32 uiCount,
    const T_Qor_MediaDescription* const* ppDescriptions, const T_Qor_UInt8* pucSlots) {
  return OnSession(hMachine, fnModifyMedia, [&](T_Qor_MSSession hSession) {
    std::vector<T_Qor_UInt8> indexes;
    const T_Qor_Status status = Translate(hMachine, uiCount, pucSlots, &indexes);
    // One slot that cannot be translated fails the whole request before the session changes any
    // medium.
    return Qor_IsSuccess(status)
               ? Qor_MSSessionModifyMedia(hSession, uiCount, ppDescriptions, indexes.data())
               : status;
  });
}

T_Qor_Status Qor_MSSessionStateMachineAddMediaGroup(T_Qor_MSSessionStateMachine hMachine,
                                                    T_Qor_UInt32 uiCount,
                                                    const T_Qor_UInt8* pucSlots,
                                                    T_Qor_UInt32 eSemantics,
                                                    T_Qor_UInt8* pucGroupId) {
  return OnSession(hMachine, fnAddGroup, [&](T_Qor_MSSession hSession) {
    std::vector<T_Qor_UInt8> indexes;
    const T_Qor_Status status = Translate(hMachine, uiCount, pucSlots, &indexes);
    // The slots are translated on the way in, but the group id is written by the session call and
    // passed back without translation.
    return Qor_IsSuccess(status) ? Qor_MSSessionAddMediaGroup(hSession, uiCount, indexes.data(),
                                                              eSemantics, pucGroupId)
                                 : status;
  });
}

T_Qor_Status Qor_MSSessionStateMachineGetSessionState(T_Qor_MSSessionStateMachine hMachine,
                                                      T_Qor_UInt32* peState) {
  // Must precede the clearing of *peState; a service no longer listed therefore leaves the caller
  // 12 and a state of 0.
  if (peState == nullptr) return QOR_FAIL(kModule, fnGetState, e_Qor_Status_NullPointer);
  *peState = 0;
  return OnSession(hMachine, fnGetState, [&](T_Qor_MSSession hSession) {
    return Qor_MSSessionGetState(hSession, peState);
  });
}

T_Qor_Status Qor_MSSessionStateMachineGetAttribute(T_Qor_MSSessionStateMachine hMachine,
                                                   T_Qor_UInt32 eAttribute, T_Qor_HString hOut) {
  return OnSession(hMachine, fnGetAttribute, [&](T_Qor_MSSession hSession) {
    return Qor_MSSessionGetAttribute(hSession, eAttribute, hOut);
  });
}

T_Qor_Status Qor_MSSessionStateMachineSetAttribute(T_Qor_MSSessionStateMachine hMachine,
                                                   T_Qor_UInt32 eAttribute, T_Qor_HString hText) {
  return OnSession(hMachine, fnSetAttribute, [&](T_Qor_MSSession hSession) {
    return Qor_MSSessionSetAttribute(hSession, eAttribute, hText);
  });
}

T_Qor_Status Qor_MSSessionStateMachineSetSdpAttribute(T_Qor_MSSessionStateMachine hMachine,
                                                      T_Qor_UInt32 uiMedia, T_Qor_HString hName,
                                                      T_Qor_HString hValue) {
  return OnSession(hMachine, fnSdpAttribute, [&](T_Qor_MSSession hSession) {
    // A held slot names its medium; anything else (255: the session) passes as it is.
    auto ucMedia = static_cast<T_Qor_UInt8>(uiMedia & 0xFF);
    // The range test has to come first, as it keeps 255 from being used to index the slot table.
    if (ucMedia < kQorMSSlotCount && hMachine->m_stSlots.aucIndex[ucMedia] != kQorMSFreeSlot) {
      // From here ucMedia is a session index: if slot 1 holds index 3, a uiMedia of 1 reaches the
      // session as 3.
      ucMedia = hMachine->m_stSlots.aucIndex[ucMedia];
    }
    return Qor_MSSessionSetSdpAttribute(hSession, ucMedia, hName, hValue);
  });
}
