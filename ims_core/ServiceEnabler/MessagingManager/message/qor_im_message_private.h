// Inside the message component: the records behind the handles, the shared
// helpers of its files (environment, lock, error exits) and the small XML
// reading frame that the IMDN, resource-lists, end-user confirmation and
// alert readers share.
#ifndef QOR_IM_MESSAGE_PRIVATE_H
#define QOR_IM_MESSAGE_PRIVATE_H

#include <memory>
#include <string>

#include "qor_datetime.h"
#include "qor_im_message.h"
#include "qor_mutex.h"
#include "qor_trace.h"
#include "qor_xml.h"

constexpr T_Qor_UInt16 kImModule = e_Qor_Module_Msrp;  // the messaging manager's module number

struct T_Qor_ImImdnMessageRef {
  T_Qor_HString m_hMessageId;
  T_Qor_HString m_hDateTime;
  T_Qor_Contact m_hRecipient;
  T_Qor_Contact m_hOriginator;
};

struct T_Qor_ImImdnReport {
  T_Qor_ImImdnMessageRef* m_pMessageRef;
  T_Qor_HString m_hRecipientUri;
  T_Qor_HString m_hOriginalRecipientUri;
  T_Qor_Int32 m_eDisposition;
  T_Qor_Int32 m_eStatus;
  T_Qor_HString m_hNote;
};

struct T_Qor_ImEndUserConfirmation {
  T_Qor_HString m_hSubject;
  T_Qor_HString m_hText;
};

struct T_Qor_ImPagerData {
  T_Qor_ImMessage m_hMessage;
  T_Qor_Vector m_hParts;
  T_Qor_ImImdnReport* m_pImdnReport;
  T_Qor_ImEndUserConfirmation* m_pEndUserConfirmation;
};

struct T_Qor_ImAlertData {
  T_Qor_ImMessage m_hMessage;
  T_Qor_HString m_hNote;
};

struct T_Qor_ImMessageRecord {
  const T_Qor_ImMessageMethods* m_pMethods;
  T_Qor_Mutex m_hMutex;
  T_Qor_Bool m_bEnded;
  T_Qor_UInt8 m_ucCallbackDepth;
  T_Qor_Int32 m_eState;
  T_Qor_Int32 m_eStoreState;
  T_Qor_Bool m_bRemoveWhenSent;
  T_Qor_Bool m_bChanged;
  T_Qor_Bool m_bBodyChanged;
  T_Qor_Bool m_bBodyLoaded;
  T_Qor_UInt8 m_ucReserved;
  T_Qor_Contact m_hRemoteContact;
  T_Qor_UInt32 m_uiRecipientCount;
  T_Qor_Vector m_hRecipients;
  T_Qor_Int32 m_eKind;
  T_Qor_UInt8 m_ucStoreIndex;
  T_Qor_HString m_hContentType;
  T_Qor_Datetime m_hSendTime;
  T_Qor_Datetime m_hReceiveTime;
  T_Qor_UInt32 m_uiId;
  T_Qor_ImKindData m_pKindData;
  T_Qor_Bool m_bPartsSet;
  T_Qor_Contact m_hLocalContact;
  T_Qor_Bool m_bAnonymous;
  T_Qor_HString m_hMessageType;
  T_Qor_Bool m_bImdnRequested;
  T_Qor_Bool m_bImdnPositiveDelivery;
  T_Qor_Bool m_bImdnNegativeDelivery;
  T_Qor_Bool m_bImdnProcessing;
  T_Qor_Bool m_bImdnDisplay;
  T_Qor_Bool m_bImdnReport;
  // Notifications travel in CPIM envelopes (RFC 5438 §7): for a received
  // message, its request came in one; for a report, it goes in one.
  T_Qor_Bool m_bImdnCpim;
  // The imdn.Message-ID every request of the outgoing message names, so
  // that its notifications find it (null: each request names a fresh one);
  // for a received message, the one its sender gave it (null: none).
  T_Qor_HString m_hImdnMessageId;
  // The outgoing message's last final answer (0: none yet, or the request
  // got none), and whether it went again without its envelope after a 415.
  T_Qor_UInt16 m_usFinalCode;
  T_Qor_Bool m_bWentPlain;
  // What that 415's Accept named (null: nothing).
  T_Qor_HString m_hRefusalAccept;
};

// The ServiceManager's mutex and contact provider, which every message uses.
T_Qor_Status QorImMutex(T_Qor_Mutex* phMutex);
T_Qor_Status QorImContacts(T_Qor_ContactProvider* phProvider);
// A configuration value of the profile "default" (null when it has none).
T_Qor_Status QorImReadDefault(T_Qor_UInt32 eParam, T_Qor_HString* phValue);
// Sets a core header of a SIP message to an ASCII value.
T_Qor_Status QorImSetHeaderAscii(T_Qor_HSipMessage hSip, T_Qor_Int32 eHeader, const char* pValue);
// A new reference to the contact (null stays null).
T_Qor_Status QorImDuplicate(T_Qor_Contact hContact, T_Qor_Contact* phCopy);
void QorImRelease(T_Qor_Contact* phContact);
// The contact's URI as a new string.
T_Qor_Status QorImContactUri(T_Qor_Contact hContact, T_Qor_HString* phUri);

// The checks every message operation starts with (12 null, 24 ended) and
// its lock; Status() tells whether the operation may go on.
class QorImMessageLock {
 public:
  QorImMessageLock(T_Qor_ImMessage hMessage, T_Qor_UInt16 function);
  T_Qor_Status Status() const { return m_status; }

 private:
  T_Qor_Status m_status;
  std::unique_ptr<Qor_MutexGuard> m_guard;
};

// Points the message at its kind's table, built once per process under the
// ServiceManager mutex: the base table with the kind's slots filled over it.
void QorImUseKindTable(T_Qor_ImMessage hMessage, T_Qor_ImMessageMethods** ppTable,
                       void (*fill)(T_Qor_ImMessageMethods* pTable));

// Slot 0 of a kind with data: destroying the data takes the message with it.
template <typename Data>
T_Qor_Status QorImKindMessageDestroy(T_Qor_ImMessage* phMessage, void (*destroyData)(Data**)) {
  if (phMessage == nullptr || *phMessage == nullptr)
    return QOR_CATCH(kImModule, 0, e_Qor_Status_InvalidHandle);
  Qor_MutexGuard guard((*phMessage)->m_hMutex);
  Data* pData = static_cast<Data*>((*phMessage)->m_pKindData);
  if (pData == nullptr) return Qor_ImMessageDestroyRecord(phMessage);
  destroyData(&pData);
  *phMessage = nullptr;
  return e_Qor_Status_Success;
}

// The pager kind data of a message of kind 0, 1, 2 or 6 (null otherwise).
T_Qor_ImPagerData* QorImPagerDataOf(T_Qor_ImMessage hMessage);
T_Qor_Status QorImPagerReleaseParts(T_Qor_ImPagerData* pData);
void QorImImdnReportDestroy(T_Qor_ImImdnReport** ppReport);
void QorImEucrDestroy(T_Qor_ImEndUserConfirmation** ppRecord);

const T_Qor_ImControllerHooks& QorImHooks();

// Brings a body left in the store back into memory (nothing to do for a
// body in memory or a message not stored); the caller holds the lock.
T_Qor_Status QorImMessageLoadBody(T_Qor_ImMessage hMessage);

// Replaces *phTarget by a shared copy of hText.
T_Qor_Status QorImKeepText(T_Qor_HString* phTarget, T_Qor_HString hText);
bool QorImEquals(T_Qor_HString hText, const char* pText);

// ---- The small XML readers' frame ---------------------------------------
// One document in one buffer through the namespaced reader; elements are
// matched by namespace and local name, never by prefix. A reader skips a
// subtree by setting skipDepth; a fault is kept in status and the parse
// stopped. Documents of 65535 bytes or more are refused (27) unparsed.
struct QorImXmlReading {
  QorImXmlReading(void* user, T_Qor_XmlStartElementNsFn start, T_Qor_XmlEndElementNsFn end,
                  T_Qor_XmlCharacterDataFn text)
      : pUser(user), onStart(start), onEnd(end), onText(text) {}
  T_Qor_Status status = e_Qor_Status_Success;  // first fault found by a handler
  T_Qor_UInt32 depth = 0;                      // elements open
  T_Qor_UInt32 skipDepth = 0;                  // skipping the subtree opened at this depth
  void* pUser = nullptr;
  T_Qor_XmlStartElementNsFn onStart = nullptr;  // called for elements not skipped
  T_Qor_XmlEndElementNsFn onEnd = nullptr;
  T_Qor_XmlCharacterDataFn onText = nullptr;
};
QorImXmlReading& QorImXmlReadingOf(T_Qor_XmlParser hParser);
// Records the fault (the first one wins) and stops the parse.
void QorImXmlFail(T_Qor_XmlParser hParser, T_Qor_Status status);
// Skips the element just opened with all it holds.
void QorImXmlSkip(T_Qor_XmlParser hParser);
// Parses; answers 10, the handlers' first fault or the XML reader's failure.
T_Qor_Status QorImXmlRead(QorImXmlReading* pReading, const void* pBytes, T_Qor_UInt32 length);
// uiCount pairs. The value of an attribute by local name (namespaced: "{ns}local"); null when absent.
T_Qor_HString QorImXmlAttribute(T_Qor_HString* phPairs, T_Qor_UInt16 uiCount, const char* pName);

// The escaped text appended to a document being written.
T_Qor_Status QorImAppendEscaped(T_Qor_HString hXml, T_Qor_HString hValue);

// Status of a failed step with its error record; success passes through.
#define QOR_IM_TRY(expr, function)                                            \
  do {                                                                        \
    const T_Qor_Status qorImStatus_ = (expr);                                 \
    if (Qor_IsFailure(qorImStatus_)) return QOR_FAIL(kImModule, (function), qorImStatus_); \
  } while (0)

#endif
