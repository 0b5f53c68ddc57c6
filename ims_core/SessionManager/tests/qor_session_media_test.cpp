// Media entries of a session and the descriptions built from its SDPs.
#include <gtest/gtest.h>

#include "qor_session_media_world.h"

namespace {

// Covers how media entries follow the sections of the local SDP, who may change them, and what a
// description built from the local and peer SDPs contains. MediaWorld holds the session, Add
// creates an entry together with its section, and Receive or Answer brings in the peer's SDP. An
// entry is tied to its section by ucMediaIndex, so the order of the sections matters throughout. A
// Description reads both SDPs at the moment it is built, so tests build a new one after a change.
TEST(SessionMediaEntries, AnEntryOfAnIdleSessionAddsItsSection) {
  MediaWorld w;
  ASSERT_EQ(w.createStatus, e_Qor_Status_Success);
  T_Qor_MediaEntry* pAudio = w.Add(e_Qor_MediaKind_Audio);
  ASSERT_EQ(w.addStatus, e_Qor_Status_Success);
  T_Qor_MediaEntry* pChat = w.Add(e_Qor_MediaKind_MessageMsrp);
  ASSERT_EQ(w.addStatus, e_Qor_Status_Success);
  EXPECT_EQ(pAudio->ucMediaIndex, 0);
  EXPECT_EQ(pChat->ucMediaIndex, 1);
  EXPECT_NE(pAudio->usLocalPort, 0);
  EXPECT_EQ(TextOf(pAudio->hLocalAddress), "127.0.0.1");
  EXPECT_EQ(pAudio->bIpv4, 1);
  T_Qor_UInt8 count = 0;
  EXPECT_EQ(Qor_SessionManagerGetMediaCount(w.hCallInfo, &count), e_Qor_Status_Success);
  EXPECT_EQ(count, 2);
  T_Qor_MediaEntry* pAt = nullptr;
  EXPECT_EQ(Qor_SessionManagerGetMediaAt(w.hCallInfo, 1, &pAt), e_Qor_Status_Success);
  EXPECT_EQ(pAt, pChat);
  EXPECT_EQ(Qor_SessionManagerGetMediaAt(w.hCallInfo, 2, &pAt), e_Qor_Status_OutOfBounds);
  EXPECT_EQ(w.Lines({"m="}).size(), 2u);
}

TEST(SessionMediaEntries, OnlyAnIdleOrConnectedSessionGetsNewMedia) {
  MediaWorld w;
  // The whole SDP text is kept, so a refused Add that left even part of a section behind would be
  // noticed.
  const std::string before = w.Local();
  for (T_Qor_Int32 state :
       {e_Qor_SessionState_Ringing, e_Qor_SessionState_Inviting, e_Qor_SessionState_Connecting}) {
    w.session.eState = state;
    EXPECT_EQ(w.Add(e_Qor_MediaKind_Audio), nullptr);
    EXPECT_EQ(w.addStatus, e_Qor_Status_IllegalState);
  }
  EXPECT_EQ(w.Local(), before);
  w.session.eState = e_Qor_SessionState_Connected;
  EXPECT_NE(w.Add(e_Qor_MediaKind_Audio), nullptr);
}

TEST(SessionMediaEntries, SynchronisingAddsEntriesOnlyForNewSections) {
  MediaWorld w;
  w.Add(e_Qor_MediaKind_Audio);
  w.Add(e_Qor_MediaKind_MessageMsrp);
  T_Qor_UInt8 index = 0;
  // Puts a section into the SDP directly, without an entry, which leaves three sections against
  // two entries for the synchronisation to even out.
  ASSERT_EQ(Qor_SdpProvider_AddDefaultMedia(w.Sdp(), e_Qor_MediaKind_Audio, &index),
            e_Qor_Status_Success);
  T_Qor_MediaEntry* pFirst = nullptr;
  Qor_SessionManagerGetMediaAt(w.hCallInfo, 0, &pFirst);
  ASSERT_EQ(Qor_SessionManagerSyncMediaEntries(w.hCallInfo, 0), e_Qor_Status_Success);
  T_Qor_UInt8 count = 0;
  Qor_SessionManagerGetMediaCount(w.hCallInfo, &count);
  ASSERT_EQ(count, 3);
  T_Qor_MediaEntry* pNew = nullptr;
  Qor_SessionManagerGetMediaAt(w.hCallInfo, 2, &pNew);
  EXPECT_EQ(pNew->ucMediaIndex, 2);
  EXPECT_EQ(pNew->eKind, e_Qor_MediaKind_Audio);
  T_Qor_MediaEntry* pStill = nullptr;
  Qor_SessionManagerGetMediaAt(w.hCallInfo, 0, &pStill);
  // The old entry must be the same object and not one rebuilt with equal content, because pointers
  // handed out earlier are still in use.
  EXPECT_EQ(pStill, pFirst);

  // With the other argument and nothing new in the SDP, no entry may be added, and the message
  // entry must keep its place and kind.
  ASSERT_EQ(Qor_SessionManagerSyncMediaEntries(w.hCallInfo, 1), e_Qor_Status_Success);
  Qor_SessionManagerGetMediaCount(w.hCallInfo, &count);
  EXPECT_EQ(count, 3);
  T_Qor_MediaEntry* pChat = nullptr;
  Qor_SessionManagerGetMediaAt(w.hCallInfo, 1, &pChat);
  EXPECT_EQ(pChat->eKind, e_Qor_MediaKind_MessageMsrp);
}

TEST(SessionMediaEntries, WhoMayChangeAMedium) {
  // The first number of a pair is the media index. While a remote modification is pending, {0, 2}
  // lets the audio entry change, but {0, 8} does not, nor does a list that names only entry 1.
  // With an empty list neither entry may change. Talk-burst control is held back in that one case
  // only, whereas audio is also barred while Ringing, LocalModifying, or Accepting with no answer
  // pending.
  struct Case {
    T_Qor_Int32 state;
    bool decisions;
    std::vector<std::pair<T_Qor_UInt8, T_Qor_UInt16>> list;
    T_Qor_Bool audio, tbcp;  // entry 0 audio, entry 1 talk-burst control
    T_Qor_UInt8 answerPending = 0;
  } const cases[] = {
      {e_Qor_SessionState_Idle, false, {}, 1, 1},
      {e_Qor_SessionState_Inviting, false, {}, 1, 1},
      {e_Qor_SessionState_Connected, false, {}, 1, 1},
      {e_Qor_SessionState_Ringing, false, {}, 0, 1},
      {e_Qor_SessionState_LocalModifying, false, {}, 0, 1},
      // An incoming INVITE rings: until its answer goes, the user's answer
      // may still refuse a medium in it; once sent, it stands.
      {e_Qor_SessionState_Accepting, false, {}, 1, 1, 1},
      {e_Qor_SessionState_Accepting, false, {}, 0, 1, 0},
      // A pending remote modification: only the media its offer adds.
      {e_Qor_SessionState_RemoteModifying, true, {}, 0, 0},
      {e_Qor_SessionState_RemoteModifying, true, {{0, 2}}, 1, 1},
      {e_Qor_SessionState_RemoteModifying, true, {{0, 8}, {1, 2}}, 0, 1},
      {e_Qor_SessionState_RemoteModifying, true, {{1, 4}}, 0, 1},
  };
  for (const Case& c : cases) {
    MediaWorld w;
    T_Qor_MediaEntry* pAudio = w.Add(e_Qor_MediaKind_Audio);
    T_Qor_MediaEntry* pTbcp = w.Add(e_Qor_MediaKind_ApplicationTbcp);
    // The state is set after the entries are added, because states such as Ringing would refuse
    // new media.
    w.session.eState = c.state;
    w.session.bAnswerPending = c.answerPending;
    if (c.decisions) w.Decisions(c.list);
    EXPECT_EQ(Qor_SessionManagerMayChangeMedia(pAudio), c.audio) << c.state << " " << c.list.size();
    EXPECT_EQ(Qor_SessionManagerMayChangeMedia(pTbcp), c.tbcp) << c.state << " " << c.list.size();
  }
}

TEST(SessionMediaDescriptions, ThePeersFormatsWeDoNotOfferAreDropped) {
  MediaWorld w("AMR;PCMA;");
  T_Qor_MediaEntry* pAudio = w.Add(e_Qor_MediaKind_Audio);
  // The answer as it arrives, before negotiation narrows our own list.
  ASSERT_EQ(
      w.Receive(MediaWorld::Body("m=audio 5000 RTP/AVP 0 98 8\r\na=rtpmap:98 X-NOTHING/8000\r\n")),
      e_Qor_Status_Success);
  Description d(pAudio);
  ASSERT_EQ(d.status, e_Qor_Status_Success);
  const T_Qor_RtpMediaDescription& rtp = d->part.rtp;
  // A lower bound, since the local list may hold more than the two codecs configured; the first
  // must be AMR, following the configured order.
  ASSERT_GE(rtp.ucLocalCount, 2);
  EXPECT_EQ(rtp.pLocalTypes[0], e_Qor_AudioCodec_Amr);
  EXPECT_EQ(rtp.ucCodecType, e_Qor_AudioCodec_Amr);
  // Points into the description's own array, so it must not be used after the description is
  // freed.
  EXPECT_EQ(rtp.pLocalCodec, &rtp.pLocalCodecs[0]);
  // Of the peer's 0, 98 and 8 only 8 survives: 0 is PCMU, which our list lacks, and 98 maps to a
  // codec nobody knows.
  EXPECT_EQ(rtp.ucRemoteCount, 1);
  EXPECT_EQ(rtp.pRemoteTypes[0], e_Qor_AudioCodec_Pcma);
  EXPECT_EQ(rtp.pRemotePayloadTypes[0], 8);
  // The 0 comes with a null codec, and the only format kept is 8, so it names no usable format.
  // Look at pRemoteCodec before relying on this number.
  EXPECT_EQ(rtp.ucRemotePayloadType, 0);
  EXPECT_EQ(rtp.pRemoteCodec, nullptr);
  EXPECT_EQ(d->usRemotePort, 5000);
  EXPECT_EQ(TextOf(d->hRemoteAddress), "192.0.2.1");
  EXPECT_EQ(d->eRemoteDirection, e_Qor_MediaDirection_SendRecv);
  EXPECT_EQ(d->eProtocol, 0u);
}

TEST(SessionMediaDescriptions, RtcpDefaultsToThePortAfterTheMedia) {
  MediaWorld w("PCMA;");
  T_Qor_MediaEntry* pAudio = w.Add(e_Qor_MediaKind_Audio);
  T_Qor_MediaEntry* pSecond = w.Add(e_Qor_MediaKind_Audio);
  ASSERT_EQ(
      w.Answer("m=audio 5000 RTP/AVP 8\r\n"
               "m=audio 5010 RTP/AVP 8\r\nc=IN IP4 192.0.2.7\r\na=rtcp:6001 IN IP4 192.0.2.9\r\n"),
      e_Qor_Status_Success);
  Description d(pAudio);
  ASSERT_EQ(d.status, e_Qor_Status_Success);
  // Our own side follows the same rule, counted from the port the entry was given.
  EXPECT_EQ(d->part.rtp.usLocalRtcpPort, pAudio->usLocalPort + 1);
  EXPECT_EQ(TextOf(d->part.rtp.hLocalRtcpAddress), "127.0.0.1");
  EXPECT_EQ(d->part.rtp.usRemoteRtcpPort, 5001);
  EXPECT_EQ(TextOf(d->part.rtp.hRemoteRtcpAddress), "192.0.2.1");
  EXPECT_EQ(d->part.rtp.ucRemotePayloadType, 8);
  ASSERT_NE(d->part.rtp.pRemoteCodec, nullptr);
  EXPECT_EQ(d->part.rtp.pRemoteCodec->ucCodecType, e_Qor_AudioCodec_Pcma);
  Description second(pSecond);
  EXPECT_EQ(second->part.rtp.usRemoteRtcpPort, 6001);
  EXPECT_EQ(TextOf(second->part.rtp.hRemoteRtcpAddress), "192.0.2.9");
  EXPECT_EQ(TextOf(second->hRemoteAddress), "192.0.2.7");
}

TEST(SessionMediaDescriptions, ASectionThePeerLacksHasNoRemoteSide) {
  MediaWorld w("PCMA;");
  T_Qor_MediaEntry* pAudio = w.Add(e_Qor_MediaKind_Audio);
  T_Qor_MediaEntry* pTbcp = w.Add(e_Qor_MediaKind_ApplicationTbcp);
  T_Qor_MediaEntry* pChat = w.Add(e_Qor_MediaKind_MessageMsrp);
  for (T_Qor_MediaEntry* pEntry : {pAudio, pTbcp, pChat}) {
    Description d(pEntry);  // no remote SDP at all yet
    ASSERT_EQ(d.status, e_Qor_Status_Success);
    EXPECT_EQ(d->eKind, pEntry->eKind);
    EXPECT_EQ(d->eLocalDirection, e_Qor_MediaDirection_SendRecv);
    // A missing peer section reads as Disabled and not as SendRecv, the SDP default for a section
    // that is present without a direction.
    EXPECT_EQ(d->eRemoteDirection, e_Qor_MediaDirection_Disabled);
    EXPECT_EQ(d->usRemotePort, 0);
    EXPECT_EQ(d->hRemoteAddress, nullptr);
    EXPECT_EQ(d->usLocalPort, pEntry->usLocalPort);
  }
  Description audio(pAudio);
  EXPECT_EQ(audio->part.rtp.ucRemoteCount, 0);
  // An empty list is a null array with a count of 0, so the count has to be checked before
  // indexing.
  EXPECT_EQ(audio->part.rtp.pRemoteTypes, nullptr);
  Description tbcp(pTbcp);
  EXPECT_EQ(tbcp->part.tbcp[1].bPresent, 0);
  Description chat(pChat);
  EXPECT_EQ(chat->part.msrp[1].hPath, nullptr);
  EXPECT_EQ(chat->eProtocol, 2u);
}

TEST(SessionMediaDescriptions, EachDescriptionIsItsOwnSnapshot) {
  MediaWorld w("PCMA;");
  T_Qor_MediaEntry* pAudio = w.Add(e_Qor_MediaKind_Audio);
  Description first(pAudio);
  Description second(pAudio);
  ASSERT_NE(first.p, second.p);
  EXPECT_NE(first->hLocalAddress, nullptr);
  // Changes the medium after two descriptions were built. The first must keep SendRecv, and only
  // one built afterwards shows SendOnly.
  ASSERT_EQ(Qor_SessionManagerSetMediaDirection(pAudio, e_Qor_MediaDirection_SendOnly),
            e_Qor_Status_Success);
  EXPECT_EQ(first->eLocalDirection, e_Qor_MediaDirection_SendRecv);
  Description third(pAudio);
  EXPECT_EQ(third->eLocalDirection, e_Qor_MediaDirection_SendOnly);
  T_Qor_MediaDescription* pNone = nullptr;
  // A null description and a null pointer to one are both accepted, so cleanup code needs no check
  // of its own.
  Qor_SessionManagerFreeMediaDescription(&pNone);
  Qor_SessionManagerFreeMediaDescription(nullptr);
}

TEST(SessionMediaDirection, ReceivingAudioWantsEarlyMediaAndADisabledSectionIsRefused) {
  MediaWorld w("PCMA;");
  T_Qor_MediaEntry* pAudio = w.Add(e_Qor_MediaKind_Audio);
  ASSERT_EQ(Qor_SessionManagerSetMediaDirection(pAudio, e_Qor_MediaDirection_SendOnly),
            e_Qor_Status_Success);
  // Sending alone asks for nothing early; the switch to a receiving direction below is what turns
  // None into Wanted.
  EXPECT_EQ(w.session.eEarlyMedia, e_Qor_SessionEarlyMedia_None);
  ASSERT_EQ(Qor_SessionManagerSetMediaDirection(pAudio, e_Qor_MediaDirection_RecvOnly),
            e_Qor_Status_Success);
  EXPECT_EQ(w.session.eEarlyMedia, e_Qor_SessionEarlyMedia_Wanted);
  EXPECT_EQ(w.Lines({"a=recvonly"}).size(), 1u);
  ASSERT_EQ(Qor_SessionManagerSetMediaDirection(pAudio, e_Qor_MediaDirection_Disabled),
            e_Qor_Status_Success);
  // Disabling is final for this call: the session is still Idle, so the refusal comes from the
  // section and not from the state.
  EXPECT_EQ(Qor_SessionManagerSetMediaDirection(pAudio, e_Qor_MediaDirection_SendRecv),
            e_Qor_Status_InvalidParameter);
  // The section is still disabled, yet the status is now IllegalState, which shows that the state
  // is checked first.
  w.session.eState = e_Qor_SessionState_Ringing;
  EXPECT_EQ(Qor_SessionManagerSetMediaDirection(pAudio, e_Qor_MediaDirection_SendRecv),
            e_Qor_Status_IllegalState);
}

TEST(SessionMediaDirection, HoldFollowsAPeerThatShowsNoAddress) {
  MediaWorld w("PCMA;");
  T_Qor_MediaEntry* pAudio = w.Add(e_Qor_MediaKind_Audio);
  ASSERT_EQ(w.Answer("m=audio 5000 RTP/AVP 8\r\n"), e_Qor_Status_Success);
  w.session.eState = e_Qor_SessionState_Connected;
  ASSERT_EQ(w.Receive(MediaWorld::Body("m=audio 5000 RTP/AVP 8\r\na=sendonly\r\n", "0.0.0.0")),
            e_Qor_Status_Success);
  ASSERT_EQ(Qor_SessionManagerSetMediaDirection(pAudio, e_Qor_MediaDirection_Inactive),
            e_Qor_Status_Success);
  // The last c= line is taken because one at session level may stand before it.
  EXPECT_EQ(w.Lines({"c="}).back(), "c=IN IP4 0.0.0.0");
  ASSERT_EQ(Qor_SessionManagerSetMediaDirection(pAudio, e_Qor_MediaDirection_SendRecv),
            e_Qor_Status_Success);
  EXPECT_EQ(w.Lines({"c="}).back(), "c=IN IP4 127.0.0.1");
  // A public address found by STUN is what the peer must see.
  CoreText mapped("198.51.100.4");
  // The entry gets a copy of its own, as mapped keeps its handle. Setting the same direction again
  // is what writes the new address into the SDP.
  Qor_StringCreateCopy(mapped.h, &pAudio->hMappedAddress);
  ASSERT_EQ(Qor_SessionManagerSetMediaDirection(pAudio, e_Qor_MediaDirection_SendRecv),
            e_Qor_Status_Success);
  EXPECT_EQ(w.Lines({"c="}).back(), "c=IN IP4 198.51.100.4");
}

TEST(SessionMediaDescriptions, AnUndecodablePeerSdpLeavesTheAgreedMedia) {
  MediaWorld w("PCMA;");
  T_Qor_MediaEntry* pAudio = w.Add(e_Qor_MediaKind_Audio);
  ASSERT_EQ(w.Answer("m=audio 5000 RTP/AVP 8\r\n"), e_Qor_Status_Success);
  // Taken after the answer, so it is the negotiated text that must survive the failures.
  const std::string agreed = w.Local();
  // These fail in different ways: an m= line without its fields, text that is no SDP, three zero
  // bytes, whose length is given because the string would otherwise end at the first one, and a
  // port far above 65535. All go to the same world, so damage done by one would also show in the
  // next round.
  for (const std::string& bad :
       {std::string("v=0\r\nm=audio\r\n"), std::string("garbage"), std::string("\0\0\0", 3),
        MediaWorld::Body("m=audio 99999999 RTP/AVP 8\r\n")}) {
    EXPECT_EQ(Qor_StatusCode(w.Receive(bad)), e_Qor_Status_UnknownFailure);
    EXPECT_EQ(w.Local(), agreed);
    // Port 5000 and payload type 8 come from the earlier answer, so the peer's last good SDP must
    // still be in place and not just our own.
    Description d(pAudio);
    ASSERT_EQ(d.status, e_Qor_Status_Success);
    EXPECT_EQ(d->usRemotePort, 5000);
    EXPECT_EQ(d->part.rtp.ucRemotePayloadType, 8);
    T_Qor_UInt8 count = 0;
    Qor_SessionManagerGetMediaCount(w.hCallInfo, &count);
    EXPECT_EQ(count, 1);
  }
}

}  // namespace
