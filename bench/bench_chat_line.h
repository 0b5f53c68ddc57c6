// What the file benches share: our core signed in at the bench's kamailio
// with its chat line's owner installed and bob's contact held.
#ifndef BENCH_CHAT_LINE_H
#define BENCH_CHAT_LINE_H

#include <fstream>
#include <memory>
#include <string>

#include "chat_line.h"
#include "core_text.h"
#include "cpu_seconds.h"

class BenchChatLine {
 public:
  explicit BenchChatLine(const std::string& settings)
      : world(chat_line::ChatSettings(settings), kamailio_line::AssembledNeighbours()) {}
  ~BenchChatLine() {
    T_Qor_ContactProvider hContacts = nullptr;
    if (hBob != nullptr && Qor_IsSuccess(Qor_ServiceManagerGetContactProvider(world.manager, &hContacts)))
      Qor_ContactProviderReleaseContact(hContacts, &hBob);
    line.reset();
    world.Destroy();
  }
  BenchChatLine(const BenchChatLine&) = delete;
  BenchChatLine& operator=(const BenchChatLine&) = delete;

  // Empty once online with the chat line started and bob's contact held; else what failed.
  std::string Start() {
    if (world.manager == nullptr) return "no core";
    std::string failure = chat_line::SignIn(world.manager);
    if (failure.empty()) failure = line->Start(world.manager);
    T_Qor_ContactProvider hContacts = nullptr;
    const CoreText uri("sip:bob@ostrel.test");
    if (failure.empty() &&
        (Qor_IsFailure(Qor_ServiceManagerGetContactProvider(world.manager, &hContacts)) ||
         Qor_IsFailure(Qor_ContactProviderGetContact(hContacts, nullptr, uri, 0, nullptr, &hBob))))
      failure = "no contact for bob";
    return failure;
  }

  kamailio_line::World world;
  std::unique_ptr<chat_line::ChatLine> line = std::make_unique<chat_line::ChatLine>();
  T_Qor_Contact hBob = nullptr;
};

#endif
