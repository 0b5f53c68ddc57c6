// One kind of operation at a time on a session: a pending INVITE, a media
// change and an answer to an offer must not interleave.
#include "qor_ms_units_private.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsSession;
enum : T_Qor_UInt16 { fnBegin = 140, fnEnd = 141 };

bool IsKnown(T_Qor_UInt8 eKind) {
  return eKind <= e_Qor_MSOperationGeneral || eKind == e_Qor_MSOperationEndServices;
}

bool Joins(T_Qor_UInt8 eOpen, T_Qor_UInt8 eKind) {
  if (eKind == e_Qor_MSOperationEndServices) return true;
  switch (eOpen) {
    case e_Qor_MSOperationMediaAdd: return eKind == e_Qor_MSOperationMediaAdd;
    case e_Qor_MSOperationMediaChange: return eKind == e_Qor_MSOperationMediaChange;
    case e_Qor_MSOperationGeneral: return eKind != e_Qor_MSOperationUpdate;
    default: return false;
  }
}

}  // namespace

T_Qor_Status Qor_MSOperationBegin(T_Qor_MSOperation* pOperation, T_Qor_UInt8 eKind) {
  if (pOperation == nullptr) return QOR_FAIL(kModule, fnBegin, e_Qor_Status_NullPointer);
  if (!IsKnown(eKind)) return QOR_FAIL(kModule, fnBegin, e_Qor_Status_IllegalArgument);
  if (pOperation->ucCount == 0) {
    pOperation->eKind =
        eKind == e_Qor_MSOperationEndServices ? T_Qor_UInt8{e_Qor_MSOperationGeneral} : eKind;
    pOperation->ucCount = 1;
    return e_Qor_Status_Success;
  }
  // A depth that wrapped to 0 would let a second operation in beside the first.
  if (!Joins(pOperation->eKind, eKind) || pOperation->ucCount == UINT8_MAX) {
    return QOR_FAIL(kModule, fnBegin, e_Qor_Status_UnknownFailure);
  }
  pOperation->ucCount++;
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSOperationEnd(T_Qor_MSOperation* pOperation) {
  if (pOperation == nullptr) return QOR_FAIL(kModule, fnEnd, e_Qor_Status_NullPointer);
  if (pOperation->ucCount == 0) return QOR_FAIL(kModule, fnEnd, e_Qor_Status_UnknownFailure);
  pOperation->ucCount--;
  return e_Qor_Status_Success;
}
