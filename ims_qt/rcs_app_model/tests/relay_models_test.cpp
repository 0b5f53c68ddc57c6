// The models of the services the core does not offer (video telephony,
// video share, SMS, presence): nothing reaches them yet, but what they keep and pass on
// is right the day something does.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QMetaMethod>
#include <QSignalSpy>
#include <functional>
#include <memory>
#include <vector>

#include "rcsmodelpresence.h"
#include "rcsmodelsms.h"
#include "rcsmodelvideoshare.h"
#include "rcsmodelvideotelephony.h"

namespace {

using rcs_app_model::CPresentity;
using rcs_app_model::CVideoStatics;
using rcs_app_model::RCSModelPresence;
using rcs_app_model::RCSModelSMS;
using rcs_app_model::RCSModelVideoShare;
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
      {false, 5, 10, true, 1, 0},  // new: announced as created
      {false, 5, 10, true, 1, 0},  // known: nothing more
      {true, 5, 0, true, 1, 0},    // offered after it was created: nothing
      {true, 6, 0, true, 1, 1},    // a new offer
      {true, 6, 0, true, 1, 1},   {false, 6, 3, true, 1, 1},  // ended: forgotten
      {false, 6, 3, false, 1, 1},                             // unknown now
      {true, 6, 0, true, 1, 2},    // so a new offer of it is announced again
      {false, 7, 4, false, 1, 2},  // never known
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

// Every other video telephony report passes on as its own signal, as it came.
TEST(RelayModels, VideoCallReportsPassOnAsTheyCame) {
  using VT = RCSModelVideoTelephony;
  const struct {
    std::function<void(VT&)> report;
    const char* signal;
    QVariantList args;
  } rows[] = {
      {[](VT& m) { m.getWindowStateResult(10, true); },
       "RCSModel_VTGetWindowStateCB(int,bool)",
       {10, true}},
      {[](VT& m) { m.getWindowPositionResult(10, 3, 4); },
       "RCSModel_VTGetWindowPositionCB(int,int,int)",
       {10, 3, 4}},
      {[](VT& m) { m.getWindowSizeResult(11, 640, 480); },
       "RCSModel_VTGetWindowSizeCB(int,int,int)",
       {11, 640, 480}},
      {[](VT& m) { m.setWindowStateResult(1); }, "RCSModel_VTSetWindowStateCB(int)", {1}},
      {[](VT& m) { m.registerIncomingServiceResult(2); },
       "RCSModel_VTRegisterIncomingServiceCB(int)",
       {2}},
      {[](VT& m) { m.setWindowPositionResult(3); }, "RCSModel_VTSetWindowPositionCB(int)", {3}},
      {[](VT& m) { m.setWindowSizeResult(4); }, "RCSModel_VTSetWindowSizeCB(int)", {4}},
      {[](VT& m) { m.connectServiceResult(5); }, "RCSModel_VTConnectServiceCB(int)", {5}},
      {[](VT& m) { m.terminateServiceResult(6); }, "RCSModel_VTTerminateServiceCB(int)", {6}},
      {[](VT& m) { m.acceptServiceResult(7); }, "RCSModel_VTAcceptServiceCB(int)", {7}},
      {[](VT& m) { m.rejectServiceResult(8); }, "RCSModel_VTRejectServiceCB(int)", {8}},
      {[](VT& m) { m.registerCallbackCompleted(9); },
       "RCSModel_VTRegisterCallBackCompletedCB(int)",
       {9}},
      {[](VT& m) { m.serviceStateRead(12, 2); },
       "RCSModel_VTOnGetServiceSateCB(quint32,int)",
       {12u, 2}},
      {[](VT& m) { m.mediaOperationResult(13, 1); },
       "RCSModel_VTMediaOpResultCB(quint32,int)",
       {13u, 1}},
      {[](VT& m) { m.serviceStateReported(14, 3, 20); },
       "RCSModel_VTServiceStateChangedCB(quint32,int,int)",
       {14u, 3, 20}},
      {[](VT& m) { m.windowPropertiesSet(15); }, "RCSModel_VTOnSetWindowPropertiesCB(int)", {15}},
      {[](VT& m) { m.windowPropertiesRead(10, 16); },
       "RCSModel_VTOnGetWindowPropertiesCB(int,int)",
       {10, 16}},
  };
  for (const auto& row : rows) {
    VT model;
    const QMetaObject& meta = VT::staticMetaObject;
    const int index = meta.indexOfSignal(QMetaObject::normalizedSignature(row.signal));
    ASSERT_GE(index, 0) << row.signal;
    QSignalSpy spy(&model, meta.method(index));
    row.report(model);
    ASSERT_EQ(spy.count(), 1) << row.signal;
    EXPECT_EQ(spy[0], row.args) << row.signal;
  }
}

// A value of type for the argument at position: distinct per position, so
// that a swapped or dropped argument shows.
QVariant ArgumentValue(int type, int position) {
  if (type == qMetaTypeId<CVideoStatics>()) {
    CVideoStatics figures;
    figures.iFramesSent = position;
    figures.iBitRate = 64000 + position;
    return QVariant::fromValue(figures);
  }
  switch (type) {
    case QMetaType::Int: return 100 + position;
    case QMetaType::UInt: return 200u + position;
    case QMetaType::Bool: return position % 2 == 0;
    case QMetaType::QString: return QString("text %1").arg(position);
    default: return QVariant();
  }
}

bool SameArgument(const QVariant& heard, const QVariant& sent) {
  if (sent.userType() != qMetaTypeId<CVideoStatics>()) return heard == sent;
  const auto a = heard.value<CVideoStatics>(), b = sent.value<CVideoStatics>();
  return a.iFramesSent == b.iFramesSent && a.iBitRate == b.iBitRate;
}

// The video share model's slots and signals are declared in the same
// order: each slot emits the signal of its place, and that one only, with
// its own arguments (the one-argument availability error's int as the
// service).
TEST(RelayModels, EachVideoShareSlotEmitsTheSignalOfItsPlaceWithItsArguments) {
  RCSModelVideoShare model;
  const QMetaObject& meta = RCSModelVideoShare::staticMetaObject;
  std::vector<QMetaMethod> handlers, relayed;
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
    const QMetaMethod method = meta.method(i);
    if (method.methodType() == QMetaMethod::Slot) handlers.push_back(method);
    if (method.methodType() == QMetaMethod::Signal) relayed.push_back(method);
  }
  ASSERT_EQ(handlers.size(), 30u);
  ASSERT_EQ(relayed.size(), handlers.size());
  std::vector<std::unique_ptr<QSignalSpy>> spies;
  for (const QMetaMethod& relay : relayed) {
    spies.push_back(std::make_unique<QSignalSpy>(&model, relay));
  }
  for (size_t k = 0; k < handlers.size(); ++k) {
    const QMetaMethod& handler = handlers[k];
    std::vector<QVariant> values;
    for (int p = 0; p < handler.parameterCount(); ++p) {
      values.push_back(ArgumentValue(handler.parameterType(p), p));
      ASSERT_TRUE(values.back().isValid()) << handler.methodSignature().constData();
    }
    QGenericArgument args[6];
    for (size_t p = 0; p < values.size(); ++p) {
      args[p] =
          QGenericArgument(QMetaType::typeName(handler.parameterType(p)), values[p].constData());
    }
    ASSERT_TRUE(handler.invoke(&model, Qt::DirectConnection, args[0], args[1], args[2], args[3],
                               args[4], args[5]));
    for (size_t j = 0; j < spies.size(); ++j) {
      const QByteArray name = relayed[j].methodSignature();
      ASSERT_EQ(spies[j]->count(), j == k ? 1 : 0)
          << handler.methodSignature().constData() << " " << name.constData();
    }
    const QList<QVariant> heard = spies[k]->takeFirst();
    ASSERT_EQ(heard.size(), static_cast<int>(values.size()))
        << handler.methodSignature().constData();
    for (size_t p = 0; p < values.size(); ++p) {
      EXPECT_TRUE(SameArgument(heard[p], values[p]))
          << handler.methodSignature().constData() << " argument " << p;
    }
  }
}

}  // namespace
