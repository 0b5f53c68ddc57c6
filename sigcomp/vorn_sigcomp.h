// Signalling compression (RFC 3320 with the SIP/SDP dictionary of RFC 3485
// and the NACKs of RFC 4077). A system is an object; the vorn_sigcomp_*
// functions drive one default system for the SIP stack.
//
// Every operation does all its work before it returns and reports only
// through the callback passed with it; callbacks may call operations again.
// Data handed to a callback stays valid until the callback returns and is
// followed by 10 writable zero bytes.
#ifndef VORN_SIGCOMP_H
#define VORN_SIGCOMP_H

#include <cstdint>
#include <memory>

typedef void (*vorn_sigcomp_status_cb)(int status);
typedef void (*vorn_sigcomp_compartment_cb)(int result, uint32_t compartment_id,
                                            uintptr_t user_value);
typedef void (*vorn_sigcomp_confirm_cb)(int result, uintptr_t decompression_key);
typedef void (*vorn_sigcomp_data_cb)(uintptr_t user_value_or_key, int status, uint8_t* data,
                                     uint32_t length);
typedef void (*vorn_sigcomp_event_cb)(int code, uint32_t compartment_id);

// Results and statuses reported through the callbacks.
enum {
  VORN_SIGCOMP_CREATED = 0,  // compartment create
  VORN_SIGCOMP_ALREADY_REGISTERED = 1,
  VORN_SIGCOMP_ALREADY_EXISTS = 2,
  VORN_SIGCOMP_REMOVED = 3,  // compartment delete
  VORN_SIGCOMP_NOT_FOUND = 4,
  // decompress
  VORN_SIGCOMP_DECOMPRESSED = 0,
  VORN_SIGCOMP_MORE_INPUT = 1,
  VORN_SIGCOMP_STOPPED = 2,
  VORN_SIGCOMP_FRAMING_ERROR = 3,
  VORN_SIGCOMP_UNCONFIRMED = 4,
  VORN_SIGCOMP_SEND_NACK = 5,
  VORN_SIGCOMP_NACK_RECEIVED = 1000,  // + RFC 4077 reason (1..25); data = the digest it names
  // compress: 0, 13 and 15..18 carry a complete SigComp message to send
  VORN_SIGCOMP_COMPRESSED = 0,
  VORN_SIGCOMP_COLD_START_TOO_LONG = 13,  // over the 1024 bytes any peer surely takes
  VORN_SIGCOMP_PEER_SHORT = 15,           // 15..18: the peer announced too few resources
  VORN_SIGCOMP_SENT_UNCOMPRESSED = 23,    // data is the message as it stands: send it plain
  VORN_SIGCOMP_QUEUE_FULL = 20,
  VORN_SIGCOMP_ALREADY_PENDING = 21,
  VORN_SIGCOMP_UNKNOWN_COMPARTMENT = 22,
};

class sigcomp_system;

class vorn_sigcomp_instance {
 public:
  vorn_sigcomp_instance();
  ~vorn_sigcomp_instance();
  vorn_sigcomp_instance(const vorn_sigcomp_instance&) = delete;
  vorn_sigcomp_instance& operator=(const vorn_sigcomp_instance&) = delete;

  // Builds the system; on_done(1). A second init does nothing.
  int init(uint16_t port, vorn_sigcomp_status_cb on_done);
  // Stops the system; on_done(1). Nothing when not initialised.
  int shutdown(vorn_sigcomp_status_cb on_done);
  // Decompression memory (2048..131072, a power of two), cycles per bit
  // (16, 32, 64 or 128) and SigComp version (>= 1): on_done(1); other
  // values are refused with on_done(0) and the old ones kept.
  int configure(uint32_t memory_size, uint32_t cycles_per_bit, uint32_t version,
                vorn_sigcomp_status_cb on_done);
  // A new compartment with its state memory: on_created(result, id, user).
  int compartment_create(uintptr_t user_value, uint32_t state_memory_size, uint32_t algorithm,
                         vorn_sigcomp_compartment_cb on_created);
  int compartment_reset(uintptr_t user_value, uint32_t compartment_id,
                        vorn_sigcomp_compartment_cb on_done);
  int compartment_delete(uintptr_t user_value, uint32_t compartment_id,
                         vorn_sigcomp_compartment_cb on_deleted);
  // Names the compartment of the key's decompressed message (0: none), so
  // that its state changes apply: on_done(1), or 0 when nothing was pending.
  int decompression_confirm(uint32_t compartment_id, uintptr_t decompression_key,
                            vorn_sigcomp_confirm_cb on_done);
  // Forgets what the key holds (a stream's unfinished message, one not yet
  // confirmed, what waits), as when its connection closed: on_done(1), or
  // 0 when it held nothing.
  int decompression_abandon(uintptr_t decompression_key, vorn_sigcomp_confirm_cb on_done);
  // Received bytes of one peer (key); `stream` for stream transports: a
  // stream key keeps a message's bytes until its end arrives.
  int decompress(uintptr_t decompression_key, int stream, const uint8_t* data, uint32_t length,
                 vorn_sigcomp_data_cb on_result);
  int compress(uint32_t compartment_id, uintptr_t user_value, int stream, const uint8_t* data,
               uint32_t length, vorn_sigcomp_data_cb on_result);
  int select_algorithm(uint32_t compartment_id, uint32_t algorithm, vorn_sigcomp_event_cb on_event);

  // For tests: the cycles the last finished message used, and the states held.
  uint64_t test_last_cycles() const;
  size_t test_state_count() const;

 private:
  struct Settings;
  std::unique_ptr<Settings> settings_;
  std::unique_ptr<sigcomp_system> system_;
};

// The default system, for the SIP stack's hooks. Each answers 1.
int vorn_sigcomp_init(uint16_t port, vorn_sigcomp_status_cb on_done);
int vorn_sigcomp_shutdown(vorn_sigcomp_status_cb on_done);
int vorn_sigcomp_configure(uint32_t memory_size, uint32_t cycles_per_bit, uint32_t version,
                           vorn_sigcomp_status_cb on_done);
int vorn_sigcomp_compartment_create(uintptr_t user_value, uint32_t state_memory_size,
                                    uint32_t algorithm, vorn_sigcomp_compartment_cb on_created);
int vorn_sigcomp_compartment_reset(uintptr_t user_value, uint32_t compartment_id,
                                   vorn_sigcomp_compartment_cb on_done);
int vorn_sigcomp_compartment_delete(uintptr_t user_value, uint32_t compartment_id,
                                    vorn_sigcomp_compartment_cb on_deleted);
int vorn_sigcomp_decompression_confirm(uint32_t compartment_id, uintptr_t decompression_key,
                                       vorn_sigcomp_confirm_cb on_done);
int vorn_sigcomp_decompression_abandon(uintptr_t decompression_key,
                                       vorn_sigcomp_confirm_cb on_done);
int vorn_sigcomp_decompress(uintptr_t decompression_key, int stream, const uint8_t* data,
                            uint32_t length, vorn_sigcomp_data_cb on_result);
int vorn_sigcomp_compress(uint32_t compartment_id, uintptr_t user_value, int stream,
                          const uint8_t* data, uint32_t length, vorn_sigcomp_data_cb on_result);
int vorn_sigcomp_select_algorithm(uint32_t compartment_id, uint32_t algorithm,
                                  vorn_sigcomp_event_cb on_event);
vorn_sigcomp_instance& vorn_sigcomp_default();

// The SHA-1 digest by which a NACK (RFC 4077) names a SigComp message that
// was sent: over the message itself, without a stream's record marking.
// 1 with the 20 bytes in digest; 0 when stream bytes are not one marked
// message.
int vorn_sigcomp_sent_digest(const uint8_t* data, uint32_t length, int stream, uint8_t* digest);

#endif
