// The voice call controller turns each call event into its signals on the
// reporting thread at once, and the history model keeps each call's row
// with the bare URI and the final state and duration the controller gives.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <map>
#include <thread>

#include "rcsctrlvoip.h"
#include "rcsmodelvoip.h"
#include "sqlite_shell.h"
#include "store_fixture.h"

namespace {

// Every event signal of the controller, handle form and text form.
const char* const kSignals[] = {
    SIGNAL(voipServiceCreated(quint32)),        SIGNAL(voipServiceCreated(QString,quint32)),
    SIGNAL(voipServiceConnected(quint32)),      SIGNAL(voipServiceConnected(QString,quint32)),
    SIGNAL(voipCallRejected(quint32)),          SIGNAL(voipCallRejected(QString,quint32)),
    SIGNAL(voipCallRejectedBusy(quint32)),      SIGNAL(voipCallRejectedBusy(QString,quint32)),
    SIGNAL(voipCallRemoteRinging(quint32)),     SIGNAL(voipCallOnLocalHold(quint32)),
    SIGNAL(voipCallOnLocalHold(QString,quint32)), SIGNAL(voipCallOnRemoteHold(quint32)),
    SIGNAL(voipCallOnRemoteHold(QString,quint32)), SIGNAL(voipCallResumed(quint32)),
    SIGNAL(voipCallResumed(QString,quint32)),   SIGNAL(voipCallEnded(quint32,quint32)),
    SIGNAL(voipCallEnded(QString,quint32,quint32)),
    SIGNAL(voipCallRemoteNotReachable(quint32)),
    SIGNAL(voipCallRemoteNotReachable(QString,quint32)),
    SIGNAL(voipCallEndedDuration(quint32,qulonglong)),
};

// The names of the signals one event gave, in the order of kSignals.
std::string SignalsOf(quint32 event, quint32 handle) {
  TestApplication();
  RcsCtrlVoip* calls = RcsCtrlVoip::instance();
  std::map<std::string, std::unique_ptr<QSignalSpy>> spies;
  for (const char* name : kSignals) spies[name] = std::make_unique<QSignalSpy>(calls, name);
  RCSCtrlContactInfo contact;
  contact.userId = "<sip:bob@example.net>";
  // From a thread of its own, as the core reports: the spies (direct
  // connections) have seen everything by the time it returns.
  std::thread core([&] { calls->onCallEvent(contact, handle, event, 2); });
  core.join();
  std::string seen;
  for (const char* name : kSignals) {
    if (!spies[name]->isEmpty()) seen += std::string(name + 1) + " ";
  }
  return seen;
}

TEST(VoiceCallController, EachEventGivesItsSignalsAtOnceOnTheReportingThread) {
  const struct {
    quint32 event;
    const char* expected;
  } cases[] = {
      {1, "voipServiceCreated(quint32) voipServiceCreated(QString,quint32) "},
      {2, "voipServiceConnected(quint32) voipServiceConnected(QString,quint32) "},
      {5, "voipCallRemoteNotReachable(quint32) voipCallRemoteNotReachable(QString,quint32) "},
      {6, "voipCallRejected(quint32) voipCallRejected(QString,quint32) "},
      {7, "voipCallRejectedBusy(quint32) voipCallRejectedBusy(QString,quint32) "},
      {15, "voipCallOnLocalHold(quint32) voipCallOnLocalHold(QString,quint32) "},
      {16, "voipCallOnRemoteHold(quint32) voipCallOnRemoteHold(QString,quint32) "},
      {17, "voipCallResumed(quint32) voipCallResumed(QString,quint32) "},
      // Ringing has no text form.
      {28, "voipCallRemoteRinging(quint32) "},
      // Every ending event, not only Disconnected, ends the call with its duration.
      {3, "voipCallEnded(quint32,quint32) voipCallEnded(QString,quint32,quint32) "
          "voipCallEndedDuration(quint32,qulonglong) "},
      {4, "voipCallEnded(quint32,quint32) voipCallEnded(QString,quint32,quint32) "
          "voipCallEndedDuration(quint32,qulonglong) "},
      {13, "voipCallEnded(quint32,quint32) voipCallEnded(QString,quint32,quint32) "
           "voipCallEndedDuration(quint32,qulonglong) "},
      {25, "voipCallEnded(quint32,quint32) voipCallEnded(QString,quint32,quint32) "
           "voipCallEndedDuration(quint32,qulonglong) "},
      {18, ""}, {20, ""}, {24, ""}, {26, ""}, {27, ""}, {29, ""}, {1000, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SignalsOf(c.event, 7000 + c.event), c.expected) << c.event;
}

TEST(VoiceCallController, TheEndCarriesTheReasonTheTextAsGivenAndTheConnectedTime) {
  TestApplication();
  RcsCtrlVoip* calls = RcsCtrlVoip::instance();
  QSignalSpy ended(calls, SIGNAL(voipCallEnded(QString,quint32,quint32)));
  QSignalSpy duration(calls, SIGNAL(voipCallEndedDuration(quint32,qulonglong)));
  RCSCtrlContactInfo contact;
  contact.userId = "\"Bob\" <sip:bob@example.net;user=phone>";
  calls->onCallEvent(contact, 42, 2, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  calls->onCallEvent(contact, 42, 3, 9);
  ASSERT_EQ(ended.size(), 1);
  EXPECT_EQ(ended[0][0].toString(), contact.userId);
  EXPECT_EQ(ended[0][2].toUInt(), 9u);
  ASSERT_EQ(duration.size(), 1);
  EXPECT_GE(duration[0][1].toULongLong(), 120u);
  // A second end of the same call has no connection left to count.
  calls->onCallEvent(contact, 42, 14, 0);
  ASSERT_EQ(duration.size(), 2);
  EXPECT_EQ(duration[1][1].toULongLong(), 0u);
  EXPECT_TRUE(calls->hasEnded(42));
  EXPECT_FALSE(calls->hasEnded(43));
}

TEST(VoiceCallController, TrimUriKeepsTheBareUri) {
  const struct {
    const char* given;
    const char* bare;
  } cases[] = {
      {"<sip:1234;user=phone>", "sip:1234"},
      {"sip:bob@example.net", "sip:bob@example.net"},
      {"\"Bob Smith\" <sip:bob@example.net>", "sip:bob@example.net"},
      {"Bob <sip:bob@example.net;transport=tcp>;tag=9", "sip:bob@example.net"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RcsCtrlVoip::trimUri(c.given).toStdString(), c.bare);
}

TEST(VoiceCallController, RegisteringFailsWithoutAFrameworkAndKeepsTheFlag) {
  TestApplication();
  RcsCtrlVoip* calls = RcsCtrlVoip::instance();
  EXPECT_FALSE(calls->registerCallbacks());
  EXPECT_TRUE(calls->deregisterCallbacks());  // nothing registered
}

// An offer the service cannot attach callbacks to is refused with its
// status and recorded nowhere.
TEST(VoiceCallController, AnOfferThatCannotBeFollowedIsRefused) {
  TestApplication();
  RcsCtrlVoip* calls = RcsCtrlVoip::instance();
  QSignalSpy error(calls, SIGNAL(errorVoIPReceived(T_Ims_Error)));
  QSignalSpy received(calls, SIGNAL(voipCallReceived(quint32,QString,QString)));
  QSignalSpy started(calls, SIGNAL(voipCallStarted(quint32,QString,bool)));
  const T_Ims_VoIPCallInfo info{77, {0, 0}, nullptr};
  const T_Qor_Status status = calls->onIncomingCall("sip:me@x", "sip:bob@x", &info);
  EXPECT_NE(status, e_Qor_Status_Success);
  ASSERT_EQ(error.size(), 1);
  EXPECT_EQ(error[0][0].toInt(), static_cast<int>(status));
  EXPECT_TRUE(received.isEmpty());
  EXPECT_TRUE(started.isEmpty());
}

class CallHistoryTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    m_calls = RcsCtrlVoip::instance();
  }
  // The controller's signals as a core thread sends them: queued to the
  // model, which writes once the GUI thread runs them.
  void FromCore(const std::function<void()>& report) {
    std::thread core(report);
    core.join();
    QCoreApplication::processEvents();
  }
  std::string Rows() const {
    return Shell(Database(),
                 "SELECT c.Number, c.Contact_Id, c.Direction, v.iState, v.Duration >= 100 "
                 "FROM COMMUNICATION_HISTORY c JOIN VOIP_VIDEO_HISTORY v ON v.Comm_History_Id = "
                 "c._id ORDER BY c._id;");
  }
  RcsCtrlVoip* m_calls = nullptr;
};

TEST_F(CallHistoryTest, EachEndWritesItsStateOnceUnderTheBareUri) {
  RCSCtrlContactInfo bob;
  bob.userId = "sip:bob@example.net";
  bob.userName = "Bob";
  ASSERT_TRUE(m_store->insertContact(bob));
  const int bobId = m_store->getContactByUserId("sip:bob@example.net").recordId;
  RCSCtrlContactInfo named;
  named.userId = "\"Bob\" <sip:bob@example.net>";
  // 1: offered, connected, ended after a while: 6 with the duration.
  FromCore([&] { emit m_calls->voipCallStarted(1, named.userId, false); });
  FromCore([&] { m_calls->onCallEvent(named, 1, 2, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(110));
  FromCore([&] { m_calls->onCallEvent(named, 1, 3, 2); });
  // 2: placed, rejected, then Disconnected: 10 once.
  FromCore([&] { emit m_calls->voipCallStarted(2, "<sip:carol@example.net;user=phone>", true); });
  FromCore([&] { m_calls->onCallEvent(named, 2, 6, 0); });
  FromCore([&] { m_calls->onCallEvent(named, 2, 3, 0); });
  // 3: offered and refused here (busy or the user's Reject): 10.
  FromCore([&] { emit m_calls->voipCallStarted(3, "sip:dave@example.net", false); });
  m_calls->rejectVoIPCall(3, 486, "User busy");
  QCoreApplication::processEvents();
  FromCore([&] { m_calls->onCallEvent(named, 3, 3, 0); });
  // 4: placed, never connected: 7; 5: busy: 10; 6: unreachable: 7.
  for (quint32 h : {4u, 5u, 6u}) FromCore([&] { emit m_calls->voipCallStarted(h, "sip:erin@x", true); });
  FromCore([&] { m_calls->onCallEvent(named, 4, 3, 1); });
  FromCore([&] { m_calls->onCallEvent(named, 5, 7, 0); });
  FromCore([&] { m_calls->onCallEvent(named, 6, 5, 0); });
  // 7: still running: 9.
  FromCore([&] { emit m_calls->voipCallStarted(7, "sip:erin@x", true); });
  // A second record of a known call writes nothing.
  FromCore([&] { emit m_calls->voipCallStarted(7, "sip:erin@x", true); });
  const std::string bobRow = "sip:bob@example.net|" + std::to_string(bobId) + "|0|6|1\n";
  EXPECT_EQ(Rows(), bobRow +
                        "sip:carol@example.net|-1|1|10|0\n"
                        "sip:dave@example.net|-1|0|10|0\n"
                        "sip:erin@x|-1|1|7|0\n"
                        "sip:erin@x|-1|1|10|0\n"
                        "sip:erin@x|-1|1|7|0\n"
                        "sip:erin@x|-1|1|9|0\n");
}

// Every failed call says why in words, after its end signals: a refusal by
// its SIP status (the reason's high 16 bits, or the status its event
// stands for), a fault in its own words, a placed call that ended before
// anyone answered as such. What this side ended, a call that ended as
// calls do and an offer its caller withdrew fail nothing; a call placed
// while not signed in fails before it is placed.
TEST_F(CallHistoryTest, AFailedCallSaysWhyInWords) {
  RCSCtrlContactInfo bob;
  bob.userId = "<sip:bob@example.net>";
  const struct {
    bool placed, connected, endedHere;
    quint32 event, reason;
    const char* why;  // the start of the words; "" for no failure
  } cases[] = {
      {true, false, false, 14, 480u << 16, "No answer (480)"},
      {true, false, false, 3, (404u << 16) | 2, "Not found (404)"},
      {true, false, false, 7, 0, "Busy (486)"},
      {true, false, false, 6, 0, "Declined (603)"},
      {true, false, false, 3, 2, "The call ended before it was answered."},
      {true, true, false, 10, 0, "The call's sound could not be set up"},
      {false, true, false, 11, 0, "The network is not available."},
      {true, true, false, 3, 2, ""},
      {true, false, true, 3, 2, ""},
      {false, false, false, 4, 0, ""},
  };
  quint32 handle = 500;
  for (const auto& c : cases) {
    ++handle;
    QSignalSpy ended(m_calls, SIGNAL(voipCallEnded(QString,quint32,quint32)));
    QSignalSpy failed(m_calls, &RcsCtrlVoip::voipCallFailed);
    if (c.placed) m_calls->onCreateResult(bob, handle, 10);
    if (c.connected) FromCore([&] { m_calls->onCallEvent(bob, handle, 2, 0); });
    if (c.endedHere) m_calls->endVoIPCall(handle);
    FromCore([&] { m_calls->onCallEvent(bob, handle, c.event, c.reason); });
    if (!ended.isEmpty()) {
      EXPECT_EQ(ended[0][2].toUInt(), c.reason & 0xFFFFu) << c.event;
    }
    if (c.why[0] == '\0') {
      EXPECT_TRUE(failed.isEmpty()) << c.event << ": " << failed[0][2].toString().toStdString();
      continue;
    }
    ASSERT_EQ(failed.size(), 1) << c.event << "/" << c.reason;
    EXPECT_EQ(failed[0][1].toUInt(), handle);
    EXPECT_TRUE(failed[0][2].toString().startsWith(c.why)) << failed[0][2].toString().toStdString();
  }
  m_calls->setLineOnline(false);
  QSignalSpy failed(m_calls, &RcsCtrlVoip::voipCallFailed);
  EXPECT_EQ(m_calls->initiateVoIPCall("<sip:bob@example.net>"), 0u);
  ASSERT_EQ(failed.size(), 1);
  EXPECT_EQ(failed[0][1].toUInt(), 0u);
  EXPECT_EQ(failed[0][2].toString(), "You are not signed in.");
}

}  // namespace
