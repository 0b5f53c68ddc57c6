// Arbitrary bytes as the peer's SDP for a session that offered audio, an
// MSRP medium and a talk-burst channel: media descriptions are built from
// it before and after negotiation, applied back and freed. Whatever the
// bytes, a description is always built, its peer formats are only ones we
// offer, its selected peer codec lies inside its own array, and the peer's
// groups read back within their count.
#include <cstdint>
#include <string>

#include "qor_call_info_private.h"
#include "qor_memory.h"
#include "qor_msrp_file.h"
#include "qor_session_media_private.h"
#include "qor_session_private.h"

namespace {

// A call info is put together by hand for each input, with its own SDP context and three offered
// media lines, on top of a provider shared by all inputs. If the peer's SDP is taken in,
// DescribeEach walks the media entries and groups, and walks them again once negotiation succeeds.
// Each description makes a full round: built from its entry, checked if it is audio, applied back
// to the same entry and freed.
void Require(bool condition) {
  if (!condition) __builtin_trap();
}

T_Qor_AvmManager g_hAvm = nullptr;
T_Qor_SdpProvider g_hProvider = nullptr;

void CheckRtp(const T_Qor_RtpMediaDescription& rtp) {
  // Each peer type must be found among the local ones: with local types 0 and 96, a peer type 0
  // passes and 8 traps. An empty peer list passes.
  for (T_Qor_UInt8 i = 0; i < rtp.ucRemoteCount; ++i) {
    bool offered = false;
    for (T_Qor_UInt8 k = 0; k < rtp.ucLocalCount; ++k)
      offered = offered || rtp.pLocalTypes[k] == rtp.pRemoteTypes[i];
    Require(offered);
  }
  // Null means that no peer codec is selected. Otherwise the pointer must point into
  // pRemoteCodecs, so with a peer count of zero a non-null pointer traps.
  if (rtp.pRemoteCodec != nullptr)
    Require(rtp.pRemoteCodec >= rtp.pRemoteCodecs &&
            rtp.pRemoteCodec < rtp.pRemoteCodecs + rtp.ucRemoteCount);
}

void DescribeEach(T_Qor_HCallInfo hCallInfo) {
  // The entries are synced with the SDP before they are counted, since this function runs both
  // before and after negotiation.
  Require(Qor_SessionManagerSyncMediaEntries(hCallInfo, 0) == e_Qor_Status_Success);
  T_Qor_UInt8 count = 0;
  Qor_SessionManagerGetMediaCount(hCallInfo, &count);
  for (T_Qor_UInt8 i = 0; i < count; ++i) {
    T_Qor_MediaEntry* pEntry = nullptr;
    Require(Qor_SessionManagerGetMediaAt(hCallInfo, i, &pEntry) == e_Qor_Status_Success);
    T_Qor_MediaDescription* pDescription = nullptr;
    Require(Qor_SessionManagerGetMediaDescription(pEntry, &pDescription) == e_Qor_Status_Success);
    if (pDescription->eKind == e_Qor_MediaKind_Audio) CheckRtp(pDescription->part.rtp);
    // Applied before it is freed, and with the status unread: the description may be turned down,
    // but it must still be freed below.
    Qor_SessionManagerApplyMediaDescription(pEntry, pDescription);
    Qor_SessionManagerFreeMediaDescription(&pDescription);
  }
  T_Qor_UInt8 groups = 0;
  Require(Qor_SessionManagerGetMediaGroupCount(hCallInfo, &groups) == e_Qor_Status_Success);
  // The loop goes one past the last group to see that index refused: with 2 groups, index 2 must
  // give OutOfBounds. The test against 255 keeps the 8-bit counter from wrapping to 0 and looping
  // forever when there are 255 groups.
  for (T_Qor_UInt8 g = 0; g <= groups && g < 255; ++g) {
    T_Qor_UInt32 semantics = 0;
    T_Qor_UInt8 members = 0;
    T_Qor_UInt8* pMembers = nullptr;
    const T_Qor_Status status =
        Qor_SessionManagerGetMediaGroup(hCallInfo, g, &semantics, &members, &pMembers);
    Require(g < groups || status == e_Qor_Status_OutOfBounds);
    // Touches each member, so that an array shorter than its stated count can show up as a bad
    // read.
    if (status == e_Qor_Status_Success)
      for (T_Qor_UInt8 m = 0; m < members; ++m) (void)pMembers[m];
    // Runs for the refused index too, which is why pMembers is set to null anew on each turn.
    Qor_Free(&pMembers);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  if (g_hProvider == nullptr) {
    Qor_AvmManagerCreateFromText("AMR;PCMU;PCMA;", &g_hAvm);
    Qor_SdpProvider_Create(g_hAvm, nullptr, &g_hProvider);
    Require(Qor_SessionManagerCreateFileAttributeNames() == e_Qor_Status_Success);
  }
  // The session lives on the stack and the call info points to it, so it must outlast the call
  // info.
  T_Qor_Session session{};
  Require(Qor_MutexCreate(&session.hMutex) == e_Qor_Status_Success);
  T_Qor_HCallInfo hCallInfo = nullptr;
  Require(Qor_AllocT(sizeof(T_Qor_CallInfo), &hCallInfo) == e_Qor_Status_Success);
  hCallInfo->hSession = &session;
  hCallInfo->ucNextGroupId = 1;
  Require(Qor_VectorCreate(&hCallInfo->hMediaEntries) == e_Qor_Status_Success);
  Require(Qor_SdpProvider_CreateContext(&hCallInfo->hSdp, g_hProvider) == e_Qor_Status_Success);
  T_Qor_HString hAddress = nullptr;
  Qor_StringCreateFromAscii("127.0.0.1", &hAddress);
  Qor_SdpProvider_SetLocalAddress(hCallInfo->hSdp, hAddress, 1);
  Qor_StringDestroy(&hAddress);
  Qor_SdpProvider_InitLocalSession(hCallInfo->hSdp);
  T_Qor_UInt8 index = 0;
  // Our three lines are added before the peer's SDP is set, so that it is read against an existing
  // offer.
  for (T_Qor_UInt32 kind : {1u, 8u, 4u})
    Require(Qor_SdpProvider_AddDefaultMedia(hCallInfo->hSdp, kind, &index) == e_Qor_Status_Success);

  const std::string body(reinterpret_cast<const char*>(data), size);
  T_Qor_Bool mismatch = 0;
  if (Qor_SdpProvider_SetRemoteSdp(hCallInfo->hSdp, static_cast<T_Qor_UInt16>(size), body.data(),
                                   &mismatch) == e_Qor_Status_Success) {
    DescribeEach(hCallInfo);
    if (Qor_SdpProvider_Negotiate(hCallInfo->hSdp) == e_Qor_Status_Success) DescribeEach(hCallInfo);
  }
  // The entry vector and the SDP context are not released separately here; they are left to this
  // call. The mutex goes last because the call info still refers to the session until then.
  Qor_SessionManagerDestroyCallInfo(&hCallInfo);
  Qor_MutexDestroy(&session.hMutex);
  return 0;
}
