// kamailio as the reg event server of its own registrar: pua_reginfo
// publishes every change of a binding as a reginfo document to kamailio's
// own presence server (presence_reginfo on db_text tables in the test's
// folder), which notifies the reg subscribers. kamcmd on its control socket
// reads and changes the location table behind the line's back.
#ifndef KAMAILIO_REGINFO_H
#define KAMAILIO_REGINFO_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

inline constexpr const char* kKamcmdPath = "/usr/sbin/kamcmd";
inline constexpr const char* kKamailioDbTextTables = "/usr/share/kamailio/dbtext/kamailio";

// kamcmd, and the presence modules with their tables (kamailio-presence-modules).
inline bool ReginfoServerInstalled() {
  return access(kKamcmdPath, X_OK) == 0 &&
         access((std::string(kKamailioDbTextTables) + "/presentity").c_str(), R_OK) == 0 &&
         access("/usr/lib/x86_64-linux-gnu/kamailio/modules/pua_reginfo.so", R_OK) == 0;
}

// The control socket in dir, for kamcmd.
inline std::string KamcmdModules(const std::string& dir) {
  return "loadmodule \"ctl.so\"\nloadmodule \"kex.so\"\n"
         "modparam(\"ctl\", \"binrpc\", \"unix:" +
         dir + "/ctl.sock\")\n";
}

// kamailio as a registrar on address:5060 (UDP, and TCP when tcp): Digest
// with password for alice (the line under test), each REGISTER logged with
// its Expires header, bindings listed by kamcmd; otherRequests is the
// route of everything else.
inline std::string KamailioRegistrarRoute(const std::string& dir, const std::string& address,
                                          const std::string& password,
                                          const std::string& otherRequests, bool tcp) {
  return "listen=udp:" + address + ":5060\n" + (tcp ? "listen=tcp:" + address + ":5060\n" : "") +
         "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\n"
         "loadmodule \"textops.so\"\nloadmodule \"xlog.so\"\nloadmodule \"usrloc.so\"\n"
         "loadmodule \"registrar.so\"\nloadmodule \"rr.so\"\nloadmodule \"siputils.so\"\n"
         "loadmodule \"auth.so\"\n" +
         KamcmdModules(dir) +
         "modparam(\"usrloc\", \"db_mode\", 0)\n"
         "request_route {\n"
         "  if (is_method(\"REGISTER\")) {\n"
         "    xlog(\"L_ERR\", \"SEEN REGISTER expires=[$hdr(Expires)]\\n\");\n"
         "    if ($tU == \"alice\" && !pv_www_authenticate(\"$td\", \"" +
         password +
         "\", \"0\")) {\n"
         "      www_challenge(\"$td\", \"1\"); exit;\n"
         "    }\n"
         "    save(\"location\"); exit;\n"
         "  }\n" +
         otherRequests + "}\n";
}

// The route that relays calls to the callee's binding (480 without one).
inline constexpr const char* kKamailioRelayCalls =
    "  if (is_method(\"CANCEL\")) { if (t_check_trans()) t_relay(); exit; }\n"
    "  if (has_totag()) { loose_route(); t_relay(); exit; }\n"
    "  record_route();\n"
    "  if (!lookup(\"location\")) { sl_send_reply(\"480\", \"Not registered\"); exit; }\n"
    "  t_relay();\n";

// The presence tables the reg event server keeps, copied into dir/db.
inline bool MakeReginfoTables(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir + "/db", error);
  for (const char* pTable : {"version", "presentity", "active_watchers", "watchers", "xcap", "pua"})
    if (!std::filesystem::copy_file(std::string(kKamailioDbTextTables) + "/" + pTable,
                                    dir + "/db/" + pTable, error))
      return false;
  return true;
}

// The modules of the reg event server (after tm, sl and usrloc); self is
// kamailio's own "host:port", where pua_reginfo sends its PUBLISH.
inline std::string ReginfoServerModules(const std::string& dir, const std::string& self) {
  const std::string db = "text://" + dir + "/db";
  return "loadmodule \"db_text.so\"\nloadmodule \"presence.so\"\n"
         "loadmodule \"presence_reginfo.so\"\nloadmodule \"pua.so\"\n"
         "loadmodule \"pua_reginfo.so\"\n"
         "modparam(\"presence\", \"db_url\", \"" + db + "\")\n"
         "modparam(\"presence\", \"server_address\", \"sip:" + self + "\")\n"
         "modparam(\"pua\", \"db_url\", \"" + db + "\")\n"
         "modparam(\"pua_reginfo\", \"default_domain\", \"ostrel.test\")\n"
         "modparam(\"pua_reginfo\", \"server_address\", \"sip:reginfo@" + self + "\")\n"
         "modparam(\"pua_reginfo\", \"outbound_proxy\", \"sip:" + self + "\")\n"
         "modparam(\"pua_reginfo\", \"publish_reginfo\", 1)\n";
}

// The route lines, first in the request route, that hand PUBLISH and
// SUBSCRIBE to the presence server.
inline constexpr const char* kReginfoServerRoute =
    "  if (is_method(\"PUBLISH\")) { handle_publish(); exit; }\n"
    "  if (is_method(\"SUBSCRIBE\")) { handle_subscribe(); exit; }\n";

// Runs kamcmd on dir's control socket to its end (it answers at once or
// fails); whether it succeeded, and what it printed into *pOutput.
inline bool Kamcmd(const std::string& dir, std::vector<std::string> args,
                   std::string* pOutput = nullptr) {
  args.insert(args.begin(), {kKamcmdPath, "-s", "unix:" + dir + "/ctl.sock"});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string out = dir + "/kamcmd.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, kKamcmdPath, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  const bool ok = spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                  WEXITSTATUS(status) == 0;
  if (pOutput != nullptr) {
    std::ifstream in(out);
    *pOutput = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return ok;
}

#endif
