// Feeds a fuzz input to one fresh decoder as a stream of payloads of
// arbitrary sizes: each payload is one length byte followed by up to that
// many bytes. Every payload is copied into a buffer of exactly its size, so
// that any read past its end is caught by AddressSanitizer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

template <typename State, typename Decode>
int DecodePayloadStream(const uint8_t* data, size_t size, State* (*create)(),
                        void (*destroy)(State*), Decode decode) {
  State* state = create();
  size_t at = 0;
  while (at < size) {
    size_t length = data[at++];
    if (length > size - at) length = size - at;
    std::vector<uint8_t> payload(data + at, data + at + length);
    decode(state, payload.empty() ? nullptr : payload.data(), payload.size());
    at += length;
  }
  destroy(state);
  return 0;
}
