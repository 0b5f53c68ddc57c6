// The smart card of no-file mode, over PC/SC. The card is connected so that
// it stays reserved for the program, but no command is ever sent to it.
#include <winscard.h>

#include "qor_sim_internal.h"
#include "qor_trace.h"

namespace {

constexpr T_Qor_UInt16 kModule = e_Qor_Module_Sim;

// Message numbers of the card's traces.
enum : T_Qor_UInt16 { msgNoReaders = 1, msgCardRemoved = 2 };

// The two card-service answers that say what the user can mend are traced
// before the open fails; every other answer is just the failure.
void TraceCardAnswer(LONG answer) {
  if (answer == SCARD_E_NO_READERS_AVAILABLE) {
    Qor_TraceMessage(e_Qor_Level_Info, kModule, __LINE__, e_Qor_SimFn_OpenCard, msgNoReaders);
  } else if (answer == SCARD_W_REMOVED_CARD) {
    Qor_TraceMessage(e_Qor_Level_Info, kModule, __LINE__, e_Qor_SimFn_OpenCard, msgCardRemoved);
  }
}

// The first name of the reader list (a sequence of texts ended by an empty one).
LONG ConnectFirstReader(SCARDCONTEXT context, SCARDHANDLE* pCard) {
  LPSTR readers = nullptr;
  DWORD length = SCARD_AUTOALLOCATE;
  LONG answer = SCardListReaders(context, nullptr, reinterpret_cast<LPSTR>(&readers), &length);
  if (answer != SCARD_S_SUCCESS) return answer;
  DWORD protocol = 0;
  answer = (length > 1 && readers[0] != '\0') ? SCardConnect(context, readers, SCARD_SHARE_SHARED,
                                                             SCARD_PROTOCOL_T0, pCard, &protocol)
                                              : SCARD_E_NO_READERS_AVAILABLE;
  SCardFreeMemory(context, readers);
  return answer;
}

}  // namespace

T_Qor_Status Qor_SimCardOpen(T_Qor_SimCard* pCard) {
  SCARDCONTEXT context = 0;
  LONG answer = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
  if (answer == SCARD_S_SUCCESS) {
    SCARDHANDLE card = 0;
    answer = ConnectFirstReader(context, &card);
    if (answer == SCARD_S_SUCCESS) {
      *pCard = T_Qor_SimCard{static_cast<intptr_t>(context), static_cast<intptr_t>(card), 1, 1};
      return e_Qor_Status_Success;
    }
    SCardReleaseContext(context);
  }
  TraceCardAnswer(answer);
  return QOR_FAIL(kModule, e_Qor_SimFn_OpenCard, e_Qor_Status_UnknownSimType);
}

void Qor_SimCardClose(T_Qor_SimCard* pCard) {
  const SCARDCONTEXT context = static_cast<SCARDCONTEXT>(pCard->context);
  if (pCard->bConnected &&
      SCardDisconnect(static_cast<SCARDHANDLE>(pCard->card), SCARD_RESET_CARD) != SCARD_S_SUCCESS) {
    Qor_ErrorReportCleanup(kModule, __LINE__, e_Qor_SimFn_CloseCard, e_Qor_Status_UnknownFailure);
  }
  if (pCard->bContext && SCardReleaseContext(context) != SCARD_S_SUCCESS) {
    Qor_ErrorReportCleanup(kModule, __LINE__, e_Qor_SimFn_CloseCard, e_Qor_Status_UnknownFailure);
  }
  *pCard = T_Qor_SimCard{};
}
