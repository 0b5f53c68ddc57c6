// Reading SigComp headers, writing NACKs and the stream record marking.
#include "vorn_sigcomp_format.h"

namespace vorn {

namespace {

// The top five bits must all be ones, so header bytes run from 0xF8 to 0xFF; the low three bits
// carry the feedback flag and the length code.
constexpr uint8_t kHeaderMask = 0xF8;
constexpr size_t kNackFixedBytes = 24;  // reason, opcode, PC (2), SHA-1 (20)
constexpr size_t kMaxChunk = 128;       // 0xFF bytes one escape may carry

// Reads the returned feedback item at `pos`; false when the bytes end first.
bool ReadFeedback(const uint8_t* bytes, size_t count, size_t& pos, Bytes& item) {
  if (pos >= count) return false;
  const uint8_t first = bytes[pos++];
  // Below 0x80 the byte is itself the whole item. From 0x80 on, its low seven bits count the bytes
  // that follow: 0x83 means three more, and 0x80 gives an empty item.
  if (first < 0x80) {
    item.assign(1, first);
    return true;
  }
  const size_t n = first - 0x80u;
  if (count - pos < n) return false;
  item.assign(bytes + pos, bytes + pos + n);
  pos += n;
  return true;
}

void ReadNack(const uint8_t* bytes, size_t count, size_t pos, Header& header) {
  // The caller has checked that pos is within count, so the subtraction cannot wrap. Whatever
  // follows the 24 fixed bytes becomes the details.
  if (count - pos < kNackFixedBytes) return;  // stays incomplete
  Nack& nack = header.nack;
  nack.reason = bytes[pos];
  nack.opcode = bytes[pos + 1];
  nack.pc = static_cast<uint16_t>(bytes[pos + 2] << 8 | bytes[pos + 3]);
  nack.sha1.assign(bytes + pos + 4, bytes + pos + kNackFixedBytes);
  nack.details.assign(bytes + pos + kNackFixedBytes, bytes + count);
  header.kind = Header::Kind::nack;
}

}  // namespace

Header vorn_read_header(const uint8_t* bytes, size_t count) {
  Header header;
  if (count == 0) {
    header.kind = Header::Kind::too_short;
    return header;
  }
  if ((bytes[0] & kHeaderMask) != kHeaderMask) {
    header.kind = Header::Kind::not_sigcomp;
    return header;
  }
  size_t pos = 1;
  // Returning early leaves the kind at its default, incomplete; the length checks below do the
  // same.
  if ((bytes[0] & 0x04) && !ReadFeedback(bytes, count, pos, header.feedback)) return header;
  const unsigned len = bytes[0] & 0x03;
  if (len != 0) {
    // Codes 1, 2 and 3 give identifiers of 6, 9 and 12 bytes.
    const size_t id_length = 3 + 3 * len;
    if (count - pos < id_length) return header;
    header.state_id.assign(bytes + pos, bytes + pos + id_length);
    header.kind = Header::Kind::state;
    header.length = pos + id_length;
    return header;
  }
  if (count - pos < 2) return header;
  // Twelve bits of length, then four of destination: 0x12 0x34 gives code_len 0x123 (291) and
  // destination 4, which loads at (4 + 1) * 64 = 320.
  const size_t code_len = static_cast<size_t>(bytes[pos]) << 4 | bytes[pos + 1] >> 4;
  const unsigned destination = bytes[pos + 1] & 0x0F;
  pos += 2;
  if (destination == 0) {
    header.kind = Header::Kind::bad_location;
  } else if (code_len == 0 && destination == 1) {
    ReadNack(bytes, count, pos, header);
  } else if (count - pos < code_len) {
    header.kind = Header::Kind::too_short;
  } else {
    header.code_address = static_cast<uint16_t>((destination + 1) * 64);
    header.bytecode.assign(bytes + pos, bytes + pos + code_len);
    header.kind = Header::Kind::bytecode;
    header.length = pos + code_len;
  }
  return header;
}

Bytes vorn_write_nack(const Nack& nack) {
  // No feedback, length code 0, code_len 0 and destination 1: the combination vorn_read_header
  // takes for a NACK. The digest must be 20 bytes, or the reader splits it from the details at the
  // wrong place.
  Bytes out = {0xF8,
               0x00,
               0x01,
               nack.reason,
               nack.opcode,
               static_cast<uint8_t>(nack.pc >> 8),
               static_cast<uint8_t>(nack.pc)};
  out.insert(out.end(), nack.sha1.begin(), nack.sha1.end());
  out.insert(out.end(), nack.details.begin(), nack.details.end());
  return out;
}

Bytes vorn_record_mark(const Bytes& message) {
  Bytes out;
  out.reserve(message.size() + message.size() / 64 + 2);
  size_t i = 0;
  while (i < message.size()) {
    if (message[i] != 0xFF) {
      out.push_back(message[i++]);
      continue;
    }
    // A run is cut at 128 so that run - 1 fits in 0x7F, the largest count feed() accepts. 200
    // bytes of 0xFF become FF 7F with 127 more, then FF 47 with 71 more.
    size_t run = 0;
    while (i + run < message.size() && message[i + run] == 0xFF && run < kMaxChunk) ++run;
    out.push_back(0xFF);
    out.push_back(static_cast<uint8_t>(run - 1));
    out.insert(out.end(), run - 1, 0xFF);
    i += run;
  }
  out.push_back(0xFF);
  out.push_back(0xFF);
  return out;
}

RecordUnmarker::Status RecordUnmarker::feed(const uint8_t* bytes, size_t count, Bytes& out,
                                            size_t& used) {
  for (used = 0; used < count;) {
    const uint8_t byte = bytes[used++];
    // Counted bytes are copied unexamined, so an 0xFF among them starts no escape.
    if (count_ > 0) {
      out.push_back(byte);
      if (--count_ == 0) escape_pending_ = false;
    } else if (!escape_pending_) {
      if (byte == 0xFF) {
        escape_pending_ = true;
      } else {
        out.push_back(byte);
      }
    } else if (byte <= 0x7F) {
      // The escape itself stands for one 0xFF: FF 00 yields a single FF, and FF 02 41 42 yields FF
      // 41 42.
      out.push_back(0xFF);
      count_ = byte;
      escape_pending_ = byte > 0;
    } else {
      // The state is cleared before returning, so the next call can start on a new message. `used`
      // already includes the byte that ended this one.
      escape_pending_ = false;
      return byte == 0xFF ? ended : reserved;
    }
  }
  return more;
}

}  // namespace vorn
