// The models of the services the core does not offer (video telephony,
// SMS, presence): nothing reaches them yet, but what they keep and pass on
// is right the day something does.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QSignalSpy>

#include "rcsmodelpresence.h"
#include "rcsmodelsms.h"
#include "rcsmodelvideotelephony.h"

namespace {

using rcs_app_model::CPresentity;
using rcs_app_model::RCSModelPresence;
using rcs_app_model::RCSModelSMS;
using rcs_app_model::RCSModelVideoTelephony;
using rcs_app_model::SPresentity;

// A service is announced once, whichever report comes first, and is
// forgotten at its first other state.
TEST(RelayModels, AVideoCallIsAnnouncedOnceAndForgottenWhenItEnds) {
  RCSModelVideoTelephony model;
  QSignalSpy created(&model, &RCSModelVideoTelephony::RCSModel_VTCreateServiceCB);
  QSignalSpy offered(&model, &RCSModelVideoTelephony::RCSModel_VTNotifyReceivedCB);
  const struct {
    bool incoming;  // an offer, else a state report
    quint32 hService;
    int state;
    bool answer;
    int created, offered;  // signals so far
  } steps[] = {
      {false, 5, 10, true, 1, 0},   // new: announced as created
      {false, 5, 10, true, 1, 0},   // known: nothing more
      {true, 5, 0, true, 1, 0},     // offered after it was created: nothing
      {true, 6, 0, true, 1, 1},     // a new offer
      {true, 6, 0, true, 1, 1},
      {false, 6, 3, true, 1, 1},    // ended: forgotten
      {false, 6, 3, false, 1, 1},   // unknown now
      {true, 6, 0, true, 1, 2},     // so a new offer of it is announced again
      {false, 7, 4, false, 1, 2},   // never known
  };
  for (const auto& s : steps) {
    const bool answer = s.incoming ? model.incomingService(9, s.hService, "sip:me@h", "sip:you@h",
                                                           "hdr", "sess", "media")
                                   : model.serviceStateChanged(s.hService, s.state);
    EXPECT_EQ(answer, s.answer) << s.hService << " " << s.state;
    EXPECT_EQ(created.size(), s.created) << s.hService << " " << s.state;
    EXPECT_EQ(offered.size(), s.offered) << s.hService << " " << s.state;
  }
  EXPECT_EQ(created[0], QVariantList({5, 10}));
  EXPECT_EQ(offered[0], QVariantList({9, 6u, "sip:me@h", "sip:you@h", "hdr", "sess", "media"}));
}

TEST(RelayModels, SmsEventsPassOnAsTheyCame) {
  RCSModelSMS model;
  QSignalSpy sent(&model, &RCSModelSMS::RCSModel_SMSSendResulteCB);
  QSignalSpy received(&model, &RCSModelSMS::RCSModel_SMSReceivedEventCB);
  QSignalSpy delivered(&model, &RCSModelSMS::RCSModel_SMSDeliveryNotificationCB);
  QSignalSpy rejected(&model, &RCSModelSMS::RCSModel_SMSIncomingRejectedtCB);
  const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000);
  model.IMS_SMSSendResult("out.sms", 1, 3, 2, 7, 0);
  model.IMS_SMSReceivedEvent("+4930", "Gr\u00fc\u00dfe", when, 2, 1, false, true, "in.sms");
  model.IMS_SMSDeliveryNotification("+4930", when, 4, "out.sms", true, 2);
  model.IMS_SMSIncomingRejected();
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0], QVariantList({"out.sms", 1, 3, 2, 7, 0}));
  ASSERT_EQ(received.size(), 1);
  EXPECT_EQ(received[0],
            QVariantList({"+4930", "Gr\u00fc\u00dfe", when, 2, 1, false, true, "in.sms"}));
  ASSERT_EQ(delivered.size(), 1);
  EXPECT_EQ(delivered[0], QVariantList({"+4930", when, 4, "out.sms", true, 2}));
  EXPECT_EQ(rejected.size(), 1);
}

// The record passed on is a copy with the subscription status added, whole
// by value: no receiver has to free it, and none frees the sender's.
TEST(RelayModels, PresenceKeepsTheLocalIdentityAndPassesACopyOfTheRecord) {
  RCSModelPresence model;
  EXPECT_EQ(model.localPuid(), "");
  model.setOnlinePuids({"sip:me@h", "tel:+4930"});
  EXPECT_EQ(model.localPuid(), "sip:me@h");
  model.setOnlinePuids({});
  EXPECT_EQ(model.localPuid(), "sip:me@h");

  QSignalSpy user(&model, &RCSModelPresence::RCSModel_PresenceUserStatusCB);
  QSignalSpy self(&model, &RCSModelPresence::RCSModel_PresenceSelfStatusCB);
  CPresentity record;
  record.iStatus = 2;
  record.bChat = true;
  record.note = "away";
  record.iPlace = 4;
  model.T_Ims_PresenceUserStatusEvent("sip:other@h", "sip:you@h", &record, 3, 1, 6);
  EXPECT_EQ(model.localPuid(), "sip:other@h");
  ASSERT_EQ(user.size(), 1);
  const SPresentity copy = user[0][2].value<SPresentity>();
  EXPECT_EQ(copy.iStatus, 2);
  EXPECT_TRUE(copy.bChat);
  EXPECT_FALSE(copy.bVideo);
  EXPECT_EQ(copy.note, "away");
  EXPECT_EQ(copy.iPlace, 4);
  EXPECT_EQ(copy.eSubscriptionStatus, 3);
  EXPECT_EQ(user[0][5].toInt(), 6);

  model.T_Ims_PresenceSelfStatusEvent("sip:me@h", 1, &record, 5);
  ASSERT_EQ(self.size(), 1);
  EXPECT_EQ(self[0][2].value<SPresentity>().eSubscriptionStatus, 5);
  EXPECT_EQ(model.localPuid(), "sip:me@h");
  // No record at all passes on as an empty one.
  model.T_Ims_PresenceSelfStatusEvent("sip:me@h", 1, nullptr, 5);
  ASSERT_EQ(self.size(), 2);
  EXPECT_EQ(self[1][2].value<SPresentity>().note, "");
}

}  // namespace
