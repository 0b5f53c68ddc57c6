// The request records the bearer manager hands to the cellular link
// component: the profile, the media authorisation and the packet filter.
#include <cstring>

#include "qor_bearer_selection.h"

namespace {

// Packs one media's profile, first flow id, token and remote address into the linked structure
// that the link calls take by pointer. The constructor ties the request to the record's own
// profile and authorisation, FillFromMedia creates the vectors and the packet filter, and the
// destructor releases the handles. The vectors are given addresses of elements in m_flowIds and
// m_filters, so a record serves one media and must outlive the call it is passed to.
constexpr T_Qor_UInt8 kFilterByte = 3;
constexpr T_Qor_UInt8 kProtocolUdp = 17;
constexpr T_Qor_UInt8 kMarker = 255;

}  // namespace

// The class is raised to 0 when negative, because the unsigned field would turn -1 into
// 4294967295.
T_Qor_QosParams Qor_QosParamsOf(const T_Qor_QosProfile& p) {
  return {p.uiMaxBitRateDl, p.uiMaxBitRateUl, p.uiGuaranteedBitRateDl, p.uiGuaranteedBitRateUl,
          static_cast<T_Qor_UInt32>(p.eTrafficClass < 0 ? 0 : p.eTrafficClass)};
}

Qor_QosRequestRecord::Qor_QosRequestRecord() {
  // These point into the object itself, so a copied record would refer to the members of the one
  // it came from.
  m_request.pProfile = &m_profile;
  m_request.pAuthorization = &m_authorization;
}

Qor_QosRequestRecord::~Qor_QosRequestRecord() {
  Qor_VectorDestroy(&m_request.hPacketFilters);
  Qor_VectorDestroy(&m_authorization.hFlowIds);
  Qor_StringDestroy(&m_authorization.hToken);
  for (T_Qor_QosPacketFilter& filter : m_filters) Qor_StringDestroy(&filter.hRemoteAddress);
}

T_Qor_Status Qor_QosRequestRecord::FillFromMedia(T_Qor_QosSdpContext hSdp,
                                                 const T_Qor_QosMedia& media,
                                                 T_Qor_HString hToken) {
  const auto getAddress = Qor_QosSdpQueries().pfnGetRemoteMediaAddress;
  if (getAddress == nullptr) return e_Qor_Status_NullPointer;
  // One media per request: the vectors point into the record's own lists.
  if (m_request.hPacketFilters != nullptr) return e_Qor_Status_IllegalState;
  m_profile = Qor_QosParamsOf(media.Profile);
  T_Qor_Status status = Qor_VectorCreate(&m_authorization.hFlowIds);
  if (status == e_Qor_Status_Success) status = Qor_VectorCreate(&m_request.hPacketFilters);
  if (status == e_Qor_Status_Success && !media.flowIds.empty()) {
    m_flowIds.push_back(media.flowIds.front());
    // The vector gets the element's address, which holds only because m_flowIds is filled once; a
    // second push_back could move it.
    status = Qor_VectorAppendItem(m_authorization.hFlowIds, &m_flowIds.front());
  }
  if (status == e_Qor_Status_Success && hToken != nullptr) {
    status = Qor_StringCreateCopy(hToken, &m_authorization.hToken);
  }
  if (status != e_Qor_Status_Success) return status;
  T_Qor_QosPacketFilter filter = {};
  filter.ucFilterByte = kFilterByte;
  filter.ucProtocol = kProtocolUdp;
  filter.ucMarker1 = filter.ucMarker2 = filter.ucMarker3 = kMarker;
  status = Qor_StringCreateNullString(&filter.hRemoteAddress);
  if (status != e_Qor_Status_Success) return status;
  T_Qor_Bool ip4 = 0;
  // Without a remote address the filter still goes, with an empty one.
  getAddress(hSdp, media.ucMediaIndex, filter.hRemoteAddress, &ip4);
  // Stored before it is appended, so the vector refers to the lasting element and the destructor
  // finds the address string to release.
  m_filters.push_back(filter);
  return Qor_VectorAppendItem(m_request.hPacketFilters, &m_filters.back());
}
