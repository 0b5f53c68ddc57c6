// Reading a final delivery report of a message sent on a group session: the
// message it is about, and each leg's recipient as delivered (status 200)
// or failed. A leg without both its recipient and its status says nothing
// and is passed over; so are elements this reader does not know, in any
// namespace, since the report's senders do not agree on one.
#include "qor_conference_private.h"
#include "qor_xml.h"

namespace qor_conference {
namespace {

struct Report {
  std::string messageId;
  bool bFinal = false;
  Uris delivered, failed;
};

Report& Of(T_Qor_XmlParser h) { return *static_cast<Report*>(h->m_pUserData); }

std::string Attribute(const T_Qor_HString* phPairs, T_Qor_UInt16 count, const char* pcName,
                      bool* pbFound) {
  for (T_Qor_UInt16 i = 0; i < count; i++) {
    if (TextOf(phPairs[2 * i]) != pcName) continue;
    *pbFound = true;
    return TextOf(phPairs[2 * i + 1]);
  }
  *pbFound = false;
  return "";
}

void OnStart(T_Qor_XmlParser h, T_Qor_HString, T_Qor_HString hName, T_Qor_HString* phPairs,
             T_Qor_UInt16 count) {
  Report& r = Of(h);
  const std::string name = TextOf(hName);
  bool found = false;
  if (name == "final" && !r.bFinal) {
    r.bFinal = true;
    r.messageId = Attribute(phPairs, count, "Message-ID", &found);
    return;
  }
  if (name != "leg") return;
  const std::string uri = Attribute(phPairs, count, "uri", &found);
  if (!found) return;
  const std::string status = Attribute(phPairs, count, "status", &found);
  if (!found) return;
  (status == "200" ? r.delivered : r.failed).push_back(uri);
}

void OnEnd(T_Qor_XmlParser, T_Qor_HString, T_Qor_HString) {}
void OnText(T_Qor_XmlParser, T_Qor_HString) {}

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
  T_Qor_Status status = Qor_XmlParseNamespaced(pBytes, uiLength, OnStart, OnEnd, OnText, &report);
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
