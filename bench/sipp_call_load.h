// sipp's call load against softphones, side by side, the same work on every
// side: sipp places calls at a rate (bench/sipp/uac_held_call.xml), each held
// for the same time after its ACK, with RTP both ways for the hold (sipp
// plays a tone, the far end sends its own or echoes it) or with none on any
// side. The sides are our answering side and peers answering the same load
// in the same run: baresip (its audio from and into files, or no audio
// source at all when the calls carry no media) and sipp's own UAS (echoing
// the RTP, or not). Each side is started afresh for its round, in a network
// namespace of the program's own: the peers on one end of a veth pair, we
// and the calling sipp on the other. Rounds take the sides in turn, each
// round starting one side further on, so that the machine's moods fall on
// all alike. A capture of the calling sipp's SIP and media ports gives each
// call's INVITE to 200 (or to its refusal) on the wire, the RTP each way,
// and whether an INVITE sent again was ever answered under two To tags.
#ifndef OSTREL_BENCH_SIPP_CALL_LOAD_H
#define OSTREL_BENCH_SIPP_CALL_LOAD_H

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ip_tool.h"
#include "peer_process.h"
#include "qor_sip_call.h"
#include "quantiles.h"
#include "sipp_run.h"
#include "temp_dir.h"

namespace call_load {

constexpr const char* kPeerAddress = "10.80.0.1";  // baresip's and sipp's UAS
constexpr const char* kOurAddress = "10.80.0.2";   // ours and the calling sipp
constexpr uint16_t kPeerPort = 5070;

// What one round offers a side.
struct Load {
  double dRate = 0;  // calls a second
  int iCalls = 0;
  int iHoldMs = 0;      // from the ACK to the BYE
  bool bMedia = false;  // RTP both ways for the hold
  int iLines = 0;       // calls a side takes at once; 0: as many as it will
  // The calls of a rate: iSeconds of it, and at least iLeast.
  static Load Of(double dRate, int iSeconds, int iLeast, int iHoldMs, bool bMedia) {
    return {dRate, std::max(static_cast<int>(dRate * iSeconds + 0.5), iLeast), iHoldMs, bMedia};
  }
};

struct Round {
  int iCompleted = 0;  // their BYE answered 200
  int iHeld = 0;       // of them, put on hold by the side (and kept up their time)
  int iRefused = 0;    // answered 503 (or 486)
  int iFailed = 0;     // neither
  int iInviteCopies = 0;  // INVITEs sipp sent again
  int iTwoTags = 0;       // calls whose INVITE got final answers under two To tags
  std::vector<double> setupsMs;    // INVITE to 200 of each answered call, in call order
  std::vector<double> firstRtpMs;  // the side's 200 to its first RTP packet of the call
  std::vector<double> secondRtpMs;  // and to its second
  std::vector<double> refusalsMs;  // INVITE to its refusal
  std::vector<double> invitesAtMs;  // each call's first INVITE, in call order
  std::vector<double> occupancyMs;  // INVITE to its BYE answered, of each call completed
  long lRtpToSide = 0, lRtpFromSide = 0;
  double dCallSeconds = 0;    // of the calls completed, from their 200 to their BYE answered
  double dUnheldSeconds = 0;  // of that, the time the side had not put them on hold
  long lPeakKiB = 0;  // the side's resident memory at its highest
  std::string note;   // what the side itself tells of the round
  // Calls carried a second: those completed over the span they were
  // offered in. A call the side held is carried too: sipp answers the hold
  // and keeps the call up for its whole time.
  double Carried(const Load& load) const {
    return load.iCalls > 0 ? iCompleted * load.dRate / load.iCalls : 0;
  }
  // The calls iLines lines could have carried of these arrivals, each call
  // taking a line for the median time this side's calls took from INVITE
  // to BYE answered, and a call finding every line taken turned away at no
  // cost: what shedding that wastes nothing carries. -1 without a call
  // carried to time by.
  int LinesCouldCarry(int iLines) const;
};

// One side of the comparison: runs a round of the load against itself.
struct Side {
  std::string name;
  std::function<Round(const Load&, const std::string& dir)> run;
  bool bLines = true;  // takes no more calls at once than the load's lines
};

// ---- Statistics

inline long PeakKiB(const std::string& statusFile) {
  std::ifstream in(statusFile);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}
// This process's peak is counted from here on, from what it holds now: the
// heap the bench freed after reading earlier rounds' captures (hundreds of
// thousands of RTP lines at the high rates) goes back to the system first,
// or it would count as ours.
inline void ResetOwnPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

inline int Round::LinesCouldCarry(int iLines) const {
  if (occupancyMs.empty() || iLines <= 0) return -1;
  const double dTaken = Median(occupancyMs);
  std::vector<double> freeAt;  // of each line taken
  int iCarried = 0;
  for (double dAt : invitesAtMs) {
    freeAt.erase(std::remove_if(freeAt.begin(), freeAt.end(), [&](double d) { return d <= dAt; }),
                 freeAt.end());
    if (static_cast<int>(freeAt.size()) >= iLines) continue;
    freeAt.push_back(dAt + dTaken);
    ++iCarried;
  }
  return iCarried;
}

// ---- The calls on the wire

// Replaces every mark in the line.
inline void Fill(std::string* pLine, const std::string& mark, const std::string& value) {
  for (size_t at = pLine->find(mark); at != std::string::npos; at = pLine->find(mark, at))
    pLine->replace(at, mark.size(), value);
}

// The scenario of a load in dir: the tone's path and the hold in place
// (sipp takes a time-out of 0 as none: 1 ms at the least), and the
// rtp_stream lines dropped when the calls carry no media.
inline std::string WriteScenario(const std::string& dir, const Load& load) {
  const std::string tone = dir + "/tone.wav";
  std::system(("sox -n -r 8000 -c 1 -e u-law " + tone + " synth 5 sine 440 2>/dev/null").c_str());
  std::ifstream in(CALL_LOAD_SCENARIO);
  std::ofstream out(dir + "/held_call.xml");
  for (std::string line; std::getline(in, line);) {
    if (line.find("rtp_stream") != std::string::npos && !load.bMedia) continue;
    Fill(&line, "@TONE@", tone);
    Fill(&line, "@HOLD@", std::to_string(std::max(load.iHoldMs, 1)));
    out << line << "\n";
  }
  return dir + "/held_call.xml";
}

struct CallOnWire {
  double dInvite = -1, dAnswer = -1, dRefusal = -1, dFirstRtp = -1, dSecondRtp = -1, dEnd = -1;
  int iInvites = 0;
  std::set<std::string> finalTags;
  bool bEnded = false;
  bool bHeld = false;  // the side sent a re-INVITE
  double dHoldFrom = -1;  // the side's hold standing since, or -1
  double dHeldMs = 0;     // the side's holds that ended
  // A re-INVITE of the side's: a hold (sendonly or inactive) or not.
  void ReInvite(double dAt, const std::string& attributes) {
    bHeld = true;
    const bool bHold = attributes.find("sendonly") != std::string::npos ||
                       attributes.find("inactive") != std::string::npos;
    if (bHold && dHoldFrom < 0) dHoldFrom = dAt;
    if (!bHold && dHoldFrom >= 0) {
      dHeldMs += dAt - dHoldFrom;
      dHoldFrom = -1;
    }
  }
  // From the 200 to the BYE answered, less the side's holds.
  double UnheldMs() const {
    return dEnd - dAnswer - dHeldMs - (dHoldFrom >= 0 ? dEnd - dHoldFrom : 0);
  }
};

// Reads the capture's lines (time, ports, Call-ID, method, status, CSeq
// method, To tag, SDP media port, SDP media attributes) into the round:
// sipp's own requests and
// the side's answers to them (a side's re-INVITE and sipp's answer are the
// call's business, not its set-up). A call's first RTP is the first packet
// the side sends from the port its 200 named, after that 200; then its second.
inline void ReadWire(const std::vector<std::string>& lines, uint16_t usSipPort,
                     uint16_t usMediaPort, Round* pRound) {
  std::map<std::string, CallOnWire> calls;
  std::map<int, CallOnWire*> awaitingRtp;  // by the side's media port
  for (const std::string& line : lines) {
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
    f.resize(10);
    const double dAt = std::atof(f[0].c_str()) * 1000.0;
    if (f[3].empty()) {  // RTP on sipp's media port
      if (std::atoi(f[1].c_str()) == usMediaPort) ++pRound->lRtpToSide;
      if (std::atoi(f[2].c_str()) != usMediaPort) continue;
      ++pRound->lRtpFromSide;
      auto waiting = awaitingRtp.find(std::atoi(f[1].c_str()));
      if (waiting == awaitingRtp.end()) continue;
      CallOnWire& call = *waiting->second;
      (call.dFirstRtp < 0 ? call.dFirstRtp : call.dSecondRtp) = dAt;
      if (call.dSecondRtp >= 0) awaitingRtp.erase(waiting);
      continue;
    }
    const bool bFromSipp = std::atoi(f[1].c_str()) == usSipPort;
    CallOnWire& call = calls[f[3]];
    if (f[4] == "INVITE" && !bFromSipp) call.ReInvite(dAt, f[9]);
    if (f[4].empty() == bFromSipp) continue;  // sipp's answers, the side's requests
    const int iStatus = std::atoi(f[5].c_str());
    if (f[4] == "INVITE") {
      if (call.iInvites++ == 0) call.dInvite = dAt;
    } else if (f[6] == "INVITE" && iStatus >= 200) {
      call.finalTags.insert(f[7]);
      double& dFirst = iStatus < 300 ? call.dAnswer : call.dRefusal;
      if (dFirst < 0 && iStatus < 300 && std::atoi(f[8].c_str()) > 0)
        awaitingRtp[std::atoi(f[8].c_str())] = &call;
      if (dFirst < 0) dFirst = dAt;
    } else if (f[6] == "BYE" && iStatus == 200 && !call.bEnded) {
      call.bEnded = true;
      call.dEnd = dAt;
    }
  }
  std::vector<const CallOnWire*> byInvite;
  for (const auto& entry : calls) byInvite.push_back(&entry.second);
  std::sort(byInvite.begin(), byInvite.end(),
            [](const CallOnWire* a, const CallOnWire* b) { return a->dInvite < b->dInvite; });
  for (const CallOnWire* pCall : byInvite) {
    const CallOnWire& call = *pCall;
    if (call.dFirstRtp >= 0) pRound->firstRtpMs.push_back(call.dFirstRtp - call.dAnswer);
    if (call.dSecondRtp >= 0) pRound->secondRtpMs.push_back(call.dSecondRtp - call.dAnswer);
    pRound->iInviteCopies += std::max(call.iInvites - 1, 0);
    pRound->iTwoTags += call.finalTags.size() > 1;
    if (call.bEnded) ++pRound->iCompleted;
    if (call.bEnded && call.bHeld) ++pRound->iHeld;
    if (call.dInvite >= 0) pRound->invitesAtMs.push_back(call.dInvite);
    if (call.bEnded && call.dInvite >= 0)
      pRound->occupancyMs.push_back(call.dEnd - call.dInvite);
    if (call.bEnded && call.dAnswer >= 0) {
      pRound->dCallSeconds += (call.dEnd - call.dAnswer) / 1000;
      pRound->dUnheldSeconds += call.UnheldMs() / 1000;
    }
    if (call.dAnswer >= 0 && call.dInvite >= 0) pRound->setupsMs.push_back(call.dAnswer - call.dInvite);
    if (call.dRefusal >= 0 && call.dAnswer < 0) {
      ++pRound->iRefused;
      if (call.dInvite >= 0) pRound->refusalsMs.push_back(call.dRefusal - call.dInvite);
    }
  }
}

// sipp's load against the target from usSipPort (one the kernel hands out
// when 0: a side whose line takes calls from its proxy alone is given
// sipp's port as its proxy's); the round as the wire shows it.
inline Round PlaceCalls(const std::string& target, const Load& load, const std::string& dir,
                        uint16_t usSipPort = 0) {
  if (usSipPort == 0) usSipPort = FreeLoopbackPort();
  const uint16_t usMediaPort = FreeLoopbackPorts(4);
  const std::string scenario = WriteScenario(dir, load);
  LoopbackCapture capture(dir, "udp port " + std::to_string(usSipPort) + " or udp port " +
                                   std::to_string(usMediaPort));
  const int iRunSeconds = static_cast<int>(load.iCalls / load.dRate) + load.iHoldMs / 1000 + 60;
  RunSipp({target, "-sf", scenario, "-m", std::to_string(load.iCalls), "-r",
           std::to_string(load.dRate), "-rp", "1000", "-l", std::to_string(load.iCalls), "-i", kOurAddress, "-p", std::to_string(usSipPort), "-mp",
           std::to_string(usMediaPort), "-t", "u1", "-timeout", std::to_string(iRunSeconds) + "s",
           "-nostdin"});
  Round round;
  ReadWire(capture.Fields("udp",
                          {"frame.time_epoch", "udp.srcport", "udp.dstport", "sip.Call-ID",
                           "sip.Method", "sip.Status-Code", "sip.CSeq.method", "sip.to.tag",
                           "sdp.media.port", "sdp.media_attr"},
                          {"-d", "udp.port==" + std::to_string(usSipPort) + ",sip"}),
           usSipPort, usMediaPort, &round);
  round.iFailed = load.iCalls - round.iCompleted - round.iRefused;
  return round;
}

// ---- The peers

// baresip answering every call at once, as many at a time as the load's
// lines (any number without); with media its audio is a tone from a file
// and what it hears goes to another, without it has no audio source and
// sends no RTP.
inline std::unique_ptr<PeerProcess> StartBaresip(const std::string& dir, const Load& load) {
  const bool bMedia = load.bMedia;
  std::ofstream config(dir + "/config");
  config << "poll_method poll\nsip_listen " << kPeerAddress << ":" << kPeerPort
         << "\ncall_max_calls " << (load.iLines > 0 ? load.iLines : 100000) << "\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\n"
         << "module_app account.so\n";
  if (bMedia) {
    std::system(
        ("sox -n -r 8000 -c 1 -b 16 " + dir + "/own.wav synth 5 sine 440 2>/dev/null").c_str());
    config << "module aufile.so\naudio_player aufile," << dir << "/heard.wav\naudio_source aufile,"
           << dir << "/own.wav\naudio_alert aufile,/dev/null\n";
  }
  config.close();
  std::ofstream(dir + "/accounts") << "<sip:bob@" << kPeerAddress << ">;regint=0;answermode=auto\n";
  auto baresip = std::make_unique<PeerProcess>(
      std::vector<std::string>{"/usr/bin/baresip", "-f", dir}, dir + "/baresip.log");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return baresip;
}

inline std::string PeerTarget() { return std::string(kPeerAddress) + ":" + std::to_string(kPeerPort); }

inline Side BaresipSide() {
  return {"baresip", [](const Load& load, const std::string& dir) {
            std::unique_ptr<PeerProcess> baresip = StartBaresip(dir, load);
            Round round = PlaceCalls(PeerTarget(), load, dir);
            round.lPeakKiB = PeakKiB("/proc/" + std::to_string(baresip->Pid()) + "/status");
            return round;
          }};
}

// sipp's own UAS (its built-in scenario), echoing every RTP packet when the
// calls carry media; it takes every call at once, whatever the lines.
inline Side SippUasSide() {
  return {"sipp-uas", [](const Load& load, const std::string& dir) {
            std::vector<std::string> args{kSippPath, "-sn", "uas", "-i", kPeerAddress,
                                          "-p", std::to_string(kPeerPort), "-nostdin",
                                          "-mp", std::to_string(FreeLoopbackPorts(4))};
            if (load.bMedia) args.push_back("-rtp_echo");
            PeerProcess uas(args, dir + "/uas.log");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Round round = PlaceCalls(PeerTarget(), load, dir);
            round.lPeakKiB = PeakKiB("/proc/" + std::to_string(uas.Pid()) + "/status");
            return round;
          },
          false};
}

// sipp and baresip at hand, and the program in a namespace of its own with
// the veth pair, the SIP calls' routing installed; false (with the reason
// printed) otherwise. Called once, first thing in main.
inline bool EnterNetwork() {
  if (access(kSippPath, X_OK) != 0 || access("/usr/bin/baresip", X_OK) != 0) {
    std::fprintf(stderr, "sipp (sip-tester) or baresip (baresip-core) is not installed\n");
    return false;
  }
  if (unshare(CLONE_NEWNET) != 0 || !Ip({"link", "set", "lo", "up"}) ||
      !Ip({"link", "add", "ostb0", "type", "veth", "peer", "name", "ostb1"}) ||
      !Ip({"addr", "add", "10.80.0.1/24", "dev", "ostb0"}) ||
      !Ip({"addr", "add", "10.80.0.2/24", "dev", "ostb1"}) ||
      !Ip({"link", "set", "ostb0", "up"}) || !Ip({"link", "set", "ostb1", "up"})) {
    std::fprintf(stderr, "no network namespace with a veth pair here\n");
    return false;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Qor_SipCallInstallRouting();
  return true;
}

// Calls without media, hung up at once after the ACK, three seconds (and at
// least 200 calls) of each rate: the rates on the command line, or the
// defaults.
inline std::vector<Load> SignallingLoads(int argc, char** argv, const std::vector<double>& defaults) {
  std::vector<double> rates;
  for (int i = 1; i < argc; i++)
    if (std::atof(argv[i]) > 0) rates.push_back(std::atof(argv[i]));
  if (rates.empty()) rates = defaults;
  std::vector<Load> loads;
  for (double dRate : rates) loads.push_back(Load::Of(dRate, 3, 200, 0, false));
  return loads;
}

// ---- Printing

inline double PerCallSecond(long lPackets, double dSeconds) {
  return dSeconds > 0 ? static_cast<double>(lPackets) / dSeconds : 0.0;
}

inline void PrintRound(const Side& side, const Load& load, int iRound, const Round& r) {
  std::printf(
      "%7.1f calls/s, round %d, %-9s %4d of %4d completed (%d put on hold), %4d refused, "
      "%3d failed: carried %6.1f calls/s; INVITE to 200 median %.1f ms, p99 %.1f ms",
      load.dRate, iRound + 1, side.name.c_str(), r.iCompleted, load.iCalls, r.iHeld, r.iRefused,
      r.iFailed, r.Carried(load), Median(r.setupsMs), Quantile(r.setupsMs, 0.99));
  if (!r.refusalsMs.empty())
    std::printf("; to the refusal median %.1f ms, at most %.1f ms", Median(r.refusalsMs),
                Quantile(r.refusalsMs, 1.0));
  if (!r.setupsMs.empty()) std::printf("; the first call's %.1f ms", r.setupsMs[0]);
  if (r.setupsMs.size() >= 110)
    std::printf(", the 91st-110th's median %.1f ms",
                Median(std::vector<double>(r.setupsMs.begin() + 90, r.setupsMs.begin() + 110)));
  if (load.bMedia)
    std::printf("; RTP %ld to it, %ld from it (%.0f and %.0f a second of call; from it %.0f a "
                "second of call it had not put on hold, %.0f %% of the time), its 200 to its first "
                "RTP median %.1f ms, p90 %.1f ms, to its second median %.1f ms",
                r.lRtpToSide, r.lRtpFromSide, PerCallSecond(r.lRtpToSide, r.dCallSeconds),
                PerCallSecond(r.lRtpFromSide, r.dCallSeconds),
                PerCallSecond(r.lRtpFromSide, r.dUnheldSeconds),
                r.dCallSeconds > 0 ? 100 * r.dUnheldSeconds / r.dCallSeconds : 0.0,
                Median(r.firstRtpMs), Quantile(r.firstRtpMs, 0.9), Median(r.secondRtpMs));
  const int iCould = side.bLines ? r.LinesCouldCarry(load.iLines) : -1;
  if (iCould > 0)
    std::printf("; %d line%s taking each call %.0f ms could carry %d of these, it carried %.0f %%",
                load.iLines, load.iLines > 1 ? "s" : "", Median(r.occupancyMs), iCould,
                100.0 * r.iCompleted / iCould);
  std::printf("; INVITEs sent again %d, answered under two To tags %d; peak resident %ld KiB\n",
              r.iInviteCopies, r.iTwoTags, r.lPeakKiB);
  if (!r.note.empty()) std::printf("      %s\n", r.note.c_str());
}

// One figure of each round of a side.
template <typename Figure>
std::vector<double> PerRound(const std::vector<Round>& rounds, Figure figure) {
  std::vector<double> values;
  for (const Round& r : rounds) values.push_back(figure(r));
  return values;
}

// The rate's summary: each side's medians over the rounds, and the first
// side's ratios against each other side (min / median / max over rounds).
inline void PrintSummary(const std::vector<Side>& sides, const Load& load,
                         const std::vector<std::vector<Round>>& rounds) {
  auto carried = [&](const Round& r) { return r.Carried(load); };
  auto setup = [](const Round& r) { return Median(r.setupsMs); };
  auto setup99 = [](const Round& r) { return Quantile(r.setupsMs, 0.99); };
  auto firstRtp = [](const Round& r) { return Median(r.firstRtpMs); };
  auto secondRtp = [](const Round& r) { return Median(r.secondRtpMs); };
  auto unheldRtp = [](const Round& r) { return PerCallSecond(r.lRtpFromSide, r.dUnheldSeconds); };
  std::printf("%7.1f calls/s, hold %d ms, %s, medians of %zu rounds:", load.dRate, load.iHoldMs,
              load.bMedia ? "media both ways" : "no media", rounds[0].size());
  auto share = [&](const Round& r) {
    const int iCould = r.LinesCouldCarry(load.iLines);
    return iCould > 0 ? 100.0 * r.iCompleted / iCould : -1;
  };
  // How many calls the set-up figures stand on: a median of two calls means little.
  auto answered = [](const Round& r) { return static_cast<double>(r.setupsMs.size()); };
  for (size_t s = 0; s < sides.size(); ++s) {
    std::printf(" %s %.1f calls/s (set-up %.1f ms, p99 %.1f ms, of %.0f calls answered a round; "
                "200 to first RTP %.1f ms, to second %.1f ms",
                sides[s].name.c_str(), Median(PerRound(rounds[s], carried)),
                Median(PerRound(rounds[s], setup)), Median(PerRound(rounds[s], setup99)),
                Median(PerRound(rounds[s], answered)), Median(PerRound(rounds[s], firstRtp)),
                Median(PerRound(rounds[s], secondRtp)));
    const double dShare = sides[s].bLines ? Median(PerRound(rounds[s], share)) : -1;
    if (dShare >= 0) std::printf("; %.0f %% of what its lines could carry", dShare);
    if (load.bMedia)
      std::printf("; RTP from it %.0f a second of call not on hold",
                  Median(PerRound(rounds[s], unheldRtp)));
    std::printf(")%s", s + 1 < sides.size() ? ";" : "\n");
  }
  if (load.iLines > 0)
    std::printf("      each side but sipp's UAS takes %d calls at once, each held %d ms after its "
                "ACK: about %.1f calls/s at most, so a ratio of calls carried near 1.00 says both "
                "met that cap\n",
                load.iLines, load.iHoldMs, load.iLines * 1000.0 / load.iHoldMs);
  for (size_t s = 1; s < sides.size(); ++s)
    std::printf("      ratio %s/%s (min / median / max): calls carried %s; set-up median %s, p99 "
                "%s; 200 to first RTP %s, to second %s\n",
                sides[0].name.c_str(), sides[s].name.c_str(),
                Ratios(PerRound(rounds[0], carried), PerRound(rounds[s], carried)).c_str(),
                Ratios(PerRound(rounds[0], setup), PerRound(rounds[s], setup)).c_str(),
                Ratios(PerRound(rounds[0], setup99), PerRound(rounds[s], setup99)).c_str(),
                Ratios(PerRound(rounds[0], firstRtp), PerRound(rounds[s], firstRtp)).c_str(),
                Ratios(PerRound(rounds[0], secondRtp), PerRound(rounds[s], secondRtp)).c_str());
}

// Each load against every side for the given rounds, the first side being
// ours; one line per round and side, and each load's summary. In the
// network EnterNetwork made.
inline void CompareSides(const std::vector<Side>& sides, const std::vector<Load>& loads, int iRounds) {
  for (const Load& load : loads) {
    std::vector<std::vector<Round>> rounds(sides.size());
    for (int r = 0; r < iRounds; ++r) {
      for (size_t k = 0; k < sides.size(); ++k) {
        const size_t s = (r + k) % sides.size();
        TempDir dir;
        rounds[s].push_back(sides[s].run(load, dir.Path()));
        PrintRound(sides[s], load, r, rounds[s].back());
      }
    }
    PrintSummary(sides, load, rounds);
  }
}

}  // namespace call_load

#endif
