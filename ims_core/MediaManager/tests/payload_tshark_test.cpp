// What we put on the wire, read by tshark: AMR payloads of both RFC 4867
// modes (speech and SID frames) and RFC 4733 telephone events, written into
// a capture file by the test and dissected without a malformed packet or a
// warning, with the frame types, digits and end bits we sent.
#include <sstream>

#include "oracle_run.h"
#include "payload_support.h"
#include "temp_dir.h"
#include "test_bytes.h"

namespace {

constexpr uint16_t kPort = 40000;

void Be16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<T_Qor_UInt8>(v >> 8));
  b.push_back(static_cast<T_Qor_UInt8>(v));
}
void Le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<T_Qor_UInt8>(v >> (8 * i)));
}

// One RTP packet in an IPv4/UDP datagram, as a raw-IP capture record.
Bytes Record(uint16_t seq, T_Qor_UInt8 pt, T_Qor_UInt8 marker, const Bytes& payload) {
  Bytes rtp = {0x80, static_cast<T_Qor_UInt8>(marker << 7 | pt)};
  Be16(rtp, seq);
  for (uint32_t v : {160u * seq, 0x1234u}) {
    Be16(rtp, v >> 16);
    Be16(rtp, v & 0xFFFF);
  }
  rtp.insert(rtp.end(), payload.begin(), payload.end());
  Bytes ip = {0x45, 0};
  Be16(ip, 28 + rtp.size());
  ip.insert(ip.end(), {0, 0, 0, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1});
  uint32_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum += ip[i] << 8 | ip[i + 1];
  sum = (sum & 0xFFFF) + (sum >> 16);
  ip[10] = static_cast<T_Qor_UInt8>(~sum >> 8);
  ip[11] = static_cast<T_Qor_UInt8>(~sum);
  Be16(ip, kPort + 2);
  Be16(ip, kPort);
  Be16(ip, 8 + rtp.size());
  Be16(ip, 0);  // no UDP checksum
  ip.insert(ip.end(), rtp.begin(), rtp.end());
  Bytes record;
  Le32(record, seq);  // seconds
  Le32(record, 0);
  Le32(record, static_cast<uint32_t>(ip.size()));
  Le32(record, static_cast<uint32_t>(ip.size()));
  record.insert(record.end(), ip.begin(), ip.end());
  return record;
}

Bytes Capture(const std::vector<Bytes>& records) {
  Bytes file;
  Le32(file, 0xA1B2C3D4);
  Be16(file, 0x0400);  // version 2.4, little-endian fields
  file[4] = 2, file[5] = 0;
  file.push_back(4), file.push_back(0);
  Le32(file, 0);
  Le32(file, 0);
  Le32(file, 65535);
  Le32(file, 101);  // raw IP
  for (const Bytes& r : records) file.insert(file.end(), r.begin(), r.end());
  return file;
}

class PayloadTshark : public PayloadTest {
 protected:
  // The AMR payload our packetizer makes of these frames.
  Bytes Amr(T_Qor_UInt8 codec, const Bytes& types) {
    const T_Qor_AvmCodecParams params = AudioCodec(codec);
    std::vector<Bytes> frames;
    for (T_Qor_UInt8 ft : types)
      frames.push_back(Bytes((Qor_AvmAmrWireBits(codec, ft) + 7) / 8, 0x5A));
    auto sent = Pack(EncodedAmr(&params, types, frames));
    return sent.empty() ? Bytes() : sent[0].bytes;
  }
  // tshark's reading of a capture with the AMR mode and field list given.
  std::string Read(const std::vector<Bytes>& records, const char* pMode,
                   const std::vector<std::string>& fields, bool bProblemsOnly) {
    TempDir dir;
    const std::string path = dir.Path() + "/media.pcap";
    const Bytes capture = Capture(records);
    WriteAll(path, std::string(capture.begin(), capture.end()));
    std::vector<std::string> args = {"tshark",
                                     "-r",
                                     path,
                                     "-d",
                                     "udp.port==40000,rtp",
                                     "-d",
                                     "rtp.pt==97,amr",
                                     "-d",
                                     "rtp.pt==101,rtpevent",
                                     "-o",
                                     std::string("amr.encoding.version:") + pMode};
    if (bProblemsOnly) {
      args.insert(args.end(), {"-Y", "_ws.malformed || _ws.expert.severity >= \"Warning\""});
    } else {
      args.insert(args.end(), {"-T", "fields"});
      for (const std::string& f : fields) args.insert(args.end(), {"-e", f});
    }
    std::string out;
    EXPECT_TRUE(Oracle_Run(args, &out));
    return out;
  }
};

TEST_F(PayloadTshark, AmrOfBothModesAndTelephoneEventsReadCleanly) {
  const Bytes event5 = {5, 0x0A, 0x00, 0xA0}, event5End = {5, 0x8A, 0x03, 0x20};
  struct Mode {
    T_Qor_UInt8 codec;
    const char* name;
  };
  for (const Mode& mode : {Mode{4, "RFC 3267 octet aligned"}, Mode{3, "RFC 3267 BW-efficient"}}) {
    const std::vector<Bytes> records = {Record(1, 97, 1, Amr(mode.codec, {7})),
                                        Record(2, 97, 0, Amr(mode.codec, {7, 7, 7})),
                                        Record(3, 97, 0, Amr(mode.codec, {2, 8})),
                                        Record(4, 97, 0, Amr(mode.codec, {8})),
                                        Record(5, 101, 1, event5),
                                        Record(6, 101, 0, event5End)};
    EXPECT_EQ(Read(records, mode.name, {}, true), "") << mode.name;
    EXPECT_EQ(Read(records, mode.name,
                   {"amr.nb.toc.ft", "rtpevent.event_id", "rtpevent.end_of_event"}, false),
              "7\t\t\n7,7,7\t\t\n2,8\t\t\n8\t\t\n\t5\t0\n\t5\t1\n")
        << mode.name;
  }
}

}  // namespace
