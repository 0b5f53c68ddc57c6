// While on, every IM session state listener a transfer or chat of this
// process adds is refused (transfer_listeners_test.cpp wraps the
// registration); everything else passes through.
#ifndef STATE_LISTENER_REFUSAL_H
#define STATE_LISTENER_REFUSAL_H

#include "qor_status.h"

void RefuseStateListeners(T_Qor_Status refusal);  // 10: none refused
// A refusal for the time of one scope.
struct StateListenersRefused {
  explicit StateListenersRefused(T_Qor_Status refusal) { RefuseStateListeners(refusal); }
  ~StateListenersRefused() { RefuseStateListeners(e_Qor_Status_Success); }
};

#endif
