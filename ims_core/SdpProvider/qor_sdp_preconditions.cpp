// QoS precondition lines (a=curr, a=des, a=conf) and media directions: the
// merge of a peer's lines into ours, the updates after a reservation, the
// met test and the direction to reserve for.
#include "qor_sdp_provider_private.h"

namespace {

// One precondition line held in memory. Its place in the vector that ReadLines fills is the line's
// index in the media at the time of reading, and the callers below write back through that index.
struct Line {
  e_Qor_SdpPreconditionLine kind = e_Qor_SdpPreconditionLine_None;
  e_Qor_SdpPreconditionStatus status = e_Qor_SdpPreconditionStatus_E2e;
  e_Qor_SdpPreconditionStrength strength = e_Qor_SdpPreconditionStrength_None;
  e_Qor_SdpPreconditionDirection direction = e_Qor_SdpPreconditionDirection_None;
};

// The vector is a snapshot: later writes, appends and removals on the media do not show in it, so
// a caller that changes the number of lines must keep its own index in step. The getter hands out
// status before strength, while Write takes strength first.
T_Qor_Status ReadLines(T_Qor_HSdpMedia hMedia, std::vector<Line>* pLines) {
  T_Qor_UInt32 count = 0;
  SDP_TRY(SdpPreconditionCount(hMedia, &count));
  pLines->resize(count);
  for (T_Qor_UInt32 i = 0; i < count; ++i) {
    Line& l = (*pLines)[i];
    SDP_TRY(Qor_SdpMediaGetPrecondition(hMedia, i, &l.kind, &l.status, &l.strength, &l.direction));
  }
  return e_Qor_Status_Success;
}

// Strength, status and direction arrive as plain numbers because callers compute them, for example
// as a maximum or a mirrored direction. They are cast without a range check, so callers must pass
// values that the enums know.
T_Qor_Status Write(T_Qor_HSdpMedia hMedia, T_Qor_UInt32 index, e_Qor_SdpPreconditionLine kind,
                   T_Qor_UInt32 strength, T_Qor_UInt32 status, T_Qor_UInt32 direction) {
  return Qor_SdpMediaSetPrecondition(hMedia, kind,
                                     static_cast<e_Qor_SdpPreconditionStrength>(strength),
                                     static_cast<e_Qor_SdpPreconditionStatus>(status),
                                     static_cast<e_Qor_SdpPreconditionDirection>(direction), index);
}

// Swaps 1 and 2, the one-way directions, because what one end sends the other receives. Values
// such as 0 and 3 read the same from both ends and pass through.
T_Qor_UInt32 Mirror(T_Qor_UInt32 direction) {
  return direction == 1 ? 2 : direction == 2 ? 1 : direction;
}

bool Is(const Line& l, e_Qor_SdpPreconditionLine kind, e_Qor_SdpPreconditionStatus status) {
  return l.kind == kind && l.status == status;
}

T_Qor_Status AppendLine(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* pIndex) {
  return Qor_SdpMediaAddPrecondition(hMedia, pIndex);
}

constexpr auto kCurr = e_Qor_SdpPreconditionLine_Curr;
constexpr auto kDes = e_Qor_SdpPreconditionLine_Des;
constexpr auto kConf = e_Qor_SdpPreconditionLine_Conf;
constexpr auto kLocal = e_Qor_SdpPreconditionStatus_Local;
constexpr auto kRemote = e_Qor_SdpPreconditionStatus_Remote;

// Step three of both merges: our curr remote line follows the peer's curr
// local line; a conf line is asked for while the peer has not reserved, and
// dropped once it has.
T_Qor_Status MergeOwnLines(T_Qor_HSdpMedia hLocal, T_Qor_UInt32 rcl, T_Qor_UInt32 rdr,
                           T_Qor_UInt32 sdl, bool answering) {
  std::vector<Line> lines;
  SDP_TRY(ReadLines(hLocal, &lines));
  bool hasConf = false;
  // Starts from the line as it stood before this merge. A conf line placed ahead of the curr
  // remote line in the walk is therefore judged by the old value, one placed behind it by the
  // value just taken from the peer.
  T_Qor_UInt32 lcr = 0;
  for (const Line& l : lines) {
    hasConf = hasConf || l.kind == kConf;
    if (Is(l, kCurr, kRemote)) lcr = l.direction;
  }
  // n walks the snapshot and j the live media. They part once a line is removed, and writes must
  // use j or they would hit the wrong line.
  T_Qor_UInt32 j = 0;
  for (size_t n = 0; n < lines.size(); ++n, ++j) {
    const Line& l = lines[n];
    if (Is(l, kCurr, kRemote)) {
      SDP_TRY(Write(hLocal, j, kCurr, l.strength, kRemote, Mirror(rcl)));
      lcr = Mirror(rcl);
      // A result of 0 means the peer has reserved nothing yet. The conf line is added only if the
      // snapshot held none, so repeated merges do not pile them up. The walk is bounded by the
      // snapshot and does not visit the new line.
      if (!hasConf && lcr == 0) {
        T_Qor_UInt32 added = 0;
        SDP_TRY(AppendLine(hLocal, &added));
        if (!answering || Mirror(rdr) != 0)
          SDP_TRY(Write(hLocal, added, kConf, l.strength, kRemote, Mirror(rdr)));
      }
    } else if (!answering && Is(l, kDes, kRemote)) {
      // As offerer we take over the strength the peer states for its own side and keep our
      // direction. When answering, the des lines were already written by the caller's loop.
      SDP_TRY(Write(hLocal, j, kDes, sdl, kRemote, l.direction));
    } else if (Is(l, kConf, kRemote) && lcr != 0 && hasConf) {
      SDP_TRY(Qor_SdpMediaRemovePreconditionAt(hLocal, j));
      ++n;  // the next line moved into this place; the walk goes on past it
    }
  }
  return e_Qor_Status_Success;
}

}  // namespace

T_Qor_Status Qor_SdpProvider_MergePreconditions(T_Qor_SdpContext hContext,
                                                T_Qor_HSdpMedia hLocalMedia,
                                                T_Qor_HSdpMedia hRemoteMedia) {
  if (hContext == nullptr || hLocalMedia == nullptr) return e_Qor_Status_InvalidHandle;
  std::vector<Line> remote;
  SDP_TRY(ReadLines(hRemoteMedia, &remote));
  const bool answering = hContext->m_bAnswerer != 0;
  // What the peer's lines say, gathered for MergeOwnLines: the direction of its curr local line,
  // the direction of its des remote line and the strength of its des local line. Each stays 0 if
  // the peer sent no such line, and the last one counts if there are several.
  T_Qor_UInt32 rcl = 0, rdr = 0, sdl = 0, strongest = 0;
  for (T_Qor_UInt32 i = 0; i < remote.size(); ++i) {
    const Line& l = remote[i];
    if (answering && l.kind == kDes) {
      // A running maximum in the peer's line order: a strong des line raises the weaker ones after
      // it, but not those before it.
      strongest = std::max<T_Qor_UInt32>(strongest, l.strength);
      // Writes at the peer's index, so when answering our lines must stand in the same order as
      // the peer's. CopyRemotePreconditions sets them up that way.
      SDP_TRY(Write(hLocalMedia, i, kDes, strongest, l.status, Mirror(l.direction)));
    }
    if (Is(l, kCurr, kLocal)) rcl = l.direction;
    if (Is(l, kDes, kRemote)) rdr = l.direction;
    if (Is(l, kDes, kLocal)) sdl = l.strength;
  }
  return MergeOwnLines(hLocalMedia, rcl, rdr, sdl, answering);
}

// The directions match when ours, mirrored, equals the peer's: local 1 with remote 2 is no
// mismatch, local 3 with remote 1 is one. A local value outside 1 to 4, including 0, reports no
// mismatch whatever the peer says.
T_Qor_Status Qor_SdpProvider_IsDirectionMismatch(T_Qor_Bool* pbMismatch,
                                                 T_Qor_UInt32 eRemoteDirection,
                                                 T_Qor_UInt32 eLocalDirection) {
  if (pbMismatch == nullptr) return e_Qor_Status_NullPointer;
  *pbMismatch =
      eLocalDirection >= 1 && eLocalDirection <= 4 && Mirror(eLocalDirection) != eRemoteDirection
          ? 1
          : 0;
  return e_Qor_Status_Success;
}

// Folds the des local lines into one direction. Two opposite one-way lines, 1 then 2, add up to 3;
// otherwise the later line replaces the earlier one. Without such a line the result is 0.
T_Qor_Status SdpDesiredLocalDirection(T_Qor_HSdpMedia hMedia, T_Qor_UInt32* peDirection) {
  std::vector<Line> lines;
  SDP_TRY(ReadLines(hMedia, &lines));
  T_Qor_UInt32 d = 0;
  for (const Line& l : lines) {
    if (!Is(l, kDes, kLocal)) continue;
    d = (d == 1 && l.direction == 2) || (d == 2 && l.direction == 1)
            ? 3u
            : static_cast<T_Qor_UInt32>(l.direction);
  }
  *peDirection = d;
  return e_Qor_Status_Success;
}

namespace {

// Gives 0 both when no curr local line exists and when the line says none. It cannot fail, which
// is why callers drop its status.
T_Qor_Status CurrentLocalDirection(const std::vector<Line>& lines, T_Qor_UInt32* pDirection) {
  *pDirection = 0;
  for (const Line& l : lines)
    if (Is(l, kCurr, kLocal)) *pDirection = l.direction;
  return e_Qor_Status_Success;
}

T_Qor_Status MetOn(T_Qor_HSdp hSdp, T_Qor_UInt8 ucMedia, T_Qor_Bool* pbMet) {
  if (pbMet == nullptr) return e_Qor_Status_NullPointer;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(SdpMediaAt(hSdp, ucMedia, &hMedia));
  std::vector<Line> lines;
  SDP_TRY(ReadLines(hMedia, &lines));
  *pbMet = 1;
  // The flag is already 1 here, so a caller that ignores the NotFound status treats media without
  // precondition lines as met.
  if (lines.empty()) return e_Qor_Status_NotFound;
  T_Qor_UInt32 desired = 0, current = 0;
  SDP_TRY(SdpDesiredLocalDirection(hMedia, &desired));
  // Met means exact equality, not overlap: desired 3 with current 1 is still unmet.
  CurrentLocalDirection(lines, &current);
  *pbMet = desired == current ? 1 : 0;
  return e_Qor_Status_Success;
}

T_Qor_Status LocalMedia(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia, T_Qor_HSdpMedia* phMedia) {
  if (hContext == nullptr) return e_Qor_Status_InvalidHandle;
  return SdpMediaAt(hContext->m_hLocalSdp, ucMedia, phMedia);
}

}  // namespace

T_Qor_Status Qor_SdpProvider_ArePreconditionsMet(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                 T_Qor_Bool* pbMet) {
  if (hContext == nullptr) return e_Qor_Status_InvalidHandle;
  return MetOn(hContext->m_hLocalSdp, ucMedia, pbMet);
}

// The peer's SDP is written from its own side, so the same test on its local lines tells whether
// the peer has reserved what it wants.
T_Qor_Status Qor_SdpProvider_AreRemotePreconditionsMet(T_Qor_SdpContext hContext,
                                                       T_Qor_UInt8 ucMedia, T_Qor_Bool* pbMet) {
  if (hContext == nullptr) return e_Qor_Status_InvalidHandle;
  return MetOn(hContext->m_hRemoteSdp, ucMedia, pbMet);
}

// What still is to be reserved while the current local line says none,
// else the media direction. The peer's twin does not consult our mode.
static T_Qor_Status ReservationDirection(T_Qor_SdpContext hContext, bool remote,
                                         T_Qor_UInt8 ucMedia, T_Qor_UInt32* peDirection) {
  if (peDirection == nullptr) return e_Qor_Status_NullPointer;
  *peDirection = 0;
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(SdpContextMedia(hContext, remote, ucMedia, &hMedia));
  T_Qor_UInt32 port = 0;
  SDP_TRY(SdpMediaPort(hMedia, &port));
  // A refused line needs no resources: the caller gets success with direction 0.
  if (port == 0) return e_Qor_Status_Success;
  e_Qor_SdpDirection direction = e_Qor_SdpDirection_None;
  SDP_TRY(Qor_SdpMediaGetDirection(hMedia, &direction));
  std::vector<Line> lines;
  SDP_TRY(ReadLines(hMedia, &lines));
  T_Qor_UInt32 current = 0;
  CurrentLocalDirection(lines, &current);
  // The desired direction is returned only while preconditions apply and nothing is reserved. With
  // des local 3, current 0 and mode 3 the answer is 3 even if the media line is still inactive;
  // once current is nonzero, the media direction counts.
  if ((!remote && hContext->m_ePreconditionMode == 0) || lines.empty() || current != 0) {
    *peDirection = direction;
    return e_Qor_Status_Success;
  }
  return SdpDesiredLocalDirection(hMedia, peDirection);
}

T_Qor_Status Qor_SdpProvider_GetReservationDirection(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                                     T_Qor_UInt32* peDirection) {
  return ReservationDirection(hContext, false, ucMedia, peDirection);
}

T_Qor_Status Qor_SdpProvider_GetRemoteReservationDirection(T_Qor_SdpContext hContext,
                                                           T_Qor_UInt8 ucMedia,
                                                           T_Qor_UInt32* peDirection) {
  return ReservationDirection(hContext, true, ucMedia, peDirection);
}

// Records the outcome of a reservation in the curr local line and moves the media direction with
// it. After a success current equals desired, so ArePreconditionsMet turns true; after a failure
// or release current goes back to 0. Media without a curr local line keeps its direction.
T_Qor_Status Qor_SdpProvider_UpdateLocalPreconditions(T_Qor_SdpContext hContext,
                                                      T_Qor_UInt8 ucMedia, T_Qor_Bool bReserved) {
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(LocalMedia(hContext, ucMedia, &hMedia));
  std::vector<Line> lines;
  SDP_TRY(ReadLines(hMedia, &lines));
  T_Qor_UInt32 desired = 0, remoteCurrent = 0, port = 0;
  SDP_TRY(SdpDesiredLocalDirection(hMedia, &desired));
  for (const Line& l : lines)
    if (Is(l, kCurr, kRemote)) remoteCurrent = l.direction;
  SDP_TRY(SdpMediaPort(hMedia, &port));
  if (port == 0) return e_Qor_Status_Success;
  const T_Qor_UInt32 mode = hContext->m_ePreconditionMode;
  for (T_Qor_UInt32 i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    if (!Is(l, kCurr, kLocal)) continue;
    T_Qor_UInt32 media = e_Qor_SdpDirection_Inactive;
    if (bReserved != 0) {
      SDP_TRY(Write(hMedia, i, kCurr, l.strength, l.status, desired));
      // In mode 3 an answerer that has reserved still holds the media inactive until the peer's
      // reservation shows in our curr remote line. With desired 3 and remote current 0, curr
      // becomes 3 but the media stays inactive. The desired number is used as a media direction as
      // it is, so both enums must number directions alike.
      media = hContext->m_bAnswerer != 0 && mode == 3 && remoteCurrent == 0
                  ? e_Qor_SdpDirection_Inactive
                  : desired;
    } else {
      SDP_TRY(Write(hMedia, i, kCurr, l.strength, l.status, 0));
      // Mode 2 does not wait for resources: the media runs in the desired direction even though
      // curr says none.
      media = mode == 2 ? desired : e_Qor_SdpDirection_Inactive;
    }
    SDP_TRY(Qor_SdpMediaSetDirection(hMedia, static_cast<e_Qor_SdpDirection>(media)));
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpProvider_SetMediaDirection(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia,
                                               T_Qor_UInt32 eDirection) {
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(LocalMedia(hContext, ucMedia, &hMedia));
  bool follow = false;
  T_Qor_HSdpMedia hSaved = nullptr;
  if (hContext->m_hSavedLocalSdp != nullptr) {
    // With a saved state, only a line that the save does not hold, one added since, has its des
    // lines follow the new direction. Lines known before keep their reservation target.
    follow = Qor_IsFailure(SdpMediaAt(hContext->m_hSavedLocalSdp, ucMedia, &hSaved));
  } else {
    // Starts as met, so if the test fails before it sets the flag, the des lines are left alone.
    T_Qor_Bool met = 1;
    Qor_SdpProvider_ArePreconditionsMet(hContext, ucMedia, &met);
    follow = met == 0;
  }
  SDP_TRY(Qor_SdpMediaSetDirection(hMedia, static_cast<e_Qor_SdpDirection>(eDirection)));
  // Direction 0 refuses the line, which SDP expresses as port 0.
  if (eDirection == 0) SDP_TRY(Qor_SdpMediaSetPort(hMedia, 0));
  if (!follow) return e_Qor_Status_Success;
  std::vector<Line> lines;
  SDP_TRY(ReadLines(hMedia, &lines));
  for (T_Qor_UInt32 i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    if (l.kind != kDes) continue;
    // A des local line that asks for nothing is kept, and it overrides the direction set above:
    // even with eDirection 3 the media ends up inactive.
    if (l.status == kLocal && l.direction == 0) {
      SDP_TRY(Qor_SdpMediaSetDirection(hMedia, e_Qor_SdpDirection_Inactive));
    } else if (eDirection <= 3) {
      SDP_TRY(Write(hMedia, i, kDes, l.strength, l.status, eDirection));
      if (eDirection == 0) SDP_TRY(Qor_SdpMediaSetPort(hMedia, 0));
    }
  }
  return e_Qor_Status_Success;
}

T_Qor_Status Qor_SdpProvider_AddConfirmation(T_Qor_SdpContext hContext, T_Qor_UInt8 ucMedia) {
  T_Qor_HSdpMedia hMedia = nullptr;
  SDP_TRY(LocalMedia(hContext, ucMedia, &hMedia));
  std::vector<Line> lines;
  SDP_TRY(ReadLines(hMedia, &lines));
  // The limit of four matches the set of a fresh offer: the first call makes five lines, and a
  // second call then adds nothing.
  if (lines.empty() || lines.size() > 4) return e_Qor_Status_Success;
  for (const Line& l : lines) {
    if (!Is(l, kDes, kLocal)) continue;
    // Only the first des local line is confirmed, as the function returns right after writing it.
    T_Qor_UInt32 index = 0;
    SDP_TRY(AppendLine(hMedia, &index));
    return Write(hMedia, index, kConf, e_Qor_SdpPreconditionStrength_None, kRemote, l.direction);
  }
  return e_Qor_Status_Success;
}

// The answer's direction mirrors the offer's, once our preconditions allow.
T_Qor_Status SdpMediaDirectionAnswer(T_Qor_SdpContext hContext, T_Qor_HSdpMedia hRemote,
                                     T_Qor_UInt8 ucMedia) {
  T_Qor_UInt32 remoteLines = 0;
  SDP_TRY(SdpPreconditionCount(hRemote, &remoteLines));
  if (remoteLines != 0) {
    // Starts as met and the status is ignored, so local media without precondition lines does not
    // hold back the answer.
    T_Qor_Bool met = 1;
    Qor_SdpProvider_ArePreconditionsMet(hContext, ucMedia, &met);
    if (met == 0) return e_Qor_Status_Success;
  }
  e_Qor_SdpDirection remote = e_Qor_SdpDirection_None;
  SDP_TRY(Qor_SdpMediaGetDirection(hRemote, &remote));
  // Without a direction in the offer there is nothing to mirror and our line keeps what it has.
  // Otherwise an offer of 1 is answered with 2.
  if (remote == e_Qor_SdpDirection_None) return e_Qor_Status_Success;
  return Qor_SdpProvider_SetMediaDirection(hContext, ucMedia, Mirror(remote));
}
