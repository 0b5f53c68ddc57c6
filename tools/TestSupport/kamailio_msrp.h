// kamailio's msrp module as an MSRP peer of tests: it listens on TCP at the
// address given, logs every frame it reads as a line "MSRP-FRAME
// <Message-ID> <body length> <end-line flag>" (the module counts the body's
// closing CR LF in its length, an empty body is 0) and then runs the
// test's frame route.
#ifndef KAMAILIO_MSRP_H
#define KAMAILIO_MSRP_H

#include <fstream>
#include <iterator>
#include <string>

inline std::string KamailioMsrpConfig(const std::string& listen, const std::string& frameRoute) {
  return "listen=tcp:" + listen +
         "\ntcp_accept_no_cl=yes\n"
         "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule \"xlog.so\"\n"
         "loadmodule \"msrp.so\"\n"
         "modparam(\"pv\", \"shvset\", \"bodies=i:0\")\n"
         "request_route {\n  drop;\n}\n"
         "event_route[msrp:frame-in] {\n"
         "  xlog(\"L_ERR\", \"MSRP-FRAME $msrp(msgid) $msrp(bodylen) $(msrp(buf){s.substr,-3,1})\\n\");\n" +
         frameRoute + "}\n";
}

// The frame route of a receiving endpoint: every SEND answered 200 but the
// refuseAt-th one that carries a body, answered 413 (0: none is refused).
inline std::string KamailioMsrpReceiverRoute(int refuseAt) {
  return "  if (msrp_is_reply() || $msrp(method) != \"SEND\") exit;\n"
         "  if ($msrp(bodylen) > 0) {\n"
         "    $shv(bodies) = $shv(bodies) + 1;\n"
         "    if ($shv(bodies) == " + std::to_string(refuseAt) + ") {\n"
         "      msrp_reply(\"413\", \"Too large\");\n      exit;\n    }\n"
         "  }\n"
         "  msrp_reply(\"200\", \"OK\");\n";
}

// What kamailio started in `dir` (KamailioPeer) has logged so far.
inline std::string KamailioLog(const std::string& dir) {
  std::ifstream in(dir + "/kamailio.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

#endif
