// What the session layer reports, in the words of the services: the events
// of changed media and the reasons a session ends.
#include "qor_ms_units_private.h"
#include "qor_msmanager.h"

namespace {

struct Mapping {
  T_Qor_Int32 from;
  T_Qor_Int32 to;
};

template <size_t N>
T_Qor_Int32 Look(const Mapping (&table)[N], T_Qor_Int32 from, T_Qor_Int32 otherwise) {
  for (const Mapping& m : table) {
    if (m.from == from) return m.to;
  }
  return otherwise;
}

// SDP change codes of the session layer's change report.
const Mapping kRemoteChanges[] = {
    {1, e_Qor_MSServiceEventMediaRemoved},    {4, e_Qor_MSServiceEventRemoteChange4},
    {8, e_Qor_MSServiceEventRemoteChange8},   {12, e_Qor_MSServiceEventRemoteChange36},
    {16, e_Qor_MSServiceEventRemoteChange16}, {32, e_Qor_MSServiceEventRemoteChange32},
    {36, e_Qor_MSServiceEventRemoteChange36},
};
const Mapping kOwnChanges[] = {
    {1, e_Qor_MSServiceEventMediaRemoved}, {2, e_Qor_MSServiceEventMediaEstablished},
    {4, e_Qor_MSServiceEventOwnChange4},   {8, e_Qor_MSServiceEventOwnChange8},
    {16, e_Qor_MSServiceEventOwnChange16}, {32, e_Qor_MSServiceEventOwnChange32},
    {36, e_Qor_MSServiceEventOwnChange36},
};
// Termination kinds 0 to 6; kind 4 (refused by the peer) by its final status.
const Mapping kTerminations[] = {
    {0, e_Qor_MSEndReasonFailed}, {1, e_Qor_MSEndReasonKind1}, {2, e_Qor_MSEndReasonKind2},
    {3, e_Qor_MSEndReasonKind3},  {5, e_Qor_MSEndReasonKind5}, {6, e_Qor_MSEndReasonKind6},
};
const Mapping kRefusals[] = {
    {403, e_Qor_MSEndReasonForbidden},
    {404, e_Qor_MSEndReasonNotFound},
    {486, e_Qor_MSEndReasonBusy},
    {603, e_Qor_MSEndReasonDeclined},
};
constexpr T_Qor_Int32 kTerminationRefused = 4;

}  // namespace

T_Qor_Int32 Qor_MSEventOfRemoteChange(T_Qor_UInt16 usChange) {
  return Look(kRemoteChanges, usChange, e_Qor_MSServiceEventNone);
}

T_Qor_Int32 Qor_MSEventOfOwnChange(T_Qor_UInt16 usChange) {
  return Look(kOwnChanges, usChange, e_Qor_MSServiceEventNone);
}

T_Qor_Int32 Qor_MSEndReasonOf(T_Qor_Int32 eTermination, T_Qor_UInt16 usFinalStatus) {
  if (eTermination == kTerminationRefused) {
    return Look(kRefusals, usFinalStatus, e_Qor_MSEndReasonRejected);
  }
  return Look(kTerminations, eTermination, e_Qor_MSEndReasonOther);
}
