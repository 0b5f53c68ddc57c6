// sipp calling alice, the application's line, through kamailio (or, given
// another target, straight at it) from the proxy's address, in the
// background: the scenario, sipp's exit code and its message log. With a
// media port sipp echoes the RTP it gets there; keys fill the scenario's
// own fields (-key NAME VALUE).
#ifndef SERVICE_API_SIPP_CALLER_H
#define SERVICE_API_SIPP_CALLER_H

#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "signed_in_world.h"
#include "sipp_run.h"
#include "source_path.h"

namespace service_api_test {

class SippCaller {
 public:
  // scenario: a file of tests/sipp; usMediaPort (the first of four: sipp
  // echoes audio there, video two above; 0: no media of sipp's own).
  SippCaller(const std::string& dir, const char* scenario, uint16_t usMediaPort = 0,
             const char* pszCallee = "alice",
             const std::vector<std::pair<std::string, std::string>>& keys = {},
             const std::string& target = std::string(kRegistrarAddress) + ":5060")
      : m_messages(dir + "/messages-" + std::to_string(m_usPort) + ".log") {
    std::vector<std::string> args = {target,
                                     "-sf", Scenario(scenario), "-s", pszCallee, "-m", "1",
                                     "-i", kRegistrarAddress,
                                     "-p", std::to_string(m_usPort), "-timeout", "30s",
                                     "-timeout_error", "-nostdin", "-trace_msg", "-message_file",
                                     m_messages};
    if (usMediaPort != 0)
      args.insert(args.end(), {"-mp", std::to_string(usMediaPort), "-rtp_echo"});
    for (const auto& [name, value] : keys) args.insert(args.end(), {"-key", name, value});
    m_exit = std::async(std::launch::async, [args] { return RunSipp(args); });
  }
  int Exit() { return m_exit.get(); }
  std::string Messages() const {
    std::ifstream in(m_messages);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string From() const {
    return "\"Carol Caller\"<sip:carol@" + std::string(kRegistrarAddress) + ":" +
           std::to_string(m_usPort) + ">";
  }

 private:
  static std::string Scenario(const char* name) {
    return (SourcePath(__FILE__).parent_path() / "sipp" / name).string();
  }
  uint16_t m_usPort = FreeLoopbackPort();
  std::string m_messages;
  std::future<int> m_exit;
};

}  // namespace service_api_test

#endif
