// The call information of a session: parties, identities, flags, extra and
// captured content, the final response and the Replaces value.
#include <gtest/gtest.h>

#include "qor_session_media_world.h"

namespace {

// Checks what a call information record accepts, refuses, stores and hands back. Apart from the
// last test, which formats a Replaces value from plain arguments, the tests build a MediaWorld,
// write the session state and direction straight into its fields, call the session manager and
// then look at the status and at the record itself. Refused calls are followed in several places
// by a look at the fields, since a refusal must leave nothing half stored. URIs made by a test
// belong to Uri, which destroys them at scope end, while URIs handed out by a getter go through
// TakeUri, which destroys them after reading.
struct Uri {
  explicit Uri(const char* pText) {
    CoreText text(pText);
    Qor_SipUriParse(&h, text.h);
  }
  ~Uri() { Qor_SipUriDestroy(&h); }
  // A copied Uri would hold the same handle, and both destructors would then destroy it.
  Uri(const Uri&) = delete;
  Uri& operator=(const Uri&) = delete;
  T_Qor_HSipUri h = nullptr;
};

// A null handle becomes "<null>", so a missing URI shows up as a failed comparison instead of
// being passed to the writer. The URI stays with its owner, which makes this the helper for fields
// of the record.
std::string UriText(T_Qor_HSipUri h) {
  if (h == nullptr) return "<null>";
  T_Qor_HString hText = nullptr;
  Qor_SipUriToString(h, &hText, 1);
  return TakeUtf8(hText);
}

// The text has to be read before the handle is destroyed. Use this for copies returned by a getter
// and not for a field of the record or the handle inside a Uri, because those are destroyed by
// their owners as well.
std::string TakeUri(T_Qor_HSipUri* ph) {
  const std::string text = UriText(*ph);
  Qor_SipUriDestroy(ph);
  return text;
}

TEST(CallInfo, ANewRecordHasItsContextAndDefaults) {
  MediaWorld w;
  ASSERT_EQ(w.createStatus, e_Qor_Status_Success);
  EXPECT_EQ(w.hCallInfo->hSession, &w.session);
  EXPECT_EQ(w.hCallInfo->bOriginating, 1);
  EXPECT_EQ(w.hCallInfo->ucNextGroupId, 1);
  EXPECT_NE(w.hCallInfo->hSdp, nullptr);
  EXPECT_EQ(w.hCallInfo->hBearer, nullptr);  // no bearer manager in this world
  // Both outputs start with values the call must change: ipv4 has to turn from 0 to 1, and 9 is no
  // boolean, so a cellular that still reads 9 was not written.
  T_Qor_Bool ipv4 = 0, cellular = 9;
  T_Qor_HString hAddress = nullptr;
  ASSERT_EQ(Qor_SessionManagerGetLineAddress(0, &ipv4, &hAddress, &cellular), e_Qor_Status_Success);
  EXPECT_EQ(TakeUtf8(hAddress), "127.0.0.1");
  EXPECT_EQ(ipv4, 1);
  EXPECT_NE(cellular, 9);
}

TEST(CallInfo, AnIpv6LineAddressIsNoIpv4One) {
  MediaWorld w("PCMA;", "2001:db8::7");
  ASSERT_EQ(w.createStatus, e_Qor_Status_Success);
  // Starts at 1 so that the 0 expected below can only come from the call.
  T_Qor_Bool ipv4 = 1;
  T_Qor_HString hAddress = nullptr;
  // The cellular output is optional: a null pointer for it still gives success along with the
  // address and the ipv4 flag.
  ASSERT_EQ(Qor_SessionManagerGetLineAddress(0, &ipv4, &hAddress, nullptr), e_Qor_Status_Success);
  EXPECT_EQ(TakeUtf8(hAddress), "2001:db8::7");
  EXPECT_EQ(ipv4, 0);
}

TEST(CallInfo, PartiesAreSetOnlyOnAnOutgoingIdleSession) {
  MediaWorld w;
  Uri bob("sip:bob@example.com"), target("sip:bob@192.0.2.5:5070");
  T_Qor_HSipUri hCopy = nullptr;
  // Before a remote URI is set, the getter answers NotFound rather than success with a null
  // handle.
  EXPECT_EQ(Qor_SessionManagerGetRemoteUri(w.hCallInfo, &hCopy), e_Qor_Status_NotFound);
  ASSERT_EQ(Qor_SessionManagerSetRemoteUri(w.hCallInfo, bob.h), e_Qor_Status_Success);
  ASSERT_EQ(Qor_SessionManagerSetRemoteTarget(w.hCallInfo, target.h), e_Qor_Status_Success);
  ASSERT_EQ(Qor_SessionManagerGetRemoteUri(w.hCallInfo, &hCopy), e_Qor_Status_Success);
  // The getter hands out a new handle, so the caller can destroy it without touching the URI that
  // was passed in.
  EXPECT_NE(hCopy, bob.h);
  EXPECT_EQ(TakeUri(&hCopy), "sip:bob@example.com");
  ASSERT_EQ(Qor_SessionManagerGetRemoteTarget(w.hCallInfo, &hCopy), e_Qor_Status_Success);
  EXPECT_EQ(TakeUri(&hCopy), "sip:bob@192.0.2.5:5070");

  // Still an outgoing session, but past Idle: the refusal is about the state. Once the direction
  // is switched below, the status becomes BadSessionType instead.
  w.session.eState = e_Qor_SessionState_Connecting;
  EXPECT_EQ(Qor_SessionManagerSetLocalUri(w.hCallInfo, bob.h), e_Qor_Status_IllegalState);
  // An incoming session never takes parties, not even while Inviting...
  w.hCallInfo->bOriginating = 0;
  w.session.eState = e_Qor_SessionState_Inviting;
  EXPECT_EQ(Qor_SessionManagerSetRemoteUri(w.hCallInfo, bob.h), e_Qor_Status_BadSessionType);
  EXPECT_EQ(Qor_SessionManagerSetSessionTimer(w.hCallInfo, 1), e_Qor_Status_BadSessionType);
  // ...but its caller identities and flags it does.
  Uri own("sip:alice@example.com");
  EXPECT_EQ(Qor_SessionManagerSetCallerIdentities(w.hCallInfo, own.h, nullptr),
            e_Qor_Status_Success);
  // Option flag 1 is the one that shows up in bPrivacy.
  EXPECT_EQ(Qor_SessionManagerSetOptionFlag(w.hCallInfo, 1), e_Qor_Status_Success);
  EXPECT_EQ(w.hCallInfo->bPrivacy, 1);
  EXPECT_EQ(Qor_SessionManagerSetIetfMode(w.hCallInfo), e_Qor_Status_Success);
  EXPECT_EQ(w.hCallInfo->bIetfMode, 1);
}

TEST(CallInfo, CallerIdentitiesMustHaveTheirSchemes) {
  MediaWorld w;
  // The second tel URI differs from the first, so a replaced identity can be told from one that
  // was kept.
  Uri sip("sip:alice@example.com"), tel("tel:+4915112345678"), other("tel:+491");
  // At least one identity is needed; a single null is fine, as the later calls show, but two are
  // refused.
  EXPECT_EQ(Qor_SessionManagerSetCallerIdentities(w.hCallInfo, nullptr, nullptr),
            e_Qor_Status_InvalidHandle);
  EXPECT_EQ(Qor_SessionManagerSetCallerIdentities(w.hCallInfo, tel.h, tel.h),
            e_Qor_Status_IllegalArgument);
  // The first argument is valid here and only the second has the wrong scheme. The SIP field must
  // still be null afterwards, so both schemes have to be checked before either identity is stored.
  EXPECT_EQ(Qor_SessionManagerSetCallerIdentities(w.hCallInfo, sip.h, sip.h),
            e_Qor_Status_IllegalArgument);
  EXPECT_EQ(w.hCallInfo->hPreferredSipIdentity, nullptr);
  EXPECT_EQ(w.hCallInfo->hPreferredTelIdentity, nullptr);
  ASSERT_EQ(Qor_SessionManagerSetCallerIdentities(w.hCallInfo, sip.h, tel.h), e_Qor_Status_Success);
  // A null one leaves its field.
  ASSERT_EQ(Qor_SessionManagerSetCallerIdentities(w.hCallInfo, nullptr, other.h),
            e_Qor_Status_Success);
  EXPECT_EQ(UriText(w.hCallInfo->hPreferredSipIdentity), "sip:alice@example.com");
  EXPECT_EQ(UriText(w.hCallInfo->hPreferredTelIdentity), "tel:+491");
  w.session.eState = e_Qor_SessionState_Connected;
  EXPECT_EQ(Qor_SessionManagerSetCallerIdentities(w.hCallInfo, sip.h, nullptr),
            e_Qor_Status_IllegalState);
}

TEST(CallInfo, PeerIdentitiesAreCopies) {
  MediaWorld w;
  T_Qor_HSipUri hSip = nullptr, hTel = nullptr;
  // NotFound means that neither identity is there. With one of them present the call succeeds and
  // leaves the other output null.
  EXPECT_EQ(Qor_SessionManagerGetPeerIdentities(w.hCallInfo, &hSip, &hTel), e_Qor_Status_NotFound);
  Uri tel("tel:+4930123");
  // The record gets its own copy, because tel destroys its handle when the test ends.
  Qor_SipUriCopy(tel.h, &w.hCallInfo->hPeerTelIdentity);
  ASSERT_EQ(Qor_SessionManagerGetPeerIdentities(w.hCallInfo, &hSip, &hTel), e_Qor_Status_Success);
  EXPECT_EQ(hSip, nullptr);
  EXPECT_EQ(TakeUri(&hTel), "tel:+4930123");
}

TEST(CallInfo, ExtraContentOnlyInItsStates) {
  // Pairs a session state with the status that adding a header and adding a body must both return
  // in it.
  struct Case {
    T_Qor_Int32 state;
    T_Qor_Status expected;
  } const cases[] = {
      {e_Qor_SessionState_Idle, e_Qor_Status_Success},
      {e_Qor_SessionState_Ringing, e_Qor_Status_Success},
      {e_Qor_SessionState_Inviting, e_Qor_Status_Success},
      {e_Qor_SessionState_Connected, e_Qor_Status_Success},
      {e_Qor_SessionState_Connecting, e_Qor_Status_IllegalState},
      {e_Qor_SessionState_Disconnected, e_Qor_Status_IllegalState},
  };
  MediaWorld w;
  CoreText name("Subject"), value("hello");
  T_Qor_HSipBody hBody = nullptr;
  Qor_SipBodyCreate(&hBody);
  // Counts the accepting states, four in this table. Both vectors must end with exactly that many
  // items, which shows that the two refused rounds added nothing.
  T_Qor_UInt32 expectedCount = 0;
  for (const Case& c : cases) {
    w.session.eState = c.state;
    EXPECT_EQ(Qor_SessionManagerAddHeader(w.hCallInfo, name.h, value.h, 1), c.expected) << c.state;
    EXPECT_EQ(Qor_SessionManagerAddBody(w.hCallInfo, hBody), c.expected) << c.state;
    if (c.expected == e_Qor_Status_Success) ++expectedCount;
  }
  // The test keeps ownership of the body through all the calls, the successful ones included, and
  // destroys it once. The counts are read afterwards from the record's own vectors.
  Qor_SipBodyDestroy(&hBody);
  T_Qor_UInt32 headers = 0, bodies = 0;
  Qor_VectorGetSize(w.hCallInfo->hExtraHeaders, &headers);
  Qor_VectorGetSize(w.hCallInfo->hExtraBodies, &bodies);
  EXPECT_EQ(headers, expectedCount);
  EXPECT_EQ(bodies, expectedCount);
}

TEST(CallInfo, CaptureNamesAreKeptOnce) {
  MediaWorld w;
  CoreText subject("Subject"), other("Server");
  EXPECT_EQ(Qor_SessionManagerRemoveCapturedHeaderName(w.hCallInfo, subject.h),
            e_Qor_Status_NotSubscribed);
  EXPECT_EQ(Qor_SessionManagerAddCapturedHeaderName(w.hCallInfo, subject.h), e_Qor_Status_Success);
  EXPECT_EQ(Qor_SessionManagerAddCapturedHeaderName(w.hCallInfo, subject.h),
            e_Qor_Status_DuplicatedEntry);
  T_Qor_UInt32 count = 0;
  Qor_VectorGetSize(w.hCallInfo->hCaptureNames, &count);
  EXPECT_EQ(count, 1u);
  // The list holds "Subject" at this point, so this shows that a name is really looked up:
  // removing one that was never added must fail and leave the list alone.
  EXPECT_EQ(Qor_SessionManagerRemoveCapturedHeaderName(w.hCallInfo, other.h),
            e_Qor_Status_NotSubscribed);
  EXPECT_EQ(Qor_SessionManagerRemoveCapturedHeaderName(w.hCallInfo, subject.h),
            e_Qor_Status_Success);
  Qor_VectorGetSize(w.hCallInfo->hCaptureNames, &count);
  EXPECT_EQ(count, 0u);
}

TEST(CallInfo, CapturedHeadersAndBodiesAreReadByPosition) {
  MediaWorld w;
  T_Qor_CallInfoHeader* pHeader = nullptr;
  Qor_AllocT(sizeof(T_Qor_CallInfoHeader), &pHeader);
  Qor_StringCreateFromUtf8("Subject", &pHeader->hName);
  Qor_StringCreateFromUtf8("hi", &pHeader->hValue);
  // The header and, below, the body are put into the record's vectors directly. The test does not
  // free them afterwards; they are left to the record.
  Qor_VectorAddItem(w.hCallInfo->hCapturedHeaders, pHeader);
  T_Qor_HSipBody hBody = nullptr;
  Qor_SipBodyCreate(&hBody);
  Qor_VectorAddItem(w.hCallInfo->hCapturedBodies, hBody);

  T_Qor_UInt8 count = 0;
  EXPECT_EQ(Qor_SessionManagerGetCapturedHeaderCount(w.hCallInfo, &count), e_Qor_Status_Success);
  EXPECT_EQ(count, 1);
  T_Qor_HString hName = nullptr, hValue = nullptr;
  ASSERT_EQ(Qor_SessionManagerGetCapturedHeaderAt(w.hCallInfo, 0, &hName, &hValue),
            e_Qor_Status_Success);
  EXPECT_EQ(TakeUtf8(hName), "Subject");
  EXPECT_EQ(TakeUtf8(hValue), "hi");
  // With one header stored, position 1 is the first one past the end. Both outputs must come back
  // null, so that a caller cannot go on using handles from an earlier call.
  EXPECT_EQ(Qor_SessionManagerGetCapturedHeaderAt(w.hCallInfo, 1, &hName, &hValue),
            e_Qor_Status_OutOfBounds);
  EXPECT_EQ(hName, nullptr);
  EXPECT_EQ(hValue, nullptr);
  EXPECT_EQ(Qor_SessionManagerGetCapturedBodyCount(w.hCallInfo, &count), e_Qor_Status_Success);
  EXPECT_EQ(count, 1);
  T_Qor_HSipBody hAt = nullptr;
  EXPECT_EQ(Qor_SessionManagerGetCapturedBodyAt(w.hCallInfo, 0, &hAt), e_Qor_Status_Success);
  // The body comes back as the very handle the record holds, not as a copy, so a caller must not
  // destroy it.
  EXPECT_EQ(hAt, hBody);
  EXPECT_EQ(Qor_SessionManagerGetCapturedBodyAt(w.hCallInfo, 1, &hAt), e_Qor_Status_OutOfBounds);
}

TEST(CallInfo, AFinalResponseWithoutReasonLeavesTheCallersText) {
  MediaWorld w;
  w.hCallInfo->usFinalStatus = 486;
  CoreText mine("untouched");
  // The output starts as a live handle to see whether the call touches it. With no reason stored
  // it succeeds and writes only the code, so a caller that wants to detect a missing reason has to
  // start from a null handle.
  T_Qor_HString hReason = mine.h;
  T_Qor_UInt16 code = 0;
  ASSERT_EQ(Qor_SessionManagerGetFinalResponse(w.hCallInfo, &code, &hReason), e_Qor_Status_Success);
  EXPECT_EQ(code, 486);
  EXPECT_EQ(hReason, mine.h);
  Qor_StringCreateFromUtf8("Busy Here", &w.hCallInfo->hFinalReason);
  ASSERT_EQ(Qor_SessionManagerGetFinalResponse(w.hCallInfo, &code, &hReason), e_Qor_Status_Success);
  EXPECT_EQ(TakeUtf8(hReason), "Busy Here");
}

TEST(CallInfo, ALocationIsCheckedBeforeItGoesIntoTheInvite) {
  // A null column means the argument is not passed, while "" is passed as an empty text and
  // refused. Latitude runs to 90 and longitude to 180 either way with the limits included, so
  // "+90" and "180" pass while "90.5" and "-180.01" fail. A number needs a digit but none before
  // the point: "-.5" passes and "-" does not. Exponents, second points and markup are refused. A
  // reference must be one URI in angle brackets, without line ends.
  struct Case {
    const char* reference;
    const char* latitude;
    const char* longitude;
    T_Qor_Status expected;
  } const cases[] = {
      {"<https://lis.example.com/loc/1>", nullptr, nullptr, e_Qor_Status_Success},
      {nullptr, "52.5200", "-13.405", e_Qor_Status_Success},
      {nullptr, "+90", "180", e_Qor_Status_Success},
      {"https://lis.example.com/loc/1", nullptr, nullptr, e_Qor_Status_InvalidParameter},
      {"<sip:a@b>\r\nVia: x", nullptr, nullptr, e_Qor_Status_InvalidParameter},
      {"<sip:a@b> <sip:c@d>", nullptr, nullptr, e_Qor_Status_InvalidParameter},
      {nullptr, "90.5", "0", e_Qor_Status_InvalidParameter},
      {nullptr, "1", "-180.01", e_Qor_Status_InvalidParameter},
      {nullptr, "1.2.3", "0", e_Qor_Status_InvalidParameter},
      {nullptr, "1</gml:pos>", "0", e_Qor_Status_InvalidParameter},
      {nullptr, "", "0", e_Qor_Status_InvalidParameter},
      {nullptr, "-.5", "90.000", e_Qor_Status_Success},
      {nullptr, "-", "0", e_Qor_Status_InvalidParameter},
      {nullptr, "1e5", "0", e_Qor_Status_InvalidParameter},
  };
  for (const Case& c : cases) {
    MediaWorld w;
    // The empty text only fills the object for a null column; the call below then passes nullptr
    // instead of its handle.
    CoreText reference(c.reference == nullptr ? "" : c.reference);
    CoreText latitude(c.latitude == nullptr ? "" : c.latitude);
    CoreText longitude(c.longitude == nullptr ? "" : c.longitude);
    EXPECT_EQ(Qor_SessionManagerSetLocation(w.hCallInfo, c.reference ? reference.h : nullptr,
                                            c.latitude ? latitude.h : nullptr,
                                            c.longitude ? longitude.h : nullptr),
              c.expected)
        << (c.reference ? c.reference : "") << (c.latitude ? c.latitude : "");
    // After a refusal both fields must read "<null>", even where the argument itself was well
    // formed.
    const bool stored = c.expected == e_Qor_Status_Success;
    EXPECT_EQ(TextOf(w.hCallInfo->hLatitude), stored && c.latitude ? c.latitude : "<null>");
    EXPECT_EQ(TextOf(w.hCallInfo->hLocationReference),
              stored && c.reference ? c.reference : "<null>");
  }
  MediaWorld w;
  CoreText latitude("1");
  w.session.eState = e_Qor_SessionState_Connecting;
  EXPECT_EQ(Qor_SessionManagerSetLocation(w.hCallInfo, nullptr, latitude.h, latitude.h),
            e_Qor_Status_IllegalState);
  // The state is still Connecting, which alone gave IllegalState a moment ago. BadSessionType now
  // shows that the direction is checked before the state.
  w.hCallInfo->bOriginating = 0;
  EXPECT_EQ(Qor_SessionManagerSetLocation(w.hCallInfo, nullptr, latitude.h, latitude.h),
            e_Qor_Status_BadSessionType);
}

TEST(CallInfo, ContactAndReplacesNeedTheSessionsCall) {
  MediaWorld w;
  CoreText contact("<sip:alice@127.0.0.1:5060>");
  // Nothing in this test gives the session a call, and the two functions report that differently:
  // InvalidHandle for the contact, UnknownFailure for the Replaces value, whose output stays null.
  EXPECT_EQ(Qor_SessionManagerSetContact(w.hCallInfo, contact.h), e_Qor_Status_InvalidHandle);
  T_Qor_HString hValue = nullptr;
  EXPECT_EQ(Qor_SessionManagerGetReplacesValue(w.hCallInfo, 0, &hValue),
            e_Qor_Status_UnknownFailure);
  EXPECT_EQ(hValue, nullptr);
}

TEST(CallInfo, TheReplacesValuePlainAndEscaped) {
  Uri target("\"Bob\" <sip:bob@192.0.2.5:5070;transport=udp>"), tel("tel:+4930123");
  T_Qor_HString hValue = nullptr;
  // With flag 0 the target does not appear in the result. The fourth argument becomes the to-tag
  // and the fifth the from-tag, so swapping them at a call site would name the wrong dialog.
  ASSERT_EQ(Qor_SessionManagerFormatReplaces(target.h, 0, "a84b4c76e66710@pc33.example.com",
                                             "314159", "776asdhds", &hValue),
            e_Qor_Status_Success);
  EXPECT_EQ(TakeUtf8(hValue), "a84b4c76e66710@pc33.example.com;to-tag=314159;from-tag=776asdhds");
  // With flag 1 the value becomes a header inside the target URI, where its own separators would
  // be misread. So "@" turns into %40, ";" into %3B and "=" into %3D, and the whole goes before
  // the closing bracket, after the URI's parameters.
  ASSERT_EQ(Qor_SessionManagerFormatReplaces(target.h, 1, "a84b4c76e66710@pc33.example.com",
                                             "314159", "776asdhds", &hValue),
            e_Qor_Status_Success);
  EXPECT_EQ(
      TakeUtf8(hValue),
      "\"Bob\"<sip:bob@192.0.2.5:5070;transport=udp?Replaces=a84b4c76e66710%40pc33.example.com"
      "%3Bto-tag%3D314159%3Bfrom-tag%3D776asdhds>");
  ASSERT_EQ(Qor_SessionManagerFormatReplaces(target.h, 1, "plainid", "r", "l", &hValue),
            e_Qor_Status_Success);
  EXPECT_NE(TakeUtf8(hValue).find("?Replaces=plainid%3Bto-tag%3Dr%3Bfrom-tag%3Dl"),
            std::string::npos);
  // A tel URI has no place for embedded headers, so the escaped form fails. The returned status is
  // reduced to its code before it is compared, and the output must be null.
  EXPECT_EQ(Qor_StatusCode(Qor_SessionManagerFormatReplaces(tel.h, 1, "id", "r", "l", &hValue)),
            e_Qor_Status_UnknownFailure);
  EXPECT_EQ(hValue, nullptr);
}

}  // namespace
