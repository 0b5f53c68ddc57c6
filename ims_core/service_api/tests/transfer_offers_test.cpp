// What a file offer carries and how long a registration lasts, on a line
// signed in at kamailio: alice offers a file to herself with an extra text,
// which her offer reaches as pszExtra (it travels as the INVITE's Subject);
// the registrations of both transfer services go with the framework's
// messaging controller, so after a new create they are unknown and a new
// registration gets a new id.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>

#include "ims_file_transfer.h"
#include "ims_image_share.h"
#include "messaging_world.h"
#include "temp_dir.h"

namespace {

using namespace service_api_test;
using controller_test::Entry;

class OfferApp : public CallbackLog {
 public:
  T_Qor_Status Register() {
    const T_Ims_FileTransferCallbacks table{OnOffer, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr};
    return Ims_FileTransferRegisterCallbacks(&table, this, &fileId);
  }
  T_Qor_Status RegisterImages() {
    const T_Ims_ImageShareCallbacks table{OnOffer, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr};
    return Ims_ImageShareRegisterCallbacks(&table, this, &imageId);
  }
  T_Qor_UInt16 fileId = 0, imageId = 0;
  T_Qor_UInt32 offered = 0;

 private:
  static void OnOffer(T_Qor_UInt32 h, const T_Ims_FileOffer* pOffer, const char*, void* p) {
    auto* app = static_cast<OfferApp*>(p);
    app->offered = h;
    app->Add("offer " + Or(pOffer->pFileName) + " | " + Or(pOffer->pszExtra));
  }
};

class TransferOffers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NetworkRefusal().empty()) GTEST_SKIP() << "no network namespace: " << NetworkRefusal();
    if (access(kKamailioPath, X_OK) != 0) GTEST_SKIP() << "kamailio is not installed";
    world_ =
        std::make_unique<SignedInLine>(MessagingConfig(Entry("FileTransferStorePath", dir_.Path()) +
                                                       Entry("FileTransferEnabled", "YES;") +
                                                       Entry("ImageShareEnabled", kImageShareTags)),
                                       kRelayCalls);
    const std::string why = world_->Start();
    ASSERT_TRUE(why.empty()) << why;
  }
  void TearDown() override { world_.reset(); }

  TempDir dir_;
  std::unique_ptr<SignedInLine> world_;
};

TEST_F(TransferOffers, TheExtraTextOfAFileReachesItsOffer) {
  OfferApp app;
  ASSERT_EQ(app.Register(), e_Qor_Status_Success);
  const std::string path = dir_.File("minutes.txt");
  std::ofstream(path) << "the minutes";
  const T_Ims_FileDescription file{path.c_str(), 11, "text/plain", "Minutes of Monday"};
  T_Qor_UInt32 h = 0;
  ASSERT_EQ(Ims_FileTransferInitiate(kAliceUri, nullptr, 0, &file, nullptr, &app, &h),
            e_Qor_Status_Success);
  EXPECT_TRUE(app.Heard("offer minutes.txt | Minutes of Monday")) << app.All();
  // None given, none told.
  const T_Ims_FileDescription plain{path.c_str(), 11, "text/plain", nullptr};
  T_Qor_UInt32 h2 = 0;
  ASSERT_EQ(Ims_FileTransferInitiate(kAliceUri, nullptr, 0, &plain, nullptr, &app, &h2),
            e_Qor_Status_Success);
  EXPECT_TRUE(app.Heard("offer minutes.txt | (null)")) << app.All();
  Ims_FileTransferEnd(h);
  Ims_FileTransferEnd(h2);
}

TEST_F(TransferOffers, RegistrationsGoWithTheMessagingController) {
  OfferApp app;
  ASSERT_EQ(app.Register(), e_Qor_Status_Success);
  ASSERT_EQ(app.RegisterImages(), e_Qor_Status_Success);
  const T_Qor_UInt16 oldFile = app.fileId, oldImage = app.imageId;
  world_.reset();  // the framework, and its messaging controller, go
  world_ =
      std::make_unique<SignedInLine>(MessagingConfig(Entry("FileTransferEnabled", "YES;") +
                                                     Entry("ImageShareEnabled", kImageShareTags)),
                                     kRelayCalls);
  const std::string why = world_->Start();
  ASSERT_TRUE(why.empty()) << why;
  T_Qor_UInt16 id = oldFile;
  EXPECT_EQ(Qor_StatusCode(Ims_FileTransferRegisterCallbacks(nullptr, nullptr, &id)),
            e_Qor_Status_NotFound);
  id = oldImage;
  EXPECT_EQ(Qor_StatusCode(Ims_ImageShareRegisterCallbacks(nullptr, nullptr, &id)),
            e_Qor_Status_NotFound);
  // A new registration takes the offers from now on.
  app.fileId = 0;
  ASSERT_EQ(app.Register(), e_Qor_Status_Success);
  EXPECT_NE(app.fileId, 0u);
  id = app.fileId;
  EXPECT_EQ(Ims_FileTransferRegisterCallbacks(nullptr, nullptr, &id), e_Qor_Status_Success);
}

// The messaging controller leaving Online takes both services'
// registrations with it, while the framework stays: their ids are unknown,
// and Online again a file offer meets what it meets with none registered,
// until the application registers anew.
TEST_F(TransferOffers, RegistrationsGoWhenTheMessagingControllerLeavesOnline) {
  OfferApp app;
  const std::string path = dir_.File("later.txt");
  std::ofstream(path) << "later";
  const T_Ims_FileDescription file{path.c_str(), 5, "text/plain", nullptr};
  T_Qor_UInt32 h = 0;
  const auto offer = [&] {
    return Qor_StatusCode(
        Ims_FileTransferInitiate(kAliceUri, nullptr, 0, &file, nullptr, &app, &h));
  };
  const T_Qor_Status unregistered = offer();  // what an offer meets before any registration
  ASSERT_NE(unregistered, e_Qor_Status_Success);
  ASSERT_EQ(app.Register(), e_Qor_Status_Success);
  ASSERT_EQ(app.RegisterImages(), e_Qor_Status_Success);
  const T_Qor_UInt16 oldFile = app.fileId, oldImage = app.imageId;
  ASSERT_EQ(Ims_SwitchToOffline(App::OnDone, &world_->app), e_Qor_Status_Success);
  // The start's own Offline report stands first: the last report must be.
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<Heard> lines = world_->app.Of("line");
    return !lines.empty() && lines.back().a == e_Qor_LineState_Offline;
  }));
  T_Qor_UInt16 id = oldFile;
  EXPECT_EQ(Qor_StatusCode(Ims_FileTransferRegisterCallbacks(nullptr, nullptr, &id)),
            e_Qor_Status_NotFound);
  id = oldImage;
  EXPECT_EQ(Qor_StatusCode(Ims_ImageShareRegisterCallbacks(nullptr, nullptr, &id)),
            e_Qor_Status_NotFound);
  // Online again, nobody registered: a file offer meets what it met before
  // any registration, once the session manager runs (23 until then).
  ASSERT_EQ(world_->SignIn(), "");
  T_Qor_Status status = e_Qor_Status_NotInitialized;
  EXPECT_TRUE(WaitUntil([&] {
    status = offer();
    return status != e_Qor_Status_NotInitialized;
  }));
  EXPECT_EQ(status, unregistered);
  EXPECT_EQ(h, 0u);
  // A new registration, made as the line comes Online, takes the offers.
  app.fileId = 0;
  ASSERT_EQ(app.Register(), e_Qor_Status_Success);
  EXPECT_NE(app.fileId, 0u);
  ASSERT_TRUE(WaitUntil([&] { return (status = offer()) == e_Qor_Status_Success; })) << status;
  EXPECT_TRUE(app.Heard("offer later.txt | (null)")) << app.All();
  Ims_FileTransferEnd(h);
}

}  // namespace
