// Inside the kit's subscriptions: the record, the reports into the core and
// the entry points of both sides. Everything here runs with the kit mutex held.
#ifndef IFX_SIP_SUBSC_PRIVATE_H
#define IFX_SIP_SUBSC_PRIVATE_H

#include <map>
#include <string>
#include <vector>

#include "ifx_sip_stack_private.h"
#include "ifx_sip_subsc.h"
#include "ifx_sip_transaction_priv.h"

struct IfxSipSubsc {
  x_IFX_SIP_SubscId uiId;
  void* pAppData;
  uint8_t ucPackage;
  bool bNotifier;
  std::string sEvent;    // the event package as it goes on the wire
  std::string sEventId;  // its id parameter (a REFER's CSeq number); "" when none
  std::string sEventText;  // our SUBSCRIBE's Event as given, parameters included
  uint8_t ucInterface;
  bool bNextHopSet;
  x_IFX_SIP_Peer xNextHop;
  uint16_t usLocalPort;
  x_IFX_SIP_Message* pRequest;     // our initial SUBSCRIBE as it went out, for its dialog
  IFX_SIP_Dialog* pDialog;         // the subscription's own dialog
  x_IFX_SIP_DialogId uiCallDialog;  // a REFER's: the call's dialog, not ours
  uint32_t uiLocalCSeq;            // of our requests in our own dialog
  uint32_t uiServerTxn;            // received SUBSCRIBE or REFER awaiting its answer
  std::vector<uint32_t> notifyTxns;  // received NOTIFYs awaiting the core's answers, oldest first
};

// So many NOTIFYs of one subscription may wait for the core's answers.
constexpr size_t kIfxSipSubscHeldNotifies = 8;

IfxSipSubsc* IfxSipSubscFind(x_IFX_SIP_SubscId uiSubsc);

// Holds the kit mutex for one operation of the public header and finds its subscription.
class IfxSipSubscOp {
 public:
  explicit IfxSipSubscOp(x_IFX_SIP_SubscId uiSubsc) {
    IFX_SIP_LockMutex(IFX_SIP_KitMutex());
    x_IFX_SIP_Instance* pInst = IFX_SIP_Instance(0);
    m_pSubsc = pInst != nullptr && pInst->bRunning ? IfxSipSubscFind(uiSubsc) : nullptr;
  }
  ~IfxSipSubscOp() { IFX_SIP_UnlockMutex(IFX_SIP_KitMutex()); }
  IfxSipSubscOp(const IfxSipSubscOp&) = delete;
  IfxSipSubscOp& operator=(const IfxSipSubscOp&) = delete;
  IfxSipSubsc* Get() const { return m_pSubsc; }

 private:
  IfxSipSubsc* m_pSubsc = nullptr;
};

void IfxSipSubscFree(IfxSipSubsc* pSubsc);
IfxSipSubsc* IfxSipSubscNew(void* pAppData, uint8_t ucPackage);
IFX_SIP_DialogSet* IfxSipSubscDialogs();
IFX_SIP_Txn* IfxSipSubscTxn(uint32_t uiTxn);
// The call's dialog of that id (call control's set), or null.
IFX_SIP_Dialog* IfxSipSubscCallDialog(x_IFX_SIP_DialogId uiDialog);
// Every subscription, for the matching of received requests.
const std::map<x_IFX_SIP_SubscId, IfxSipSubsc*>& IfxSipSubscAll();
// The set of the subscription's package; null when none was registered.
const x_IFX_SIP_SubscCallbacks* IfxSipSubscSet(uint8_t ucPackage);
// Reports into the core without the kit mutex; the subscription may be gone afterwards.
// uiPinTxn, when not 0, names a transaction kept pinned while the core runs.
int IfxSipSubscReport(x_IFX_SIP_SubscId uiSubsc, int iSlot, void* pArg1, void* pArg2,
                      void* pArg3, uint32_t uiPinTxn = 0);
void* IfxSipSubscAsPointer(uint32_t uiValue);
// A client transaction of the subscription, sent to its next hop or the
// dialog's target; takes the request on success.
int IfxSipSubscSend(IfxSipSubsc* pSubsc, x_IFX_SIP_Message* pRequest, bool bInitial);
// A final answer the kit gives by itself; the transaction then finishes alone.
void IfxSipSubscAnswer(IFX_SIP_Txn* pTxn, int iCode);
// Answers a kept server transaction with the core's headers and body.
int IfxSipSubscRespondTxn(IfxSipSubsc* pSubsc, uint32_t* puiTxn, int iCode, const char* pcReason,
                          const x_IFX_SIP_Message* pMsg);
// A Contact of the subscription's interface where the message has none.
int IfxSipSubscAddContact(const IfxSipSubsc* pSubsc, x_IFX_SIP_Message* pMsg);
// Header helpers.
int IfxSipSubscSetHeader(x_IFX_SIP_Message* pMsg, int32_t iId, const std::string& sValue);
bool IfxSipSubscHeaderMain(const x_IFX_SIP_Message* pMsg, int32_t iId, std::string* psMain,
                           const char* pcParam, std::string* psParam);
// A request of ours in the subscription's dialog with the core's headers and body.
x_IFX_SIP_Message* IfxSipSubscBuildInDialog(IfxSipSubsc* pSubsc, const char* pcMethod,
                                            const x_IFX_SIP_Message* pMsg);
// Hands a transaction back to the kit: detached while a callback of it runs.
void IfxSipSubscLetGo(uint32_t uiTxn);
// The dialog a request of ours in the subscription goes in: own or the call's.
IFX_SIP_Dialog* IfxSipSubscDialog(const IfxSipSubsc* pSubsc);

// ---- Subscriber (ifx_sip_subsc_client.cpp) ------------------------------------------------
void IfxSipSubscOnNotify(x_IFX_SIP_Message* pNotify, IFX_SIP_Txn* pTxn, IFX_SIP_Dialog* pCallDialog);
void IfxSipSubscOnResponse(IfxSipSubsc* pSubsc, x_IFX_SIP_Message* pResponse);

// ---- Notifier (ifx_sip_subsc_notifier.cpp) --------------------------------------------------
void IfxSipSubscOnSubscribe(x_IFX_SIP_Message* pRequest, IFX_SIP_Txn* pTxn,
                            IFX_SIP_Dialog* pCallDialog);

#endif
