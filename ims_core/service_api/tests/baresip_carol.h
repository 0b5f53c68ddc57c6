// baresip as carol beside the signed-in line: an address of its own on the
// line's link, registered at the line's kamailio, its control port open.
#ifndef SERVICE_API_BARESIP_CAROL_H
#define SERVICE_API_BARESIP_CAROL_H

#include <functional>
#include <memory>
#include <string>

#include "baresip_peer.h"
#include "ip_tool.h"
#include "signed_in_world.h"
#include "temp_dir.h"

namespace service_api_test {

struct BaresipCarol {
  // Empty once carol is registered, else why not; `prepare` may add to
  // the files in her folder before she starts.
  std::string Start(const std::function<void(const TempDir&)>& prepare = nullptr) {
    const std::string address = std::string(kBaresipAddress) + "/24";
    if (!Ip({"addr", "add", address.c_str(), "dev", "oskl0"})) return "no address for baresip";
    if (!WriteSilence(dir.File("silence.wav"), 60)) return "no sound file for baresip";
    BaresipSetup setup;
    setup.usSipPort = FreeLoopbackPort();
    setup.usControlPort = FreeLoopbackPort();
    setup.source = dir.File("silence.wav");
    setup.outbound = std::string("sip:") + kRegistrarAddress + ":5060";
    peer = std::make_unique<BaresipPeer>(dir.Path(), setup);
    if (prepare) prepare(dir);
    process = peer->Start("", 100);
    control = std::make_unique<BaresipControl>(setup.usControlPort);
    if (!control->Connected()) return "no control port: " + peer->Log();
    if (!WaitUntil([&] { return peer->Log().find("[1 binding]") != std::string::npos; },
                   std::chrono::seconds(15)))
      return "not registered: " + peer->Log();
    return "";
  }
  ~BaresipCarol() {
    control.reset();
    if (process != nullptr) process->Stop();
  }

  TempDir dir;
  std::unique_ptr<BaresipPeer> peer;
  std::unique_ptr<PeerProcess> process;
  std::unique_ptr<BaresipControl> control;
};

}  // namespace service_api_test

#endif
