// What a PoC request needs before it goes: the Accept-Contact and body
// type of its kind, the body text its kind writes, an alert's note, and
// the Date it carries.
#include <cstdio>
#include <ctime>
#include <string>

#include "qor_im_message_private.h"

namespace {

// Answers a message's kind-dependent questions from two sources: fixed tables for the
// Accept-Contact and the PoC content type, and the function table m_pMethods for the body text and
// the note. Each of these calls locks the message and works while the lock is held; the two that
// go through m_pMethods also load the body before they hand over m_pKindData. The date functions
// stand apart and take no message. Getters null their output before the work starts, so after a
// later failure the caller does not see an old handle.
enum Function : T_Qor_UInt16 {
  fnAcceptContact = 250,
  fnPocType,
  fnBodyText,
  fnSetNote,
  fnDate,
};

// A null text means the kind has no entry, so the tables can say "unsupported" without a status of
// their own.
T_Qor_Status TextOut(const char* pText, T_Qor_HString* phText) {
  if (pText == nullptr) return e_Qor_Status_NotSupported;
  return Qor_StringCreateFromAscii(pText, phText);
}

// The kind's text from a table; a kind not in it answers 32.
template <typename Pick>
T_Qor_Status KindText(T_Qor_ImMessage hMessage, T_Qor_HString* phText, T_Qor_UInt16 function,
                      Pick pick) {
  if (phText == nullptr) return QOR_CATCH(kImModule, function, e_Qor_Status_NullPointer);
  *phText = nullptr;
  QorImMessageLock lock(hMessage, function);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  const T_Qor_Status status = TextOut(pick(hMessage->m_eKind), phText);
  return Qor_IsSuccess(status) ? status : QOR_FAIL(kImModule, function, status);
}

const char* AcceptContactOf(T_Qor_Int32 eKind) {
  switch (eKind) {
    case e_Qor_ImMessageKind_Pager: return "*;+g.oma.sip-im;require;explicit";
    case e_Qor_ImMessageKind_Alert: return "*;+g.poc.talkburst;require;explicit";
    case e_Qor_ImMessageKind_GroupAd: return "*;+g.poc.groupad;require;explicit";
    default: return nullptr;
  }
}

// A pager message has an Accept-Contact but no entry here, so asking for its PoC type gives
// NotSupported.
const char* PocTypeOf(T_Qor_Int32 eKind) {
  switch (eKind) {
    case e_Qor_ImMessageKind_Alert: return "application/vnd.poc.alert+xml";
    case e_Qor_ImMessageKind_GroupAd: return "application/vnd.poc.group-advertisement+xml";
    default: return nullptr;
  }
}

}  // namespace

T_Qor_Status Qor_ImMessageGetAcceptContact(T_Qor_ImMessage hMessage, T_Qor_HString* phText) {
  return KindText(hMessage, phText, fnAcceptContact, AcceptContactOf);
}

T_Qor_Status Qor_ImMessageGetPocContentType(T_Qor_ImMessage hMessage, T_Qor_HString* phText) {
  return KindText(hMessage, phText, fnPocType, PocTypeOf);
}

T_Qor_Status Qor_ImMessageGetBodyText(T_Qor_ImMessage hMessage, T_Qor_HString* phText) {
  if (phText == nullptr) return QOR_CATCH(kImModule, fnBodyText, e_Qor_Status_NullPointer);
  *phText = nullptr;
  QorImMessageLock lock(hMessage, fnBodyText);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  // Three refusals with three statuses: a pager message gives IllegalArgument, a message without a
  // function table NullPointer, a table without this function NotSupported.
  if (hMessage->m_eKind == e_Qor_ImMessageKind_Pager)
    return QOR_FAIL(kImModule, fnBodyText, e_Qor_Status_IllegalArgument);
  if (hMessage->m_pMethods == nullptr)
    return QOR_FAIL(kImModule, fnBodyText, e_Qor_Status_NullPointer);
  if (hMessage->m_pMethods->m_fpGetBodyText == nullptr)
    return QOR_FAIL(kImModule, fnBodyText, e_Qor_Status_NotSupported);
  QOR_IM_TRY(QorImMessageLoadBody(hMessage), fnBodyText);
  const T_Qor_Status status = hMessage->m_pMethods->m_fpGetBodyText(hMessage->m_pKindData, phText);
  // The kind's function may fail after it has set the text; destroying it here leaves the caller
  // nothing to release.
  if (Qor_IsFailure(status)) Qor_StringDestroy(phText);
  return status;
}

T_Qor_Status Qor_ImMessageSetNote(T_Qor_ImMessage hMessage, T_Qor_HString hNote) {
  if (hNote == nullptr) return QOR_CATCH(kImModule, fnSetNote, e_Qor_Status_InvalidHandle);
  QorImMessageLock lock(hMessage, fnSetNote);
  if (Qor_IsFailure(lock.Status())) return lock.Status();
  // Unlike in the body text getter, a missing table and a missing function give the same status.
  // The table is tested first because the second test reads through it.
  if (hMessage->m_pMethods == nullptr || hMessage->m_pMethods->m_fpSetNote == nullptr)
    return QOR_FAIL(kImModule, fnSetNote, e_Qor_Status_NotSupported);
  QOR_IM_TRY(QorImMessageLoadBody(hMessage), fnSetNote);
  return hMessage->m_pMethods->m_fpSetNote(hMessage->m_pKindData, hNote);
}

T_Qor_Status Qor_ImDateFormatRfc1123(T_Qor_Int64 iSeconds, T_Qor_HString* phText) {
  if (phText == nullptr) return QOR_CATCH(kImModule, fnDate, e_Qor_Status_NullPointer);
  *phText = nullptr;
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t at = static_cast<std::time_t>(iSeconds);
  std::tm utc{};
  // The null test comes first because utc holds no usable date when gmtime_r fails. Years 0 to
  // 9999 fit the four-digit field below.
  if (gmtime_r(&at, &utc) == nullptr || utc.tm_year + 1900 > 9999 || utc.tm_year + 1900 < 0)
    return QOR_FAIL(kImModule, fnDate, e_Qor_Status_OutOfBounds);
  char text[32];
  // For 0 seconds the fields are tm_wday 4, tm_mday 1, tm_mon 0 and tm_year 70, which gives "Thu,
  // 01 Jan 1970 00:00:00 GMT": 29 characters and the terminator, within the 32 of text.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return Qor_StringCreateFromAscii(text, phText);
}

T_Qor_Status Qor_ImDateCreateRfc1123(T_Qor_HString* phText) {
  return Qor_ImDateFormatRfc1123(static_cast<T_Qor_Int64>(std::time(nullptr)), phText);
}
