// Reading a final delivery report of a message sent on a group session: the
// message it is about, and each leg's recipient as delivered (status 200)
// or failed. A leg without both its recipient and its status says nothing
// and is passed over; so are elements this reader does not know, in any
// namespace, since the report's senders do not agree on one.
#include <cstring>

#include "qor_conference_private.h"
#include "qor_xml.h"

namespace qor_conference {
namespace {

struct Report {
  std::string messageId;
  bool bFinal = false;
  Uris delivered, failed;
};

// The named attribute's value; null when the element has none.
const char* Attribute(const char* const* ppcPairs, T_Qor_UInt16 count, const char* pcName) {
  for (T_Qor_UInt16 i = 0; i < count; i++)
    if (std::strcmp(ppcPairs[2 * i], pcName) == 0) return ppcPairs[2 * i + 1];
  return nullptr;
}

T_Qor_Bool OnStart(T_Qor_UserData p, const char*, const char* pcName,
                   const char* const* ppcPairs, T_Qor_UInt16 count) {
  Report& r = *static_cast<Report*>(p);
  if (std::strcmp(pcName, "final") == 0 && !r.bFinal) {
    r.bFinal = true;
    const char* pcId = Attribute(ppcPairs, count, "Message-ID");
    r.messageId = pcId != nullptr ? pcId : "";
    return 1;
  }
  if (std::strcmp(pcName, "leg") != 0) return 1;
  const char* pcUri = Attribute(ppcPairs, count, "uri");
  const char* pcStatus = Attribute(ppcPairs, count, "status");
  if (pcUri != nullptr && pcStatus != nullptr)
    (std::strcmp(pcStatus, "200") == 0 ? r.delivered : r.failed).push_back(pcUri);
  return 1;
}

const T_Qor_ImFinalReport kEmpty = {nullptr, {nullptr, 0}, {nullptr, 0}};

}  // namespace
}  // namespace qor_conference

using namespace qor_conference;

T_Qor_Status Qor_ImFinalReportParse(const void* pBytes, T_Qor_UInt32 uiLength,
                                    T_Qor_ImFinalReport* pReport) {
  if (pReport == nullptr || (pBytes == nullptr && uiLength != 0))
    return QOR_CATCH(kModule, fnParse, e_Qor_Status_NullPointer);
  *pReport = kEmpty;
  Report report;
  const T_Qor_XmlUtf8Handlers handlers = {OnStart, nullptr, nullptr};
  T_Qor_Status status = Qor_XmlParseNamespacedUtf8(pBytes, uiLength, &handlers, &report);
  if (Qor_IsSuccess(status) && !report.bFinal) status = e_Qor_Status_InvalidParameter;
  if (Qor_IsSuccess(status))
    status = Qor_StringCreateFromUtf8(report.messageId.c_str(), &pReport->m_hMessageId);
  if (Qor_IsSuccess(status)) status = ToList(report.delivered, &pReport->m_stDelivered);
  if (Qor_IsSuccess(status)) status = ToList(report.failed, &pReport->m_stFailed);
  if (Qor_IsSuccess(status)) return status;
  Qor_ImFinalReportFree(pReport);
  if (status != e_Qor_Status_InvalidParameter) status = e_Qor_Status_UnknownFailure;
  return QOR_FAIL(kModule, fnParse, status);
}

void Qor_ImFinalReportFree(T_Qor_ImFinalReport* pReport) {
  if (pReport == nullptr) return;
  Qor_StringDestroy(&pReport->m_hMessageId);
  Qor_UriListFree(&pReport->m_stDelivered);
  Qor_UriListFree(&pReport->m_stFailed);
  *pReport = kEmpty;
}
