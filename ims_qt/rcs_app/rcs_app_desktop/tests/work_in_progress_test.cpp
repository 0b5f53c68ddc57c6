// What counts as under way for the question before a sign-out or restart,
// in process, driven by the controllers' own signals: calls, file
// transfers and image shares each from their start to whichever end the
// controller tells, a start heard after its end not counted, the sentence
// that names them, and one allEnded once the last of every kind ended.
#include <QSignalSpy>

#include "rcsctrlfiletransfer.h"
#include "rcsctrlimageshare.h"
#include "rcsctrlvoip.h"
#include "windows_fixture.h"
#include "workinprogress.h"

namespace {

using WorkInProgressTest = WindowsTest;

TEST_F(WorkInProgressTest, EveryKindCountsFromItsStartToItsEndAndTheLastEndIsTold) {
  WorkInProgress work(nullptr);
  QSignalSpy allEnded(&work, &WorkInProgress::allEnded);
  RcsCtrlVoip* calls = RcsCtrlVoip::instance();
  RcsCtrlFileTransfer* files = RcsCtrlFileTransfer::instance();
  RcsCtrlImageShare* images = RcsCtrlImageShare::instance();
  const QString bob = "sip:bob@ostrel.test";

  // Handles count apart by kind: a call and a transfer may share one.
  emit calls->voipCallStarted(7, bob, true);
  emit files->fileTransferStarted(7, bob, "/tmp/a.pdf", 10, false);
  EXPECT_EQ(work.count(), 2);
  EXPECT_FALSE(work.oneCall());
  EXPECT_EQ(work.sentence(), "A call and a file transfer are in progress.");
  emit files->fileTransferStarted(8, bob, "/tmp/b.pdf", 10, true);
  emit images->imageShareStarted(9, bob, "/tmp/c.png", 10, true);
  EXPECT_EQ(work.sentence(), "A call, 2 file transfers and an image share are in progress.");
  // An offer withdrawn before its start was heard is not counted.
  images->onOfferCancelled(10);
  emit images->imageShareStarted(10, bob, "/tmp/d.png", 10, false);
  EXPECT_EQ(work.count(), 4);

  emit files->fileTransferCompleted(7);
  emit files->fileTransferError(8, e_Qor_Status_UnknownFailure);
  emit images->imageShareTerminated(9);
  EXPECT_TRUE(work.oneCall());
  EXPECT_EQ(work.sentence(), "A call is in progress.");
  EXPECT_EQ(allEnded.count(), 0);
  emit calls->voipCallEnded(7, 0);
  EXPECT_FALSE(work.any());
  EXPECT_EQ(allEnded.count(), 1);
  // A later end of the same, as a termination after a completion, tells
  // nothing again.
  emit files->fileTransferTerminated(7);
  EXPECT_EQ(allEnded.count(), 1);

  emit images->imageShareStarted(11, bob, "/tmp/e.png", 10, false);
  EXPECT_EQ(work.sentence(), "An image share is in progress.");
  emit images->imageShareRejectedLocal(11);
  EXPECT_EQ(allEnded.count(), 2);
}

}  // namespace
