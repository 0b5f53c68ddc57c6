// A service's four local media slots: services name their media by slot,
// the session by its media index; these translate between the two.
#include <vector>

#include "qor_ms_units_private.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_MsStateMachine;
enum : T_Qor_UInt16 { fnPlace = 60, fnToSession = 61, fnEventsToLocal = 62 };
constexpr T_Qor_Int32 kEventMediumRemoved = 1;
constexpr T_Qor_Int32 kEventMediumAnswered = 2;

}  // namespace

void Qor_MSSlotsClear(T_Qor_MSSlotMap* pMap) {
  for (T_Qor_UInt8& index : pMap->aucIndex) index = kQorMSFreeSlot;
}

T_Qor_Status Qor_MSSlotsPlace(T_Qor_MSSlotMap* pMap, const T_Qor_UInt8* pucIndexes,
                              T_Qor_UInt32 uiCount, T_Qor_UInt8* pucSlotOut) {
  if (pMap == nullptr || (uiCount != 0 && (pucIndexes == nullptr || pucSlotOut == nullptr))) {
    return QOR_FAIL(kModule, fnPlace, e_Qor_Status_NullPointer);
  }
  for (T_Qor_UInt32 i = 0; i < uiCount; i++) pucSlotOut[i] = kQorMSFreeSlot;
  T_Qor_UInt32 unplaced = uiCount;  // media [0, unplaced) still wait, the last one first
  for (T_Qor_UInt32 slot = kQorMSSlotCount; slot-- > 0 && unplaced > 0;) {
    if (pMap->aucIndex[slot] != kQorMSFreeSlot) continue;
    unplaced--;
    pMap->aucIndex[slot] = pucIndexes[unplaced];
    pucSlotOut[unplaced] = static_cast<T_Qor_UInt8>(slot);
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSlotsToSession(const T_Qor_MSSlotMap* pMap, const T_Qor_UInt8* pucSlots,
                                  T_Qor_UInt32 uiCount, T_Qor_UInt8* pucIndexesOut) {
  if (pMap == nullptr || (uiCount != 0 && (pucSlots == nullptr || pucIndexesOut == nullptr))) {
    return QOR_FAIL(kModule, fnToSession, e_Qor_Status_NullPointer);
  }
  if (uiCount > kQorMSSlotCount)
    return QOR_FAIL(kModule, fnToSession, e_Qor_Status_IllegalArgument);
  T_Qor_UInt32 next = uiCount;  // filled from the end, highest slot first
  for (T_Qor_UInt32 slot = kQorMSSlotCount; slot-- > 0;) {
    bool named = false;
    for (T_Qor_UInt32 i = 0; i < uiCount; i++) named = named || pucSlots[i] == slot;
    if (!named || pMap->aucIndex[slot] == kQorMSFreeSlot) continue;
    pucIndexesOut[--next] = pMap->aucIndex[slot];
  }
  // Every named slot must be held, each once: the service only acts on its own media.
  if (next != 0) return QOR_FAIL(kModule, fnToSession, e_Qor_Status_UnknownFailure);
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_MSSlotsEventsToLocal(T_Qor_MSSlotMap* pMap, T_Qor_UInt8* pucIndexes,
                                      const T_Qor_Int32* piEvents, T_Qor_UInt32 uiCount,
                                      T_Qor_Bool* pbAnswered) {
  if (pMap == nullptr || pbAnswered == nullptr ||
      (uiCount != 0 && (pucIndexes == nullptr || piEvents == nullptr))) {
    return QOR_FAIL(kModule, fnEventsToLocal, e_Qor_Status_NullPointer);
  }
  *pbAnswered = 0;
  // An entry already turned into a slot number must not be taken for the
  // session index of another slot's medium.
  std::vector<bool> translated(uiCount, false);
  for (T_Qor_UInt32 slot = kQorMSSlotCount; slot-- > 0;) {
    const T_Qor_UInt8 index = pMap->aucIndex[slot];
    if (index == kQorMSFreeSlot) continue;
    for (T_Qor_UInt32 i = uiCount; i-- > 0;) {  // the oldest event first
      if (translated[i] || pucIndexes[i] != index) continue;
      translated[i] = true;
      pucIndexes[i] = static_cast<T_Qor_UInt8>(slot);
      if (piEvents[i] == kEventMediumRemoved) pMap->aucIndex[slot] = kQorMSFreeSlot;
      if (piEvents[i] == kEventMediumAnswered) *pbAnswered = 1;
      break;
    }
  }
  return e_Qor_Status_Success;
}
