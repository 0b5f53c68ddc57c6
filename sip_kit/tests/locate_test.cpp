// Server location over a table of DNS answers: which records are asked for,
// the order of the addresses found, and answers that are malformed.
#include <gtest/gtest.h>

#include "ifx_sip_transaction.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kA = 1, kSrv = 33, kNaptr = 35;

// Builds one DNS answer message for a name with records of one type.
class Answer {
 public:
  Answer(const std::string& sName, int iType) {
    // A successful response with one question and, so far, no answers; Record() counts those up as
    // it adds them.
    aucMsg = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0};
    Name(sName);
    U16(iType);
    U16(1);
  }
  Answer& Naptr(int iOrder, int iPref, const std::string& sFlags, const std::string& sService,
                const std::string& sTarget) {
    return Record(kNaptr, [&] {
      U16(iOrder);
      U16(iPref);
      Text(sFlags);
      Text(sService);
      // The regular expression field stays empty, so the target name that follows is the
      // replacement.
      Text("");
      Name(sTarget);
    });
  }
  Answer& Srv(int iPriority, int iWeight, int iPort, const std::string& sTarget) {
    return Record(kSrv, [&] {
      U16(iPriority);
      U16(iWeight);
      U16(iPort);
      Name(sTarget);
    });
  }
  Answer& A(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return Record(kA, [&] { aucMsg.insert(aucMsg.end(), {a, b, c, d}); });
  }
  std::vector<uint8_t> aucMsg;

 private:
  template <typename F>
  Answer& Record(int iType, F fill) {
    // A compression pointer to offset 12, just past the fixed header, where the constructor wrote
    // the name. It stays right only while the question comes first.
    aucMsg.insert(aucMsg.end(), {0xC0, 0x0C});  // the question's name
    U16(iType);
    U16(1);
    aucMsg.insert(aucMsg.end(), {0, 0, 0, 60});
    // The data length is known only after fill() has run, so two zero bytes hold its place and are
    // overwritten afterwards. An SRV record for t.example.org has 6 bytes of numbers and 15 of
    // name, so they become 0x00 0x15.
    const size_t uiLenAt = aucMsg.size();
    U16(0);
    fill();
    const size_t uiLen = aucMsg.size() - uiLenAt - 2;
    aucMsg[uiLenAt] = static_cast<uint8_t>(uiLen >> 8);
    aucMsg[uiLenAt + 1] = static_cast<uint8_t>(uiLen);
    // Low byte of the answer count; the high byte is never touched, so a message can hold at most
    // 255 records.
    ++aucMsg[7];
    return *this;
  }
  void U16(int iValue) {
    aucMsg.push_back(static_cast<uint8_t>(iValue >> 8));
    aucMsg.push_back(static_cast<uint8_t>(iValue));
  }
  void Text(const std::string& s) {
    aucMsg.push_back(static_cast<uint8_t>(s.size()));
    aucMsg.insert(aucMsg.end(), s.begin(), s.end());
  }
  void Name(const std::string& sName) {
    size_t uiStart = 0;
    while (uiStart < sName.size()) {
      size_t uiDot = sName.find('.', uiStart);
      if (uiDot == std::string::npos) uiDot = sName.size();
      Text(sName.substr(uiStart, uiDot - uiStart));
      uiStart = uiDot + 1;
    }
    // The zero-length root label ends the name; an empty name consists of this byte alone.
    aucMsg.push_back(0);
  }
};

struct FakeDns {
  std::map<std::pair<std::string, int>, std::vector<uint8_t>> answers;
  std::vector<std::string> asked;

  void Add(const Answer& answer, const std::string& sName, int iType) {
    answers[{sName, iType}] = answer.aucMsg;
  }

  // Static so that it can be passed as a plain function pointer; the table itself arrives through
  // pCtx. The question is logged before the search, so failed lookups appear in asked too. An
  // unknown name and an answer larger than the buffer both give -1.
  static int Query(void* pCtx, const char* pName, int iType, uint8_t* pBuf, uint16_t usSize) {
    FakeDns* pDns = static_cast<FakeDns*>(pCtx);
    pDns->asked.push_back(std::string(pName) + "/" + std::to_string(iType));
    auto it = pDns->answers.find({pName, iType});
    if (it == pDns->answers.end() || it->second.size() > usSize) return -1;
    memcpy(pBuf, it->second.data(), it->second.size());
    return static_cast<int>(it->second.size());
  }

  // The defaults, port 0 and any transport, leave both to DNS. The log in asked is not cleared
  // between calls, so it grows over all lookups made on one table.
  std::vector<std::string> Locate(const char* pHost, uint16_t usPort = 0,
                                  uint8_t ucTransport = IFX_SIP_TRANSPORT_ANY) {
    x_IFX_SIP_Peer target{};
    strcpy(target.acAddress, pHost);
    target.usPort = usPort;
    target.ucTransport = ucTransport;
    x_IFX_SIP_Peer out[8];
    const int iCount = IFX_SIP_Locate(&FakeDns::Query, this, &target, out, 8);
    std::vector<std::string> found;
    for (int i = 0; i < iCount; ++i)
      found.push_back(std::string(out[i].ucTransport == IFX_SIP_TCP ? "tcp:" : "udp:") +
                      out[i].acAddress + ":" + std::to_string(out[i].usPort));
    return found;
  }
};

void AddHost(FakeDns& dns, const std::string& sName, uint8_t ucLast) {
  dns.Add(Answer(sName, kA).A(10, 0, 0, ucLast), sName, kA);
}

TEST(ServerLocation, NaptrChoosesTransportsInOrderThenSrvThenAddresses) {
  FakeDns dns;
  // The records are added out of order on purpose: TCP with order 10 must come before UDP with
  // order 20. The SIPS entry has the lowest order, but no SRV records exist for its target and it
  // adds no address.
  dns.Add(Answer("example.org", kNaptr)
              .Naptr(20, 10, "s", "SIP+D2U", "_sip._udp.example.org")
              .Naptr(10, 10, "s", "SIP+D2T", "_sip._tcp.example.org")
              .Naptr(5, 10, "s", "SIPS+D2T", "_sips._tcp.example.org"),
          "example.org", kNaptr);
  dns.Add(Answer("_sip._tcp.example.org", kSrv).Srv(1, 0, 5070, "t.example.org"),
          "_sip._tcp.example.org", kSrv);
  // Priority 1 puts a first. Within priority 2 the heavier c (50) is expected before b (10), a
  // fixed order rather than a weighted random draw.
  dns.Add(Answer("_sip._udp.example.org", kSrv)
              .Srv(2, 10, 5062, "b.example.org")
              .Srv(1, 5, 5061, "a.example.org")
              .Srv(2, 50, 5063, "c.example.org"),
          "_sip._udp.example.org", kSrv);
  AddHost(dns, "t.example.org", 9);
  AddHost(dns, "a.example.org", 1);
  AddHost(dns, "b.example.org", 2);
  AddHost(dns, "c.example.org", 3);
  EXPECT_EQ((std::vector<std::string>{"tcp:10.0.0.9:5070", "udp:10.0.0.1:5061", "udp:10.0.0.3:5063",
                                      "udp:10.0.0.2:5062"}),
            dns.Locate("example.org"));
}

TEST(ServerLocation, WithoutNaptrSrvOfEachTransportThenTheBareHost) {
  FakeDns dns;
  dns.Add(Answer("_sip._tcp.example.org", kSrv).Srv(1, 0, 5070, "t.example.org"),
          "_sip._tcp.example.org", kSrv);
  AddHost(dns, "t.example.org", 9);
  AddHost(dns, "example.org", 7);
  EXPECT_EQ(std::vector<std::string>{"tcp:10.0.0.9:5070"}, dns.Locate("example.org"));
  FakeDns bare;
  AddHost(bare, "example.org", 7);
  EXPECT_EQ(std::vector<std::string>{"udp:10.0.0.7:5060"}, bare.Locate("example.org"));
}

TEST(ServerLocation, PortOrTransportInTheTargetNarrowTheLookups) {
  FakeDns dns;
  dns.Add(Answer("example.org", kNaptr).Naptr(10, 10, "s", "SIP+D2U", "_sip._udp.example.org"),
          "example.org", kNaptr);
  dns.Add(Answer("_sip._tcp.example.org", kSrv).Srv(1, 0, 5070, "t.example.org"),
          "_sip._tcp.example.org", kSrv);
  AddHost(dns, "t.example.org", 9);
  AddHost(dns, "example.org", 7);
  // An explicit port skips NAPTR and SRV: the log shows only the A (1) and AAAA (28) questions. It
  // has to be checked before the next lookup adds to it.
  EXPECT_EQ(std::vector<std::string>{"udp:10.0.0.7:5080"}, dns.Locate("example.org", 5080));
  EXPECT_EQ((std::vector<std::string>{"example.org/1", "example.org/28"}), dns.asked);
  EXPECT_EQ(std::vector<std::string>{"tcp:10.0.0.9:5070"},
            dns.Locate("example.org", 0, IFX_SIP_TCP));
  // A numeric address is used as it stands; the table has no entry for it.
  EXPECT_EQ(std::vector<std::string>{"udp:192.0.2.1:5060"}, dns.Locate("192.0.2.1"));
}

TEST(ServerLocation, MalformedAnswersYieldNoAddresses) {
  std::vector<uint8_t> loop = Answer("example.org", kA).A(10, 0, 0, 1).aucMsg;
  // The A record fills the last 16 bytes: pointer 2, type 2, class 2, TTL 4, length 2, address 4.
  // The message is 45 bytes long, so the pointer sits at offset 29 and now refers to 29, which a
  // reader that follows it blindly would never leave.
  loop[loop.size() - 16] = 0xC0;  // the record's name points at itself
  loop[loop.size() - 15] = static_cast<uint8_t>(loop.size() - 16);
  std::vector<uint8_t> truncated = Answer("example.org", kA).A(10, 0, 0, 1).aucMsg;
  // Leaves two of the four address bytes, while the length field still says 4.
  truncated.resize(truncated.size() - 2);
  std::vector<uint8_t> failed = Answer("example.org", kA).A(10, 0, 0, 1).aucMsg;
  // The address record stays in the message, so only the response code tells the reader to ignore
  // it.
  failed[3] = 0x83;  // NXDOMAIN
  std::vector<uint8_t> overlong = Answer("example.org", kA).A(10, 0, 0, 1).aucMsg;
  overlong[overlong.size() - 5] = 0xFF;  // rdata length beyond the message
  // The last case, five zero bytes, is shorter than the 12-byte DNS header.
  for (const std::vector<uint8_t>& bytes :
       {loop, truncated, failed, overlong, std::vector<uint8_t>(5, 0)}) {
    FakeDns dns;
    dns.answers[{"example.org", kA}] = bytes;
    // The port sends the lookup straight to the address records, so the damaged A answer is the
    // one being read; the AAAA question finds no entry.
    EXPECT_TRUE(dns.Locate("example.org", 5060).empty());
  }
}

}  // namespace
