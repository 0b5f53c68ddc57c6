// The Geolocation header and its PIDF-LO body (RFC 4119) for an outgoing
// INVITE, from the location texts of the call information. The document is
// built whole, whatever its length.
#include "qor_call_info_private.h"
#include "qor_line.h"
#include "qor_session_private.h"
#include "qor_session_text.h"
#include "qor_trace.h"

namespace {

enum : T_Qor_UInt16 { kFnGeolocation = 35 };

std::string PidfDocument(const std::string& aor, const std::string& latitude,
                         const std::string& longitude) {
  const char* crlf = "\r\n";
  std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  d += crlf;
  d += "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\"";
  d += " xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\"";
  d += " xmlns:gp=\"urn:ietf:params:xml:ns:pidf:geopriv10\"";
  d += " xmlns:cl=\"urn:ietf:params:xml:ns:pidf:geopriv10:civicAddr\"";
  d += " xmlns:gml=\"http://www.opengis.net/gml\" entity=\"pres:" + aor + "\">" + crlf;
  // The std::string around crlf is needed because C++ cannot add a literal to a char pointer; one
  // string operand makes the whole chain a string expression.
  d += "<tuple id=\"sg89ae\">" + std::string(crlf) + "<status>" + crlf + "<gp:geopriv>" + crlf;
  d += "<gp:location-info>" + std::string(crlf);
  d += "<gml:Point srsName=\"urn:ogc:def:crs:EPSG::4326\">" + std::string(crlf);
  d += "<gml:pos>" + latitude + " " + longitude + "</gml:pos>" + crlf;
  d += "</gml:Point>" + std::string(crlf) + "</gp:location-info>" + crlf;
  d += "<gp:usage-rules>" + std::string(crlf);
  d += "<gp:retransmission-allowed>yes</gp:retransmission-allowed>" + std::string(crlf);
  d += "</gp:usage-rules>" + std::string(crlf) + "</gp:geopriv>" + crlf + "</status>" + crlf;
  d += "</tuple>" + std::string(crlf) + "</presence>" + crlf;
  return d;
}

// Each step runs only if the ones before it succeeded, so the first failure is the status
// returned. The strings are released on both paths, and a half-built body is destroyed, so the
// caller gets a complete body or none.
T_Qor_Status MakeBody(const std::string& document, const std::string& contentId,
                      T_Qor_HSipBody* phBody) {
  // The body takes its length as 16 bits. 65535 bytes still fit; 65536 would be cut to 0 by the
  // cast below, so the document is refused before a body is created.
  if (document.size() > 0xFFFF) return e_Qor_Status_SizeLimitation;
  T_Qor_HString hType = nullptr, hName = nullptr, hId = nullptr;
  T_Qor_Status status = Qor_SipBodyCreate(phBody);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromAscii("application/pidf+xml", &hType);
  if (Qor_IsSuccess(status)) status = Qor_SipBodySetHeader(*phBody, e_Qor_SipHeader_ContentType, hType);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromAscii("Content-ID", &hName);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromUtf8(contentId.c_str(), &hId);
  if (Qor_IsSuccess(status)) status = Qor_SipBodyAddHeader(*phBody, hName, hId);
  if (Qor_IsSuccess(status))
    status = Qor_SipBodySetData(*phBody, document.data(), static_cast<T_Qor_UInt16>(document.size()));
  Qor_StringDestroy(&hType);
  Qor_StringDestroy(&hName);
  Qor_StringDestroy(&hId);
  if (Qor_IsFailure(status)) Qor_SipBodyDestroy(phBody);
  return status;
}

std::string LocalAddress(T_Qor_UInt8 ucLine) {
  T_Qor_ServiceManager hService = nullptr;
  T_Qor_HString hAddress = nullptr;
  Qor_ServiceManagerGetHandle(&hService);
  Qor_ServiceManagerGetLineLocalAddress(hService, ucLine, &hAddress);
  std::string address = QorSessionText(hAddress);
  Qor_StringDestroy(&hAddress);
  // "fe80::1%eth0" becomes "fe80::1". Without a '%', find returns npos and substr keeps the whole
  // text.
  return address.substr(0, address.find('%'));  // no IPv6 zone
}

}  // namespace

// Builds the header value from a position, with a body, or from a location reference alone,
// without one. A success with null outputs means there is no location to send, so the caller must
// test the handles and not just the status.
T_Qor_Status Qor_SessionManagerBuildGeolocation(T_Qor_HSession h, T_Qor_HString* phName,
                                                T_Qor_HString* phValue, T_Qor_HSipBody* phBody) {
  *phName = *phValue = nullptr;
  *phBody = nullptr;
  T_Qor_HCallInfo hInfo = h->hCallInfo;
  const std::string latitude = QorSessionText(hInfo->hLatitude);
  const std::string longitude = QorSessionText(hInfo->hLongitude);
  const std::string reference = QorSessionText(hInfo->hLocationReference);
  const bool bPosition = hInfo->hLatitude != nullptr && hInfo->hLongitude != nullptr;
  // No location at all is the normal case for a call and not an error.
  if (latitude.empty() && longitude.empty() && reference.empty()) return e_Qor_Status_Success;
  if (bPosition && latitude.empty()) {
    Qor_TraceMessageAscii(1, kQorSessionModule, __LINE__, kFnGeolocation, 6,
                          "Lattitude and Longitued information is empty !!! ");
    return e_Qor_Status_Success;
  }
  // The reference is the value when there is no position; with one it is overwritten below and the
  // document is sent instead.
  std::string value = reference;
  if (bPosition) {
    T_Qor_Int32 iScheme = -1;
    T_Qor_HString hUser = nullptr, hHost = nullptr;
    // Host and scheme of the local URI are required, since the document's entity and the content
    // id are built from them. Without a local URI, or with a scheme other than 0 or 1, the build
    // fails.
    if (hInfo->hLocalUri == nullptr || Qor_IsFailure(Qor_SipUriGetScheme(hInfo->hLocalUri, &iScheme)) ||
        iScheme > 1 || iScheme < 0 || Qor_IsFailure(Qor_SipUriGetHost(hInfo->hLocalUri, &hHost)))
      return QOR_SESSION_FAIL(kFnGeolocation, e_Qor_Status_UnknownFailure);
    Qor_SipUriGetUser(hInfo->hLocalUri, &hUser);
    const std::string host = QorSessionText(hHost);
    const std::string user = QorSessionText(hUser);
    Qor_StringDestroy(&hUser);
    Qor_StringDestroy(&hHost);
    // The same id goes into the body's Content-ID and the header's cid reference. The two must
    // stay equal, or the receiver cannot find the body the header points to.
    const std::string contentId = "237648@" + host;
    const T_Qor_Status status =
        MakeBody(PidfDocument(user.empty() ? host : user + "@" + host, latitude, longitude),
                 contentId, phBody);
    if (Qor_IsFailure(status)) return QOR_SESSION_FAIL(kFnGeolocation, status);
    value = "<cid:" + contentId + ">";
  }
  value += ";inserted-by=\"" + LocalAddress(h->ucLineIndex) + "\"";
  T_Qor_Status status = Qor_StringCreateFromAscii("Geolocation", phName);
  if (Qor_IsSuccess(status)) status = Qor_StringCreateFromUtf8(value.c_str(), phValue);
  // The name and the body may exist already when a string cannot be created; they are released so
  // that a failure hands over neither.
  if (Qor_IsFailure(status)) {
    Qor_StringDestroy(phName);
    Qor_SipBodyDestroy(phBody);
  }
  return status;
}
