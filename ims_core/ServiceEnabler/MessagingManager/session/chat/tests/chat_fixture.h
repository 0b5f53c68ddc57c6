// A chat test's world: the assembled line signed in to kamailio with the
// chat tag, the chat service available and the owner of its incoming
// sessions installed (chat_line.h).
#ifndef CHAT_FIXTURE_H
#define CHAT_FIXTURE_H

#include <memory>
#include <string>

#include "chat_line.h"
#include "kamailio_line_fixture.h"

class ChatFixture : public kamailio_line::KamailioLineFixture {
 protected:
  void SetUp() override {
    KamailioLineFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    world_ = std::make_unique<kamailio_line::World>(chat_line::ChatSettings(extra_, chatTags_),
                                                    kamailio_line::AssembledNeighbours());
    h = world_->manager;
    ASSERT_EQ(e_Qor_Status_Success, world_->createStatus);
    ASSERT_EQ("", chat_line::SignIn(h)) << registrar_->Log();
    line_ = std::make_unique<chat_line::ChatLine>();
    ASSERT_EQ("", line_->Start(h));
  }
  void TearDown() override {
    line_.reset();
    KamailioLineFixture::TearDown();
  }

  std::string extra_;  // further settings of the line
  std::string chatTags_ = "YES;+g.oma.sip-im;";  // the chat switch and its feature tags
  std::unique_ptr<chat_line::ChatLine> line_;
};

#endif
