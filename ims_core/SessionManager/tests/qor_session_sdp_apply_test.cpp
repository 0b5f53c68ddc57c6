// Applying media descriptions to a session's local SDP, extra attributes and
// media groups.
#include <gtest/gtest.h>

#include "qor_session_media_world.h"

namespace {

// Reads the description of a fresh entry and applies it as it is. The comparison covers the media,
// rtpmap and rtcp lines, and other lines of the SDP may differ.
TEST(ApplyMediaDescription, AnUnchangedAudioDescriptionRewritesTheSameSection) {
  MediaWorld w("AMR;PCMA;");
  T_Qor_MediaEntry* pAudio = w.Add(e_Qor_MediaKind_Audio);
  // Taken before the apply, as the section is rewritten in place.
  const std::string before = w.Local();
  Description d(pAudio);
  ASSERT_EQ(Qor_SessionManagerApplyMediaDescription(pAudio, d.p), e_Qor_Status_Success);
  const std::vector<std::string> prefixes = {"m=", "a=rtpmap", "a=rtcp"};
  EXPECT_EQ(w.Lines(prefixes), MediaWorld::LinesOf(before, prefixes));
}

// Cutting the local count from at least 2 to 1 keeps the front of the list. With "AMR;PCMA;" that
// is AMR, which the second description confirms.
TEST(ApplyMediaDescription, AReducedCodecListLeavesOneFormat) {
  MediaWorld w("AMR;PCMA;");
  T_Qor_MediaEntry* pAudio = w.Add(e_Qor_MediaKind_Audio);
  Description d(pAudio);
  ASSERT_GE(d->part.rtp.ucLocalCount, 2);
  d->part.rtp.ucLocalCount = 1;
  ASSERT_EQ(Qor_SessionManagerApplyMediaDescription(pAudio, d.p), e_Qor_Status_Success);
  T_Qor_UInt8 formats = 0;
  Qor_SdpProvider_GetMediaFormatCount(w.Sdp(), 0, &formats);
  EXPECT_EQ(formats, 1);
  Description after(pAudio);
  EXPECT_EQ(after->part.rtp.ucCodecType, e_Qor_AudioCodec_Amr);
}

// Runs two changes on one entry: new ports with the direction kept, then a disabling that also
// carries the old port. The second must leave 40000 in place.
TEST(ApplyMediaDescription, PortAndRtcpChangeOnlyWhenAsked) {
  MediaWorld w("PCMA;");
  T_Qor_MediaEntry* pAudio = w.Add(e_Qor_MediaKind_Audio);
  const T_Qor_UInt16 original = pAudio->usLocalPort;
  {
    // The block ends the life of this description before the next one is read, so the later one
    // starts from the applied values.
    Description d(pAudio);
    d->usLocalPort = 40000;
    // Not the usual port plus one, which would be 40001, so the a=rtcp line can only get 40003
    // from this field.
    d->part.rtp.usLocalRtcpPort = 40003;
    ASSERT_EQ(Qor_SessionManagerApplyMediaDescription(pAudio, d.p), e_Qor_Status_Success);
  }
  EXPECT_EQ(pAudio->usLocalPort, 40000);
  // The 14 characters take in the space after the port, so a longer number beginning with 40000
  // would not pass.
  EXPECT_EQ(w.Lines({"m="}).front().substr(0, 14), "m=audio 40000 ");
  EXPECT_EQ(w.Lines({"a=rtcp:"}), std::vector<std::string>{"a=rtcp:40003 IN IP4 127.0.0.1"});
  {
    // Direction 0 disables the section and changes no port.
    Description d(pAudio);
    d->eLocalDirection = e_Qor_MediaDirection_Disabled;
    // Differs from the port now in use, so a disabling that wrongly took it over would show in the
    // check below.
    d->usLocalPort = original;
    ASSERT_EQ(Qor_SessionManagerApplyMediaDescription(pAudio, d.p), e_Qor_Status_Success);
  }
  EXPECT_EQ(pAudio->usLocalPort, 40000);
  Description disabled(pAudio);
  EXPECT_EQ(disabled->eLocalDirection, e_Qor_MediaDirection_Disabled);
  // The section is disabled already and the description says disabled too; applying that is
  // refused as an invalid parameter.
  EXPECT_EQ(Qor_SessionManagerApplyMediaDescription(pAudio, disabled.p),
            e_Qor_Status_InvalidParameter);
}

// Goes through the refusals one at a time: a description of another kind, a session state that
// forbids changes, then a missing entry or description.
TEST(ApplyMediaDescription, RefusesAnotherKindOrAMediumThatMayNotChange) {
  MediaWorld w("PCMA;");
  T_Qor_MediaEntry* pAudio = w.Add(e_Qor_MediaKind_Audio);
  T_Qor_MediaEntry* pChat = w.Add(e_Qor_MediaKind_MessageMsrp);
  Description chat(pChat);
  EXPECT_EQ(Qor_SessionManagerApplyMediaDescription(pAudio, chat.p), e_Qor_Status_InvalidMediaType);
  Description audio(pAudio);
  // The state is written straight into the bare record; no call is behind it. Descriptions are
  // read before this, so only the apply calls meet the new state.
  w.session.eState = e_Qor_SessionState_Proceeding;
  EXPECT_EQ(Qor_SessionManagerApplyMediaDescription(pAudio, audio.p), e_Qor_Status_IllegalState);
  // The session is still in Proceeding here, yet the answer is InvalidHandle: null arguments are
  // looked at before the state.
  EXPECT_EQ(Qor_SessionManagerApplyMediaDescription(nullptr, audio.p), e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_SessionManagerApplyMediaDescription(pAudio, nullptr), e_Qor_Status_InvalidHandle);
}

// Sets three values of the first talk burst slot, applies them and reads them back through a new
// description, so d itself cannot satisfy the checks.
TEST(ApplyMediaDescription, TalkBurstValuesReachTheFirstFormat) {
  MediaWorld w("PCMA;");
  T_Qor_MediaEntry* pTbcp = w.Add(e_Qor_MediaKind_ApplicationTbcp);
  Description d(pTbcp);
  d->part.tbcp[0].uiTbPriority = 2;
  d->part.tbcp[0].ucQueuing = 1;
  d->part.tbcp[0].ucTbGranted = 1;
  ASSERT_EQ(Qor_SessionManagerApplyMediaDescription(pTbcp, d.p), e_Qor_Status_Success);
  Description after(pTbcp);
  // The test never sets this mark; it has to come from the section that was read.
  EXPECT_EQ(after->part.tbcp[0].bPresent, 1);
  EXPECT_EQ(after->part.tbcp[0].uiTbPriority, 2u);
  EXPECT_EQ(after->part.tbcp[0].ucQueuing, 1);
  EXPECT_EQ(after->part.tbcp[0].ucTbGranted, 1);
}

// Adds one attribute to a medium and one to the session, then repeats both in a state that refuses
// them.
TEST(SessionSdpAttributes, MediaAndSessionAttributesFollowTheStateRules) {
  MediaWorld w("PCMA;");
  T_Qor_MediaEntry* pAudio = w.Add(e_Qor_MediaKind_Audio);
  CoreText name("label"), value("main"), session("tool"), tool("ostrel");
  EXPECT_EQ(Qor_SessionManagerAddMediaAttribute(pAudio, name.h, value.h), e_Qor_Status_Success);
  EXPECT_EQ(Qor_SessionManagerAddSessionAttribute(w.hCallInfo, session.h, tool.h),
            e_Qor_Status_Success);
  // The tool line was added second but comes out first, because session attributes stand before
  // the first m= line and media attributes after theirs.
  EXPECT_EQ(w.Lines({"a=label", "a=tool"}),
            (std::vector<std::string>{"a=tool:ostrel", "a=label:main"}));
  // The value is required here: a null one is refused as an invalid handle and not written as a
  // bare attribute.
  EXPECT_EQ(Qor_SessionManagerAddSessionAttribute(w.hCallInfo, session.h, nullptr),
            e_Qor_Status_InvalidHandle);
  w.session.eState = e_Qor_SessionState_Ringing;
  EXPECT_EQ(Qor_SessionManagerAddMediaAttribute(pAudio, name.h, value.h),
            e_Qor_Status_IllegalState);
  EXPECT_EQ(Qor_SessionManagerAddSessionAttribute(w.hCallInfo, session.h, tool.h),
            e_Qor_Status_IllegalState);
}

TEST(SessionMediaGroups, OurGroupsGetIdsAndMids) {
  MediaWorld w("PCMA;");
  w.Add(e_Qor_MediaKind_Audio);
  w.Add(e_Qor_MediaKind_Audio);
  // Members are passed as media positions counted from 0, while the SDP names them by mids counted
  // from 1. Positions 0 and 1 thus become "a=group:LS 1 2".
  const T_Qor_UInt8 both[] = {0, 1};
  T_Qor_UInt8 id = 0;
  ASSERT_EQ(Qor_SessionManagerAddMediaGroup(w.hCallInfo, e_Qor_MediaGroup_Ls, both, 2, &id),
            e_Qor_Status_Success);
  EXPECT_EQ(id, 1);
  // A count of 1 takes position 0 alone. That medium already has mid 1, so the group reads "FID 1"
  // and no further mid line appears.
  ASSERT_EQ(Qor_SessionManagerAddMediaGroup(w.hCallInfo, e_Qor_MediaGroup_Fid, both, 1, &id),
            e_Qor_Status_Success);
  EXPECT_EQ(id, 2);
  // Position 7 does not exist with two media. The whole group must fail, although position 0 is
  // good.
  const T_Qor_UInt8 missing[] = {0, 7};
  id = 0;
  EXPECT_NE(Qor_SessionManagerAddMediaGroup(w.hCallInfo, e_Qor_MediaGroup_Srf, missing, 2, &id),
            e_Qor_Status_Success);
  EXPECT_EQ(id, 0);
  // The failed call used up no id: after 1 and 2 the next is still 3, and the list below holds two
  // ids.
  EXPECT_EQ(w.hCallInfo->ucNextGroupId, 3);
  T_Qor_UInt32 ids = 0;
  Qor_VectorGetSize(w.hCallInfo->hGroupIds, &ids);
  EXPECT_EQ(ids, 2u);
  std::vector<std::string> lines = w.Lines({"a=group", "a=mid"});
  // Trims trailing spaces. For a line of nothing but spaces the search gives npos, and npos + 1
  // wraps to 0, so the line is emptied.
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"a=group:LS 1 2", "a=group:FID 1", "a=mid:1", "a=mid:2"}));
  w.session.eState = e_Qor_SessionState_Accepting;
  EXPECT_EQ(Qor_SessionManagerAddMediaGroup(w.hCallInfo, e_Qor_MediaGroup_Ls, both, 2, &id),
            e_Qor_Status_IllegalState);
}

// Asks for groups before and after the peer's SDP arrives. The outputs start at 9, so a value the
// call did not write would be noticed.
TEST(SessionMediaGroups, ThePeersGroupsAreReadBack) {
  MediaWorld w("PCMA;");
  T_Qor_UInt8 count = 9;
  ASSERT_EQ(Qor_SessionManagerGetMediaGroupCount(w.hCallInfo, &count), e_Qor_Status_Success);
  EXPECT_EQ(count, 0);
  T_Qor_UInt32 semantics = 9;
  T_Qor_UInt8* pMembers = nullptr;
  // With no remote groups even index 0 is out of bounds.
  EXPECT_EQ(Qor_SessionManagerGetMediaGroup(w.hCallInfo, 0, &semantics, &count, &pMembers),
            e_Qor_Status_OutOfBounds);
  // Both group lines stand before the first m= line, so they are read as session attributes; the
  // mid lines tie them to the two sections.
  ASSERT_EQ(w.Receive(MediaWorld::Body("a=group:FID 1 2\r\na=group:SRF 2\r\n"
                                       "m=audio 5000 RTP/AVP 8\r\na=mid:1\r\n"
                                       "m=audio 5002 RTP/AVP 8\r\na=mid:2\r\n")),
            e_Qor_Status_Success);
  ASSERT_EQ(Qor_SessionManagerGetMediaGroupCount(w.hCallInfo, &count), e_Qor_Status_Success);
  ASSERT_EQ(count, 2);
  ASSERT_EQ(Qor_SessionManagerGetMediaGroup(w.hCallInfo, 0, &semantics, &count, &pMembers),
            e_Qor_Status_Success);
  EXPECT_EQ(semantics, e_Qor_MediaGroup_Fid);
  ASSERT_EQ(count, 2);
  // The SDP reader keeps members as the positions of the sections they name.
  EXPECT_EQ(pMembers[0], 0);
  EXPECT_EQ(pMembers[1], 1);
  // The member array belongs to the caller and is released before the pointer is used again for
  // the second group.
  Qor_Free(&pMembers);
  ASSERT_EQ(Qor_SessionManagerGetMediaGroup(w.hCallInfo, 1, &semantics, &count, &pMembers),
            e_Qor_Status_Success);
  EXPECT_EQ(semantics, e_Qor_MediaGroup_Srf);
  Qor_Free(&pMembers);
  // Two groups make 0 and 1 the valid indexes, so 2 is the first one refused.
  EXPECT_EQ(Qor_SessionManagerGetMediaGroup(w.hCallInfo, 2, &semantics, &count, &pMembers),
            e_Qor_Status_OutOfBounds);
}

}  // namespace
