// Line 0 of the assembled core against kamailio as its registrar, in a
// network namespace of the test's own: the line on 10.7.0.1 (one end of a
// veth pair), kamailio on 10.7.0.2:5060 (the same end, UDP and TCP) with Digest
// authentication, an in-memory location table that `kamcmd ul.dump` lists,
// and one log line per REGISTER it receives; on request also the line's reg
// event server. Used by the tests and the benchmark of the line's life.
#ifndef KAMAILIO_LINE_WORLD_H
#define KAMAILIO_LINE_WORLD_H

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "controller_world.h"
#include "ip_tool.h"
#include "kamailio_reginfo.h"
#include "line_link.h"
#include "peer_process.h"
#include "private_network.h"
#include "qor_assembly.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace kamailio_line {

using namespace controller_test;

constexpr const char* kAlice = "sip:alice@ostrel.test";
constexpr const char* kRegistrarAddress = "10.7.0.2";

// What the registrar does besides signing in: serve the reg event, and
// grant short bindings (maxExpires seconds, 0 for kamailio's own limit) of
// which one refresh can be forbidden through kamcmd (Forbid below).
struct RegistrarRole {
  bool bRegEvent = false;
  int maxExpires = 0;
  bool bMessageSummary = false;  // with bRegEvent: message-summary (presence_mwi) served too
  bool bAssertIdentity = false;  // each request's sender asserted, as an IMS proxy does (below)
};

// An IMS proxy vouches for a request's sender: every identity a client
// asserted or preferred itself is dropped, and a request from an address
// an authenticated REGISTER bound (each test client has its own) goes on
// with that address of record as its P-Asserted-Identity. Each request
// is logged with its From, the identity the client asserted and the one
// the proxy asserts.
inline constexpr const char* kAssertIdentityModules =
    "loadmodule \"htable.so\"\nmodparam(\"htable\", \"htable\", \"registered=>size=4;\")\n";
inline constexpr const char* kAssertIdentityRoute =
    "    xlog(\"L_ERR\", \"SEEN ASSERTED $rm $ru from=[$fu] own=[$hdr(P-Asserted-Identity)] "
    "asserted=[$sht(registered=>$si)]\\n\");\n"
    "    remove_hf(\"P-Asserted-Identity\");\n"
    "    remove_hf(\"P-Preferred-Identity\");\n"
    "    if ($sht(registered=>$si) != $null) {\n"
    "      $var(asserted) = $sht(registered=>$si);\n"
    "      append_hf(\"P-Asserted-Identity: <$var(asserted)>\\r\\n\");\n"
    "    }\n";
// After a REGISTER is saved: the address it came from stands for its
// address of record while a binding is left.
inline constexpr const char* kAssertIdentityBinding =
    "  if (registered(\"location\", \"$tu\")) { $sht(registered=>$si) = $tu; }\n"
    "  else { $sht(registered=>$si) = $null; }\n";

// The registrar's route: a request to a bound user relayed to it, every
// REGISTER logged with its expiry, Digest with the password "pw" (a wrong
// one answered 403), then the binding saved.
// With bRegEvent kamailio is the line's reg event server as well; every
// request it makes itself is logged, with whether its body holds something
// active. A refresh met while the shared variable "forbid" is 1 is
// answered 403 and its binding removed, once.
inline std::string RegistrarConfig(const std::string& dir, RegistrarRole role = {}) {
  const std::string self = std::string(kRegistrarAddress) + ":5060";
  const std::string expiry =
      role.maxExpires <= 0 ? std::string()
                           : "modparam(\"registrar\", \"min_expires\", 1)\n"
                             "modparam(\"registrar\", \"max_expires\", " +
                                 std::to_string(role.maxExpires) + ")\n";
  return "listen=udp:" + self + "\nlisten=tcp:" + self +
         "\n"
         "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\n"
         "loadmodule \"textops.so\"\nloadmodule \"xlog.so\"\nloadmodule \"usrloc.so\"\n"
         "loadmodule \"registrar.so\"\nloadmodule \"auth.so\"\nloadmodule \"rr.so\"\n"
         "loadmodule \"siputils.so\"\n" +
         KamcmdModules(dir) + (role.bRegEvent ? ReginfoServerModules(dir, self) : "") +
         (role.bRegEvent && role.bMessageSummary ? "loadmodule \"presence_mwi.so\"\n" : "") +
         (role.bAssertIdentity ? kAssertIdentityModules : "") +
         "modparam(\"usrloc\", \"db_mode\", 0)\n"
         "modparam(\"pv\", \"shvset\", \"forbid=i:0\")\n" +
         expiry +
         "request_route {\n" +
         (role.bRegEvent ? kReginfoServerRoute : "") +
         "  if (!is_method(\"REGISTER\")) {\n" +
         (role.bAssertIdentity ? kAssertIdentityRoute : "") +
         // As an IMS proxy does, it stays in each dialog's route, so that
         // the line hears every request of a dialog from its proxy too.
         "    if (has_totag() && loose_route()) { t_relay(); exit; }\n"
         "    record_route();\n"
         "    if (lookup(\"location\")) { t_relay(); exit; }\n"
         "    sl_send_reply(\"404\", \"Not here\");\n"
         "    exit;\n"
         "  }\n"
         "  xlog(\"L_ERR\", \"SEEN REGISTER expires=[$hdr(Expires)] contact=[$ct]\\n\");\n"
         "  $var(rc) = pv_www_authenticate(\"$td\", \"pw\", \"0\");\n"
         "  xlog(\"L_ERR\", \"SEEN AUTH $var(rc)\\n\");\n"
         "  if ($var(rc) == -2) { sl_send_reply(\"403\", \"Forbidden\"); exit; }\n"
         "  if ($var(rc) < 0) { www_challenge(\"$td\", \"1\"); exit; }\n"
         "  if ($shv(forbid) == 1 && registered(\"location\", \"$tu\")) {\n"
         "    $shv(forbid) = 0;\n"
         "    unregister(\"location\", \"$tu\");\n"
         "    xlog(\"L_ERR\", \"SEEN FORBIDDEN refresh\\n\");\n"
         "    sl_send_reply(\"403\", \"Forbidden\");\n"
         "    exit;\n"
         "  }\n"
         "  save(\"location\");\n" +
         (role.bAssertIdentity ? kAssertIdentityBinding : "") +
         "}\n"
         "event_route[tm:local-request] {\n"
         "  $var(active) = 0;\n"
         "  if (search_body(\"state=.active.\")) $var(active) = 1;\n"
         "  xlog(\"L_ERR\", \"SEEN LOCAL $rm active=$var(active)\\n\");\n"
         "}\n";
}

// The line's settings; extra entries come first, so they win (the store
// keeps the first of two entries with one key).
inline std::string LineConfig(const std::string& autoLogin, const std::string& extra) {
  return extra + PuidListEntry({kAlice}) + IpCanEntry("CELLULAR") + Entry("ImsVoipEnabled", "YES;") +
         Entry("AutoLogin", autoLogin) + Entry("HomeDomainName", "sip:ostrel.test") +
         Entry("OutboundProxyName", std::string("STATIC;") + kRegistrarAddress) +
         Entry("OutboundProxyPort", "5060") + Entry("PrivateId", "alice@ostrel.test") +
         Entry("SipUserPassword", "pw") + Entry("SipPort", "5070") +
         Entry("RegEventEnabled", "NO") + Entry("AuthenticationType", "DIGEST") +
         Entry("ServerRel5Compliant", "YES") + Entry("SipAudio", "YES") +
         Entry("TimeoutScale", "50");
}

struct Request {
  std::atomic<int> calls{0};
  std::atomic<T_Qor_Status> status{0};
  std::atomic<T_Qor_UInt32> thread{0};
  static void On(T_Qor_UserData user, T_Qor_Status status) {
    auto* self = static_cast<Request*>(user);
    T_Qor_UInt32 id = 0;
    Qor_GetCurrentThreadId(&id);
    self->thread = id;
    self->status = status;
    ++self->calls;
  }
};

// The line's visible state with its cause and status as the manager's
// listener hears them.
struct LineHeard {
  std::atomic<T_Qor_Int32> state{-1};
  std::atomic<T_Qor_Int32> cause{-1};
  std::atomic<T_Qor_Status> status{0};
  static void OnLineState(T_Qor_UserData user, T_Qor_ServiceManager, T_Qor_Int32 state,
                          T_Qor_Int32 cause, T_Qor_Status status) {
    auto* self = static_cast<LineHeard*>(user);
    self->cause = cause;
    self->status = status;
    self->state = state;
  }
  // Until a change with this cause was heard: the listener hears a change
  // a little after it happened, possibly after a request's completion.
  bool HeardCause(T_Qor_Int32 wanted) const {
    return WaitUntil([&] { return cause.load() == wanted; });
  }
  T_Qor_Status Listen(T_Qor_ServiceManager h) {
    static const T_Qor_ServiceManagerListener kListener{OnLineState, nullptr, nullptr, nullptr,
                                                       nullptr};
    T_Qor_UInt16 id = 0;
    return Qor_ServiceManagerAddListener(h, &kListener, this, &id);
  }
};

inline T_Qor_Int32 State(T_Qor_ServiceManager h) {
  T_Qor_Int32 state = -1;
  Qor_ServiceManagerGetState(h, &state);
  return state;
}

using Link = LineLink;

// kamailio in a folder of its own, stopped by its pid.
class Registrar {
 public:
  explicit Registrar(RegistrarRole role = {}) : m_role(role) { Start(); }
  ~Registrar() { Resume(); }  // a stopped one would not hear its SIGTERM
  bool Listening() const { return m_peer && m_peer->Listening(); }
  void Start() {
    if (m_role.bRegEvent && !MakeReginfoTables(m_dir.Path())) return;
    m_peer = std::make_unique<KamailioPeer>(m_dir.Path(), FreeLoopbackPort(),
                                            RegistrarConfig(m_dir.Path(), m_role));
  }
  void Stop() {
    Resume();
    m_peer.reset();
  }
  // Stops answering while it stays bound (its whole process group
  // stopped), and goes on again: a registrar that went silent, not one
  // whose port is closed.
  bool Pause() const { return m_peer && kill(-m_peer->Pid(), SIGSTOP) == 0; }
  bool Resume() const { return m_peer && kill(-m_peer->Pid(), SIGCONT) == 0; }
  // The location table as kamcmd lists it.
  std::string Bindings() const {
    std::string table;
    Kamcmd(m_dir.Path(), {"ul.dump"}, &table);
    return table;
  }
  // Removes an address of record's bindings from the location table.
  bool RemoveBindings(const std::string& aor) const {
    return Kamcmd(m_dir.Path(), {"ul.rm", "location", aor});
  }
  // Answers the next refresh 403 and drops its binding.
  bool Forbid() const { return Kamcmd(m_dir.Path(), {"pv.shvSet", "forbid", "int", "1"}); }
  std::string Log() const {
    std::ifstream log(m_dir.File("kamailio.log"));
    return std::string(std::istreambuf_iterator<char>(log), {});
  }
  // The REGISTERs received so far, one log line each.
  std::vector<std::string> Registers() const { return Seen("SEEN REGISTER"); }
  // The reg event NOTIFYs kamailio sent, one log line each, with
  // "active=1" when the document holds an active registration or contact.
  std::vector<std::string> Notifies() const { return Seen("SEEN LOCAL NOTIFY"); }
  // With bAssertIdentity, each request other than REGISTER: "METHOD
  // REQUEST-URI from=[...] own=[...] asserted=[...]" (<null> for none).
  std::vector<std::string> Asserted() const { return Seen("SEEN ASSERTED"); }

 private:
  std::vector<std::string> Seen(const std::string& mark) const {
    std::ifstream log(m_dir.File("kamailio.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
      if (line.find(mark) != std::string::npos) lines.push_back(line);
    return lines;
  }
  RegistrarRole m_role;
  TempDir m_dir;
  std::unique_ptr<KamailioPeer> m_peer;
};

// Whether a REGISTER's log line ends a binding (Expires 0 or expires=0).
inline bool Ends(const std::string& line) {
  return line.find("expires=[0]") != std::string::npos ||
         line.find("expires=0") != std::string::npos;
}

// The product's neighbours: an empty record filled by the assembly alone,
// installed as an application installs it.
inline T_Qor_ServiceManagerNeighbours AssembledNeighbours() {
  Qor_AssemblyInstall(nullptr);
  T_Qor_ServiceManagerNeighbours n{};
  Qor_ServiceManagerGetNeighbours(&n);
  return n;
}

inline bool PeersInstalled() {
  return access(kKamailioPath, X_OK) == 0 && access(kKamcmdPath, X_OK) == 0;
}

// A benchmark's world: the program's own namespace (made first, before any
// thread), the veth link and kamailio; the benchmark also needs one more peer.
class BenchPeers {
 public:
  explicit BenchPeers(const char* pPeerPath) {
    m_network.SetUp();
    if (!NetworkRefusal().empty()) {
      m_refusal = "no network namespace (" + NetworkRefusal() + ")";
    } else if (!PeersInstalled() || access(pPeerPath, X_OK) != 0) {
      m_refusal = std::string("kamailio or ") + pPeerPath + " is not installed";
    } else {
      m_link = std::make_unique<Link>();
      registrar = std::make_unique<Registrar>();
    }
  }
  // -1 to go on; else the program's exit code (0 skipped, 1 failed), the reason printed.
  int Exit() const {
    if (!m_refusal.empty()) {
      std::printf("skipped: %s\n", m_refusal.c_str());
      return 0;
    }
    if (m_link->Ok() && registrar->Listening()) return -1;
    std::printf("failed: no link or no kamailio\n");
    return 1;
  }
  std::unique_ptr<Registrar> registrar;

 private:
  PrivateNetwork m_network;
  std::string m_refusal;
  std::unique_ptr<Link> m_link;
};

}  // namespace kamailio_line

#endif
