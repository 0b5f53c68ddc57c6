// sipp calling alice, the application's line, through kamailio (or, given
// another target, straight at it) from the proxy's address, in the
// background: the scenario, sipp's exit code and its message log. With a
// media port sipp echoes the RTP it gets there; keys fill the scenario's
// own fields (-key NAME VALUE); a load places several calls at a rate.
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

// How many calls sipp places, at what rate (0: one after another), and
// how many it keeps open at most (0: no bound): past that it waits for
// calls to end rather than pile more onto a callee that fell behind.
struct SippLoad {
  int iCalls = 1;
  int iPerSecond = 0;
  int iAtOnce = 0;
};

class SippCaller {
 public:
  // scenario: a file of tests/sipp; usMediaPort (the first of four: sipp
  // echoes audio there, video two above; 0: no media of sipp's own).
  SippCaller(const std::string& dir, const char* scenario, uint16_t usMediaPort = 0,
             const char* pszCallee = "alice",
             const std::vector<std::pair<std::string, std::string>>& keys = {},
             const std::string& target = std::string(kRegistrarAddress) + ":5060",
             SippLoad load = {})
      : m_messages(dir + "/messages-" + std::to_string(m_usPort) + ".log") {
    // The run's bound: the load's own length twice over, and 30 s.
    const int iSeconds = 30 + (load.iPerSecond > 0 ? 2 * load.iCalls / load.iPerSecond : 0);
    std::vector<std::string> args = {target,
                                     "-sf", Scenario(scenario), "-s", pszCallee,
                                     "-m", std::to_string(load.iCalls),
                                     "-i", kRegistrarAddress,
                                     "-p", std::to_string(m_usPort),
                                     "-timeout", std::to_string(iSeconds) + "s",
                                     "-timeout_error", "-nostdin", "-trace_msg", "-message_file",
                                     m_messages, "-trace_err", "-error_file", m_messages + ".err"};
    if (load.iPerSecond > 0)
      args.insert(args.end(), {"-r", std::to_string(load.iPerSecond), "-rp", "1000"});
    if (load.iAtOnce > 0) args.insert(args.end(), {"-l", std::to_string(load.iAtOnce)});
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
  // The errors sipp met, each call's failure among them.
  std::string Errors() const {
    std::ifstream in(m_messages + ".err");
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
