// The RegProvider's reg subscription and its callbacks.
#include "qor_reg_event.h"

void Qor_RegProviderResubscribeRegEvent(T_Qor_RegProvider, T_Qor_Registration*) {}
