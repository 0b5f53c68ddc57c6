// The change report: what a peer changed, media line by media line, between
// our SDP and its answer, or between its last SDP and its new one.
#include <algorithm>
#include <cstring>

#include "qor_memory.h"
#include "qor_sdp_provider_private.h"

namespace {

// Each code is its own bit, so two findings on one line can be added into one value: a changed
// address with a changed direction is 4 + 8 = 12. Readers of the report must test bits, not
// compare whole values.
enum Code : T_Qor_UInt16 {
  kRemoved = 1,
  kKind = 2,
  kAddress = 4,
  kDirection = 8,
  kFormats = 16,
  kCodec = 32,
};

// Two lists kept in step: media[k] is a line index and codes[k] what was found there. A line can
// own more than one entry, so the length counts findings, not lines.
struct Report {
  std::vector<T_Qor_UInt8> media;
  std::vector<T_Qor_UInt16> codes;
  void Append(T_Qor_UInt32 i, T_Qor_UInt16 code) {
    media.push_back(static_cast<T_Qor_UInt8>(i));
    codes.push_back(code);
  }
};

// Capped at 255 because Report stores a line index in one byte; the highest index used is then
// 254.
T_Qor_UInt32 Count(T_Qor_HSdp hSdp) {
  T_Qor_UInt32 count = 0;
  Qor_SdpGetMediaCount(hSdp, &count);
  return std::min<T_Qor_UInt32>(count, 255);
}

// Compares groups by position, and the mids inside a group in order, so the same mids in another
// order count as a change.
bool GroupsChanged(T_Qor_HSdp hOld, T_Qor_HSdp hNew) {
  T_Qor_UInt32 oldCount = 0, newCount = 0;
  Qor_SdpGetGroupCount(hOld, &oldCount);
  Qor_SdpGetGroupCount(hNew, &newCount);
  // An old SDP with fewer groups is a change like any other.
  if (oldCount < newCount) return true;
  bool changed = false;
  for (T_Qor_UInt32 g = 0; g < newCount && g < 256; ++g) {
    T_Qor_UInt8 a = 0, b = 0;
    T_Qor_UInt8 *pA = nullptr, *pB = nullptr;
    e_Qor_SdpGroupSemantics sa = e_Qor_SdpGroupSemantics_None, sb = e_Qor_SdpGroupSemantics_None;
    const bool read =
        Qor_SdpGetGroup(hOld, static_cast<T_Qor_UInt8>(g), &a, &pA, &sa) == e_Qor_Status_Success &&
        Qor_SdpGetGroup(hNew, static_cast<T_Qor_UInt8>(g), &b, &pB, &sb) == e_Qor_Status_Success;
    const bool shapeDiffers = !read || a != b || sa != sb;
    // Both lengths are known to be equal here, so the compare stays inside both arrays, and an
    // empty group never reaches memcmp with null pointers.
    const bool midsDiffer = !shapeDiffers && a != 0 && std::memcmp(pA, pB, a) != 0;
    // Released on every pass, before the break below. Both pointers start as null because a failed
    // first read skips the second one.
    Qor_Free(&pA);
    Qor_Free(&pB);
    changed = changed || shapeDiffers || midsDiffer;
    if (shapeDiffers) break;
  }
  return changed;
}

// The address a line's media goes to: its own c= line, else the session's.
// Our own lines leave c= to the session; received ones carry a copy.
std::string ConnectionAddress(T_Qor_HSdp hSdp, T_Qor_HSdpMedia hMedia) {
  SdpText address, type, network;
  Qor_SdpMediaGetConnection(hMedia, &address, &type, &network);
  if (address.h == nullptr) Qor_SdpGetConnectionAddress(hSdp, &address);
  return address.Text();
}

// A field left at -1 was not stated in the SDP; CodecFinding leaves such a clock out of its
// comparison.
struct FormatKey {
  T_Qor_Int32 pt = -1, clock = -1, channels = -1;
  std::string name;
};

std::vector<FormatKey> Formats(T_Qor_HSdpMedia hMedia) {
  std::vector<FormatKey> keys;
  T_Qor_UInt32 count = 0;
  Qor_SdpMediaGetFormatCount(hMedia, &count);
  for (T_Qor_UInt32 k = 0; k < count; ++k) {
    T_Qor_HSdpFormat hFormat = nullptr;
    if (Qor_SdpMediaGetFormatAt(hMedia, k, &hFormat) != e_Qor_Status_Success) continue;
    FormatKey key;
    Qor_SdpFormatGetParam(hFormat, e_Qor_SdpFormatParam_PayloadType, &key.pt);
    Qor_SdpFormatGetParam(hFormat, e_Qor_SdpFormatParam_ClockRate, &key.clock);
    Qor_SdpFormatGetParam(hFormat, e_Qor_SdpFormatParam_Channels, &key.channels);
    SdpText name;
    Qor_SdpFormatGetEncodingName(hFormat, &name);
    key.name = name.Text();
    keys.push_back(key);
  }
  return keys;
}

// 0 when the payload formats agree, else 16 or 32.
T_Qor_UInt16 CodecFinding(T_Qor_HSdpMedia hOld, T_Qor_HSdpMedia hNew) {
  const std::vector<FormatKey> a = Formats(hOld), b = Formats(hNew);
  if (a.size() != b.size()) return kFormats;
  for (size_t k = 0; k < b.size(); ++k) {
    const auto j =
        std::find_if(a.begin(), a.end(), [&](const FormatKey& f) { return f.pt == b[k].pt; });
    if (j == a.end()) return kFormats;
    // Catches a changed preference order. Old 0 8 against new 8 0: type 8 (k = 0) is found at 1
    // and passes, then type 0 (k = 1) is found at 0, which is less than 1, so the result is 32.
    if (static_cast<size_t>(j - a.begin()) < k) return kCodec;
    if (!j->name.empty() && !b[k].name.empty() &&
        strcasecmp(j->name.c_str(), b[k].name.c_str()) != 0)
      return kCodec;
    // A static type written without rtpmap keeps its clock: only two stated clocks can differ.
    if (j->clock != -1 && b[k].clock != -1 && j->clock != b[k].clock) return kCodec;
    if (j->channels > 0 && b[k].channels != -1 && j->channels != b[k].channels) return kCodec;
  }
  return 0;
}

bool SameTbcp(T_Qor_HSdpMedia hOld, T_Qor_HSdpMedia hNew) {
  // Both start zeroed because memcmp looks at the whole struct: a field the getter leaves alone
  // must not differ by chance.
  T_Qor_SdpTbcpParams a{}, b{};
  SdpTbcpGet(hOld, &a);
  SdpTbcpGet(hNew, &b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Side {
  T_Qor_HSdp hSdp;
  T_Qor_HSdpMedia hMedia;
};

// Runs from coarse to fine. A changed kind or a removed line ends the comparison, and a direction
// finding ends it before the codecs are looked at.
void CompareMedia(T_Qor_UInt32 i, const Side& old, const Side& now, bool savedRemote,
                  Report* pReport) {
  const T_Qor_HSdpMedia hOld = old.hMedia, hNew = now.hMedia;
  T_Qor_UInt32 oldKind = 0, newKind = 0, oldPort = 0, newPort = 0;
  SdpMediaKind(hOld, &oldKind);
  SdpMediaKind(hNew, &newKind);
  if (oldKind != newKind) return pReport->Append(i, kKind);
  SdpMediaPort(hOld, &oldPort);
  SdpMediaPort(hNew, &newPort);
  // Port 0 marks a line that is switched off. Zero on both sides is no news; an old 0 with a new
  // nonzero port is a line coming back and goes through the checks below.
  if (oldPort == 0 && newPort == 0) return;
  if (newPort == 0) return pReport->Append(i, kRemoved);
  // Our port and the peer's belong to different endpoints and differ as a matter of course, so
  // ports are compared only between two SDPs of the peer. This leaves connection false, so a later
  // finding gets its own entry.
  if (savedRemote && oldPort != newPort) pReport->Append(i, kAddress);
  bool connection = false;
  if (ConnectionAddress(old.hSdp, hOld) != ConnectionAddress(now.hSdp, hNew)) {
    pReport->Append(i, kAddress);
    connection = true;
  }
  e_Qor_SdpDirection a = e_Qor_SdpDirection_None, b = e_Qor_SdpDirection_None;
  Qor_SdpMediaGetDirection(hOld, &a);
  Qor_SdpMediaGetDirection(hNew, &b);
  T_Qor_Bool mismatch = a != b ? 1 : 0;
  // Between our SDP and the answer plain inequality is not enough: sendonly is properly answered
  // by recvonly. The helper therefore decides, given the new direction first.
  if (!savedRemote) Qor_SdpProvider_IsDirectionMismatch(&mismatch, b, a);
  auto finding = [&](T_Qor_UInt16 code) {
    // The last entry is then the address one appended above for this same line, so the code is
    // added to it and no second entry is made.
    if (connection)
      pReport->codes.back() = static_cast<T_Qor_UInt16>(pReport->codes.back() + code);
    else
      pReport->Append(i, code);
  };
  if (mismatch != 0) return finding(kDirection);
  if (newKind == e_Qor_SdpMediaKind_Audio || newKind == e_Qor_SdpMediaKind_Video) {
    const T_Qor_UInt16 code = CodecFinding(hOld, hNew);
    if (code != 0) return finding(code == kCodec ? kCodec : kFormats);
  }
  if (newKind == e_Qor_SdpMediaKind_Application && !SameTbcp(hOld, hNew)) finding(kCodec);
}

T_Qor_Status Compare(T_Qor_HSdp hOld, T_Qor_HSdp hNew, bool savedRemote, T_Qor_Bool* pbUnused,
                     T_Qor_Bool* pbGroupsChanged, T_Qor_UInt8* pucCount, T_Qor_UInt8** ppucMedia,
                     T_Qor_UInt16** ppusCodes) {
  if (hOld == nullptr || hNew == nullptr) return e_Qor_Status_InvalidHandle;
  if (pbUnused == nullptr || pbGroupsChanged == nullptr || pucCount == nullptr ||
      ppucMedia == nullptr || ppusCodes == nullptr)
    return e_Qor_Status_NullPointer;
  *pbUnused = 0;
  *pucCount = 0;
  *ppucMedia = nullptr;
  *ppusCodes = nullptr;
  *pbGroupsChanged = GroupsChanged(hOld, hNew) ? 1 : 0;
  const T_Qor_UInt32 oldCount = Count(hOld), newCount = Count(hNew);
  Report report;
  for (T_Qor_UInt32 i = 0; i < std::min(oldCount, newCount); ++i) {
    T_Qor_HSdpMedia hA = nullptr, hB = nullptr;
    SDP_TRY(Qor_SdpGetMediaAt(hOld, i, &hA));
    SDP_TRY(Qor_SdpGetMediaAt(hNew, i, &hB));
    CompareMedia(i, {hOld, hA}, {hNew, hB}, savedRemote, &report);
  }
  // Lines that only the new SDP has are reported as a kind change: with 1 old and 3 new lines,
  // indexes 1 and 2 get code 2.
  for (T_Qor_UInt32 i = oldCount; i < newCount; ++i) report.Append(i, kKind);
  // The count is a byte: a report that long says the first 255 changes.
  const size_t count = std::min<size_t>(report.codes.size(), 255);
  // No change is a success with count 0 and both arrays null, so callers must look at the count
  // before reading them.
  if (count == 0) return e_Qor_Status_Success;
  SDP_TRY(Qor_AllocT(count, ppucMedia));
  const T_Qor_Status status = Qor_AllocT(count * sizeof(T_Qor_UInt16), ppusCodes);
  if (status != e_Qor_Status_Success) {
    // The caller gets both arrays or neither; the count is still 0 at this point. On success the
    // caller owns both and releases them with Qor_Free.
    Qor_Free(ppucMedia);
    return status;
  }
  std::copy_n(report.media.begin(), count, *ppucMedia);
  std::copy_n(report.codes.begin(), count, *ppusCodes);
  *pucCount = static_cast<T_Qor_UInt8>(count);
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_SdpProvider_CompareRemoteMedia(T_Qor_SdpContext hContext, T_Qor_Bool* pbUnused,
                                                T_Qor_Bool* pbGroupsChanged, T_Qor_UInt8* pucCount,
                                                T_Qor_UInt8** ppucMedia, T_Qor_UInt16** ppusCodes) {
  if (hContext == nullptr) return e_Qor_Status_InvalidHandle;
  return Compare(hContext->m_hLocalSdp, hContext->m_hRemoteSdp, false, pbUnused, pbGroupsChanged,
                 pucCount, ppucMedia, ppusCodes);
}

// Here both sides come from the peer, so port changes count and directions are compared for plain
// equality.
T_Qor_Status Qor_SdpProvider_CompareSavedRemoteMedia(T_Qor_SdpContext hContext,
                                                     T_Qor_Bool* pbUnused,
                                                     T_Qor_Bool* pbGroupsChanged,
                                                     T_Qor_UInt8* pucCount, T_Qor_UInt8** ppucMedia,
                                                     T_Qor_UInt16** ppusCodes) {
  if (hContext == nullptr) return e_Qor_Status_InvalidHandle;
  return Compare(hContext->m_hSavedRemoteSdp, hContext->m_hRemoteSdp, true, pbUnused,
                 pbGroupsChanged, pucCount, ppucMedia, ppusCodes);
}
