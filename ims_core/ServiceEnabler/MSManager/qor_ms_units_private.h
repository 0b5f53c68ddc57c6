// Private to the multimedia sessions: the bookkeeping a session and its
// service state machines share: which kind of operation a session runs,
// and a service's four local media slots.
#ifndef QOR_MS_UNITS_PRIVATE_H
#define QOR_MS_UNITS_PRIVATE_H

#include "qor_types.h"

// ---- Operations of one session: one kind at a time ----------------------
enum e_Qor_MSOperationKind : T_Qor_UInt8 {
  e_Qor_MSOperationUpdate = 0,       // the session's INVITE or re-INVITE is outstanding
  e_Qor_MSOperationMediaAdd = 1,     // a service adds media
  e_Qor_MSOperationMediaChange = 2,  // a service changes media, an offer is answered
  e_Qor_MSOperationGeneral = 3,      // start, dispatch, event processing
  e_Qor_MSOperationEndServices = 8,  // joins any operation
};
struct T_Qor_MSOperation {
  T_Qor_UInt8 eKind;
  T_Qor_UInt8 ucCount;  // nesting depth; 0 when none runs
};
// Opens an operation or joins the open one: end-services joins anything,
// media-add joins media-add and general, media-change joins media-change
// and general, general joins general; nothing else joins an update. 11 when
// it cannot join (or the depth is full), 22 for an unknown kind.
T_Qor_Status Qor_MSOperationBegin(T_Qor_MSOperation* pOperation, T_Qor_UInt8 eKind);
T_Qor_Status Qor_MSOperationEnd(T_Qor_MSOperation* pOperation);  // 11 when none runs

// ---- Session-layer outcomes as the services learn them ----------------
// The service event of a medium the peer changed (SDP change code of its
// offer), and of a medium of our own change that the peer answered; 0 for
// a code without one.
T_Qor_Int32 Qor_MSEventOfRemoteChange(T_Qor_UInt16 usChange);
T_Qor_Int32 Qor_MSEventOfOwnChange(T_Qor_UInt16 usChange);
// The end reason for the session layer's termination kind and final status.
T_Qor_Int32 Qor_MSEndReasonOf(T_Qor_Int32 eTermination, T_Qor_UInt16 usFinalStatus);

// ---- A service's media: local slots 0 to 3, each a session media index --
constexpr T_Qor_UInt32 kQorMSSlotCount = 4;
constexpr T_Qor_UInt8 kQorMSFreeSlot = 255;
struct T_Qor_MSSlotMap {
  T_Qor_UInt8 aucIndex[kQorMSSlotCount];  // the session's media index, 255 when free
};
void Qor_MSSlotsClear(T_Qor_MSSlotMap* pMap);
// New media of the session (its indexes in the caller's order) into the
// free slots, highest slot to the last medium; pucSlotOut gets each
// medium's slot, 255 for one that found none (the session removes it).
T_Qor_Status Qor_MSSlotsPlace(T_Qor_MSSlotMap* pMap, const T_Qor_UInt8* pucIndexes,
                              T_Qor_UInt32 uiCount, T_Qor_UInt8* pucSlotOut);
// The session indexes of the named local slots, in ascending slot order
// whatever the caller's order; 11 when a named slot is not held or named
// twice, 22 for more than four.
T_Qor_Status Qor_MSSlotsToSession(const T_Qor_MSSlotMap* pMap, const T_Qor_UInt8* pucSlots,
                                  T_Qor_UInt32 uiCount, T_Qor_UInt8* pucIndexesOut);
// Session events (newest first) as the service sees them: per held slot,
// the oldest event of its medium gets the slot number in place of the
// session index; a removed medium (code 1) frees its slot; *pbAnswered
// tells that one of the service's media was answered (code 2).
T_Qor_Status Qor_MSSlotsEventsToLocal(T_Qor_MSSlotMap* pMap, T_Qor_UInt8* pucIndexes,
                                      const T_Qor_Int32* piEvents, T_Qor_UInt32 uiCount,
                                      T_Qor_Bool* pbAnswered);

#endif
