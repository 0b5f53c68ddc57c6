// What the message component's files share: the ServiceManager's mutex and
// contact provider, the message lock with its entry checks, texts, and the
// frame of the small XML readers.

#include "qor_im_message_private.h"
#include "qor_service_manager.h"

namespace {

// Gives the component's calls their common groundwork and drives a namespace-aware XML parse for
// handlers a caller supplies. QorImXmlRead passes the caller's QorImXmlReading to the parser as
// user data; OnStart, OnEnd and OnText recover it on each event, and forward the event unless a
// skip is in force. Handlers steer the parse with QorImXmlFail and QorImXmlSkip, which work
// through that same record. The contact helpers look the provider up afresh when they need it, so
// the ServiceManager must be there at that moment.
enum Function : T_Qor_UInt16 {
  fnEnvironment = 200,
  fnLock,
  fnXmlRead,
};

constexpr T_Qor_UInt32 kXmlLimit = 65535;  // documents of this size or more are refused

void OnStart(T_Qor_XmlParser hParser, T_Qor_HString hNamespace, T_Qor_HString hName,
             T_Qor_HString* phPairs, T_Qor_UInt16 uiCount) {
  QorImXmlReading& r = QorImXmlReadingOf(hParser);
  // Counted inside a skipped element too, or OnEnd could not tell which end tag closes the skip.
  ++r.depth;
  if (r.skipDepth != 0) return;
  // The pairs must be null exactly when the count is 0; QorImXmlAttribute relies on this and does
  // not test the array.
  if ((phPairs == nullptr) != (uiCount == 0))
    return QorImXmlFail(hParser, e_Qor_Status_IllegalArgument);
  if (r.onStart != nullptr) r.onStart(hParser, hNamespace, hName, phPairs, uiCount);
}

void OnEnd(T_Qor_XmlParser hParser, T_Qor_HString hNamespace, T_Qor_HString hName) {
  QorImXmlReading& r = QorImXmlReadingOf(hParser);
  const T_Qor_UInt32 depth = r.depth--;
  if (r.skipDepth != 0) {
    // With an entry at depth 3 skipped, a child's end arrives with depth 4 and changes nothing;
    // the entry's own end has depth 3 and lifts the skip. That end is swallowed too, so a handler
    // that skips in onStart gets no matching onEnd.
    if (depth == r.skipDepth) r.skipDepth = 0;
    return;
  }
  if (r.onEnd != nullptr) r.onEnd(hParser, hNamespace, hName);
}

void OnText(T_Qor_XmlParser hParser, T_Qor_HString hText) {
  QorImXmlReading& r = QorImXmlReadingOf(hParser);
  if (r.skipDepth == 0 && r.onText != nullptr) r.onText(hParser, hText);
}

}  // namespace

T_Qor_Status QorImMutex(T_Qor_Mutex* phMutex) {
  *phMutex = Qor_ServiceManagerCurrentMutex();
  return *phMutex != nullptr ? static_cast<T_Qor_Status>(e_Qor_Status_Success)
                             : QOR_FAIL(kImModule, fnEnvironment, e_Qor_Status_NotInitialized);
}

T_Qor_Status QorImContacts(T_Qor_ContactProvider* phProvider) {
  T_Qor_ServiceManager hManager = nullptr;
  QOR_IM_TRY(Qor_ServiceManagerGetHandle(&hManager), fnEnvironment);
  QOR_IM_TRY(Qor_ServiceManagerGetContactProvider(hManager, phProvider), fnEnvironment);
  return *phProvider != nullptr ? static_cast<T_Qor_Status>(e_Qor_Status_Success)
                                : QOR_FAIL(kImModule, fnEnvironment, e_Qor_Status_NotInitialized);
}

T_Qor_Status QorImDuplicate(T_Qor_Contact hContact, T_Qor_Contact* phCopy) {
  *phCopy = nullptr;
  // No contact is valid input: the copy is null and no provider is needed.
  if (hContact == nullptr) return e_Qor_Status_Success;
  T_Qor_ContactProvider hProvider = nullptr;
  QOR_IM_TRY(QorImContacts(&hProvider), fnEnvironment);
  return Qor_ContactProviderDuplicateContact(hProvider, hContact, phCopy);
}

void QorImRelease(T_Qor_Contact* phContact) {
  if (*phContact == nullptr) return;
  T_Qor_ContactProvider hProvider = nullptr;
  if (Qor_IsSuccess(QorImContacts(&hProvider)))
    Qor_ContactProviderReleaseContact(hProvider, phContact);
  *phContact = nullptr;
}

T_Qor_Status QorImContactUri(T_Qor_Contact hContact, T_Qor_HString* phUri) {
  T_Qor_ContactProvider hProvider = nullptr;
  QOR_IM_TRY(QorImContacts(&hProvider), fnEnvironment);
  return Qor_ContactProviderGetContactUri(hProvider, hContact, phUri);
}

// A constructor cannot return a status, so callers must test Status() before they touch the
// message. The mutex has to let one thread enter twice: Qor_ImMessageReadRecipientList holds this
// lock while Qor_ImMessageAddRecipientUri takes it again for an entry.
QorImMessageLock::QorImMessageLock(T_Qor_ImMessage hMessage, T_Qor_UInt16 function) {
  if (hMessage == nullptr) {
    m_status = QOR_CATCH(kImModule, function, e_Qor_Status_InvalidHandle);
    return;
  }
  m_guard = std::make_unique<Qor_MutexGuard>(hMessage->m_hMutex);
  m_status = m_guard->Status();
  if (Qor_IsFailure(m_status)) {
    m_guard.reset();
    QOR_FAIL(kImModule, function, m_status);
  } else if (hMessage->m_bEnded != 0) {
    // The guard is kept here, so the mutex stays held until this object goes, although the status
    // is a failure.
    m_status = QOR_FAIL(kImModule, function, e_Qor_Status_EndedLifetime);
  }
}

T_Qor_Status QorImKeepText(T_Qor_HString* phTarget, T_Qor_HString hText) {
  T_Qor_HString hCopy = nullptr;
  const T_Qor_Status status = Qor_StringCreateCopy(hText, &hCopy);
  if (Qor_IsFailure(status)) return status;
  // The old text goes only after the copy exists: a failed copy leaves the target as it was, and
  // hText may be the target's own text.
  Qor_StringDestroy(phTarget);
  *phTarget = hCopy;
  return e_Qor_Status_Success;
}

bool QorImEquals(T_Qor_HString hText, const char* pText) {
  T_Qor_Int8 result = 1;
  return hText != nullptr && Qor_IsSuccess(Qor_StringCompareAscii(hText, pText, &result)) &&
         result == 0;
}

// Beyond the five markup characters, tab, line feed and carriage return go
// as references: a parser turns them into blanks in an attribute and CR LF
// into LF in text, so the peer would read another value. Other control
// characters have no place in XML 1.0 at all: such a value is refused.
T_Qor_Status QorImAppendEscaped(T_Qor_HString hXml, T_Qor_HString hValue) {
  if (hValue == nullptr) return e_Qor_Status_Success;
  T_Qor_HString hEscaped = nullptr;
  std::string text;
  T_Qor_Status status = Qor_StringCreateNullString(&hEscaped);
  // Markup is escaped first; the other way round, the ampersands of the references added below
  // would be escaped as well.
  if (Qor_IsSuccess(status)) status = Qor_StringXmlEscape(hValue, hEscaped);
  if (Qor_IsSuccess(status)) status = Qor_StringConvertStringToUtf8Text(hEscaped, &text);
  Qor_StringDestroy(&hEscaped);
  if (Qor_IsFailure(status)) return status;
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // As a signed char, a UTF-8 byte of 0x80 or more would be negative and fall under the 0x20
    // test.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t' || byte == '\n' || byte == '\r') {
      out += "&#" + std::to_string(byte) + ";";
    } else if (byte < 0x20) {
      // Nothing has been appended to hXml yet, so a refused value leaves it unchanged.
      return e_Qor_Status_IllegalArgument;
    } else {
      out += c;
    }
  }
  return Qor_StringAppendUtf8(hXml, out.c_str());
}

QorImXmlReading& QorImXmlReadingOf(T_Qor_XmlParser hParser) {
  return *static_cast<QorImXmlReading*>(hParser->m_pUserData);
}

void QorImXmlFail(T_Qor_XmlParser hParser, T_Qor_Status status) {
  QorImXmlReading& r = QorImXmlReadingOf(hParser);
  // The first failure is kept, so a later one cannot hide the cause.
  if (Qor_IsSuccess(r.status)) r.status = status;
  Qor_XmlParserStop(hParser);
}

void QorImXmlSkip(T_Qor_XmlParser hParser) {
  QorImXmlReading& r = QorImXmlReadingOf(hParser);
  // Call it from onStart: depth already counts the element being opened, which makes it the level
  // whose end lifts the skip.
  r.skipDepth = r.depth;
}

T_Qor_Status QorImXmlRead(QorImXmlReading* pReading, const void* pBytes, T_Qor_UInt32 length) {
  if (length >= kXmlLimit) return QOR_FAIL(kImModule, fnXmlRead, e_Qor_Status_InsufficientBuffer);
  const T_Qor_Status status =
      Qor_XmlParseNamespaced(pBytes, length, OnStart, OnEnd, OnText, pReading);
  // Tested before the parser's own status, so a handler's reason is reported whatever the parser
  // returns after being stopped.
  if (Qor_IsFailure(pReading->status)) return QOR_FAIL(kImModule, fnXmlRead, pReading->status);
  if (Qor_IsFailure(status)) return QOR_FAIL(kImModule, fnXmlRead, status);
  return e_Qor_Status_Success;
}

T_Qor_HString QorImXmlAttribute(T_Qor_HString* phPairs, T_Qor_UInt16 uiCount, const char* pName) {
  // Pairs lie flat, each name followed by its value: pair 1 is at indexes 2 and 3. The result is
  // the array's own handle, not a copy.
  for (T_Qor_UInt16 i = 0; i < uiCount; ++i)
    if (QorImEquals(phPairs[2 * i], pName)) return phPairs[2 * i + 1];
  return nullptr;
}

T_Qor_Status QorImReadDefault(T_Qor_UInt32 eParam, T_Qor_HString* phValue) {
  *phValue = nullptr;
  T_Qor_ServiceManager hManager = nullptr;
  const T_Qor_Status status = Qor_ServiceManagerGetHandle(&hManager);
  return Qor_IsSuccess(status) ? Qor_ServiceManagerReadDefault(hManager, eParam, phValue) : status;
}

T_Qor_Status QorImSetHeaderAscii(T_Qor_HSipMessage hSip, T_Qor_Int32 eHeader, const char* pValue) {
  T_Qor_HString hValue = nullptr;
  T_Qor_Status status = Qor_StringCreateFromAscii(pValue, &hValue);
  if (Qor_IsSuccess(status)) status = Qor_SipMessageSetHeader(hSip, eHeader, hValue);
  Qor_StringDestroy(&hValue);
  return status;
}
