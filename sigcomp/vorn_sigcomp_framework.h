// The cooperative process framework of signalling compression (private):
// entities exchange typed messages through one driver that delivers them in
// the order they were sent, on the caller's thread, until no work is left.
#ifndef VORN_SIGCOMP_FRAMEWORK_H
#define VORN_SIGCOMP_FRAMEWORK_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "vorn_sigcomp_format.h"

namespace vorn {

// Entities talk by posting shared, immutable messages to a Driver, which queues them together with
// both ends and calls the receiver's handle once run is called, so a send returns before its
// message is handled. Receivers read the type in the message base and cast to the struct that goes
// with it, so a struct must pass its own enum value to the base. An entity has to be owned by a
// shared_ptr before it sends or is sent to, because posting takes shared references to both ends.
enum MessageType {
  kUserCompression = 138,
  kNackMessage = 139,
  kUserCompressed = 142,
  kUserDecompression = 143,
  kUserDecompressed = 144,
  kDecompressed = 147,
  kStartUdvm = 148,
  kRequestedFeedback = 150,
  kReturnedFeedback = 151,
  kStateCreation = 152,
  kStateDeletion = 154,
};

struct vorn_message_base {
  explicit vorn_message_base(int type_id) : type(type_id) {}
  virtual ~vorn_message_base() = default;
  const int type;
};

class vorn_entity_base;

// Process-wide settings of one system, read whenever they are needed.
struct Config {
  uint32_t decompression_memory_size = 16384;
  uint32_t cycles_per_bit = 16;
  uint32_t sigcomp_version = 2;
};

class Driver {
 public:
  explicit Driver(const Config& config) : config(config) {}
  // Nothing is queued for a receiver that has already stopped; alive is checked again at delivery,
  // since it may stop in between.
  void post(vorn_entity_base& from, vorn_entity_base& to,
            std::shared_ptr<const vorn_message_base> message);
  // alive_ is cleared before on_stop runs, so a second stop, even from inside on_stop, does
  // nothing. Messages still queued for the entity are dropped when run reaches them.
  void stop(vorn_entity_base& entity);  // the entity takes no further message
  // A delivery leaves the queue before its handler runs, so a nested run goes on with the next
  // message and does not repeat the current one.
  void run();                           // delivers until the queue is empty

  // Held by reference: the Config must outlive the driver, and a changed setting is seen at the
  // next read.
  const Config& config;
  uint64_t last_cycles = 0;  // cycles the last finished message used (tests read it)

 private:
  struct Delivery {
    // Shared ownership keeps both ends valid while the message waits, even if their other owners
    // let go.
    std::shared_ptr<vorn_entity_base> to, from;
    std::shared_ptr<const vorn_message_base> message;
  };
  std::deque<Delivery> queue_;
};

class vorn_entity_base : public std::enable_shared_from_this<vorn_entity_base> {
 public:
  vorn_entity_base(Driver& driver, vorn_entity_base* parent);
  virtual ~vorn_entity_base() = default;
  vorn_entity_base(const vorn_entity_base&) = delete;
  vorn_entity_base& operator=(const vorn_entity_base&) = delete;

  virtual void handle(const vorn_message_base& message, vorn_entity_base& sender) = 0;
  virtual void on_stop() {}

  bool alive() const { return alive_; }
  // Null without a parent or once the parent is gone; the plain pointer does not keep it alive.
  vorn_entity_base* parent() const { return parent_.lock().get(); }
  void send(std::shared_ptr<const vorn_message_base> message, vorn_entity_base& to) {
    driver_.post(*this, to, std::move(message));
  }

 protected:
  Driver& driver_;

 private:
  friend class Driver;
  bool alive_ = true;
  // Stays empty unless the parent is already owned by a shared_ptr when the child is built.
  std::weak_ptr<vorn_entity_base> parent_;
};

// --- messages -------------------------------------------------------------

struct vorn_sigcomp_message_compartment_id_base : vorn_message_base {
  using vorn_message_base::vorn_message_base;
  std::string key;  // the compartment the message concerns; empty for none
};

struct vorn_sigcomp_message_user_compression : vorn_sigcomp_message_compartment_id_base {
  vorn_sigcomp_message_user_compression()
      : vorn_sigcomp_message_compartment_id_base(kUserCompression) {}
  uint8_t stream = 0;
  Bytes data;
};

struct vorn_sigcomp_message_user_compressed : vorn_sigcomp_message_compartment_id_base {
  vorn_sigcomp_message_user_compressed()
      : vorn_sigcomp_message_compartment_id_base(kUserCompressed) {}
  uint8_t stream = 0;
  Bytes data;      // the SigComp message
  Bytes feedback;  // the returned feedback item that the message carries
  int status = 0;
};

struct vorn_sigcomp_message_nack_message : vorn_sigcomp_message_compartment_id_base {
  vorn_sigcomp_message_nack_message() : vorn_sigcomp_message_compartment_id_base(kNackMessage) {}
  std::shared_ptr<vorn_entity_base> owner;  // the proxy a dispatcher NACK answers
  Nack nack;
};

struct vorn_sigcomp_message_user_decompression : vorn_message_base {
  vorn_sigcomp_message_user_decompression() : vorn_message_base(kUserDecompression) {}
  uint8_t stream = 0;
  Bytes data;
};

struct vorn_sigcomp_message_user_decompressed : vorn_message_base {
  vorn_sigcomp_message_user_decompressed() : vorn_message_base(kUserDecompressed) {}
  // Holds a VORN_SIGCOMP_ value; the proxy goes on, waits for a confirmation or starts afresh
  // depending on it.
  int kind = 0;
  Bytes output;
  Bytes remainder;  // stream bytes after the end of the message
};

struct vorn_sigcomp_message_decompressed : vorn_message_base {
  enum Status { end_of_message = 1, failed = 3 };
  vorn_sigcomp_message_decompressed() : vorn_message_base(kDecompressed) {}
  int status = 0;
};

struct vorn_sigcomp_message_start_udvm : vorn_message_base {
  vorn_sigcomp_message_start_udvm() : vorn_message_base(kStartUdvm) {}
  Bytes state_id;
  uint16_t code_address = 0;
  Bytes bytecode;
  Bytes feedback;
  uint32_t cycles_per_bit = 0;
  uint32_t sigcomp_version = 0;
  uint32_t memory_size = 0;
};

struct vorn_sigcomp_message_requested_feedback : vorn_sigcomp_message_compartment_id_base {
  vorn_sigcomp_message_requested_feedback()
      : vorn_sigcomp_message_compartment_id_base(kRequestedFeedback) {}
  Bytes item;
  // The state handler ORs its memory size code in from bit 8 up before it forwards the message.
  uint16_t parameters = 0;
  // A set s_bit makes the state handler drop the compartment's states and refuse new ones until
  // feedback arrives with s_bit 0.
  uint8_t s_bit = 0, i_bit = 0;
  std::vector<Bytes> state_ids;
};

struct vorn_sigcomp_message_returned_feedback : vorn_sigcomp_message_compartment_id_base {
  vorn_sigcomp_message_returned_feedback()
      : vorn_sigcomp_message_compartment_id_base(kReturnedFeedback) {}
  uint8_t parameters = 0;
  uint8_t version = 0;
  Bytes item;
  std::vector<Bytes> state_ids;
};

struct vorn_sigcomp_message_state_creation_request : vorn_sigcomp_message_compartment_id_base {
  vorn_sigcomp_message_state_creation_request()
      : vorn_sigcomp_message_compartment_id_base(kStateCreation) {}
  uint16_t priority = 0, address = 0, instruction = 0;
  uint8_t minimum_access_length = 0;
  Bytes value;
};

struct vorn_sigcomp_message_state_deletion_request : vorn_sigcomp_message_compartment_id_base {
  vorn_sigcomp_message_state_deletion_request()
      : vorn_sigcomp_message_compartment_id_base(kStateDeletion) {}
  Bytes partial_id;
};

}  // namespace vorn

#endif
