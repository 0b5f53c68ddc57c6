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

enum MessageType {
  kUserCompression = 138, kNackMessage = 139, kUserCompressed = 142, kUserDecompression = 143,
  kUserDecompressed = 144, kDecompressed = 147, kStartUdvm = 148,
  kRequestedFeedback = 150, kReturnedFeedback = 151, kStateCreation = 152,
  kStateDeletion = 154,
};

struct Message {
  explicit Message(int type_id) : type(type_id) {}
  virtual ~Message() = default;
  const int type;
};

class Entity;

// Process-wide settings of one system, read whenever they are needed.
struct Config {
  uint32_t decompression_memory_size = 16384;
  uint32_t cycles_per_bit = 16;
  uint32_t sigcomp_version = 2;
};

class Driver {
 public:
  explicit Driver(const Config& config) : config(config) {}
  void post(Entity& from, Entity& to, std::shared_ptr<const Message> message);
  void stop(Entity& entity);  // the entity takes no further message
  void run();                 // delivers until the queue is empty

  const Config& config;
  uint64_t last_cycles = 0;  // cycles the last finished message used (tests read it)

 private:
  struct Delivery {
    std::shared_ptr<Entity> to, from;
    std::shared_ptr<const Message> message;
  };
  std::deque<Delivery> queue_;
};

class Entity : public std::enable_shared_from_this<Entity> {
 public:
  Entity(Driver& driver, Entity* parent);
  virtual ~Entity() = default;
  Entity(const Entity&) = delete;
  Entity& operator=(const Entity&) = delete;

  virtual void handle(const Message& message, Entity& sender) = 0;
  virtual void on_stop() {}

  bool alive() const { return alive_; }
  Entity* parent() const { return parent_.lock().get(); }
  void send(std::shared_ptr<const Message> message, Entity& to) {
    driver_.post(*this, to, std::move(message));
  }

 protected:
  Driver& driver_;

 private:
  friend class Driver;
  bool alive_ = true;
  std::weak_ptr<Entity> parent_;
};

// --- messages -------------------------------------------------------------

struct KeyedMessage : Message {
  using Message::Message;
  std::string key;  // the compartment the message concerns; empty for none
};

struct UserCompression : KeyedMessage {
  UserCompression() : KeyedMessage(kUserCompression) {}
  uint8_t stream = 0;
  Bytes data;
};

struct UserCompressed : KeyedMessage {
  UserCompressed() : KeyedMessage(kUserCompressed) {}
  uint8_t stream = 0;
  Bytes data;      // the SigComp message
  Bytes feedback;  // the returned feedback item that the message carries
  int status = 0;
};

struct NackMessage : KeyedMessage {
  NackMessage() : KeyedMessage(kNackMessage) {}
  std::shared_ptr<Entity> owner;  // the proxy a dispatcher NACK answers
  Nack nack;
};

struct UserDecompression : Message {
  UserDecompression() : Message(kUserDecompression) {}
  uint8_t stream = 0;
  Bytes data;
};

struct UserDecompressed : Message {
  UserDecompressed() : Message(kUserDecompressed) {}
  int kind = 0;
  Bytes output;
  Bytes remainder;  // stream bytes after the end of the message
};

struct Decompressed : Message {
  enum Status { end_of_message = 1, failed = 3 };
  Decompressed() : Message(kDecompressed) {}
  int status = 0;
};

struct StartUdvm : Message {
  StartUdvm() : Message(kStartUdvm) {}
  Bytes state_id;
  uint16_t code_address = 0;
  Bytes bytecode;
  Bytes feedback;
  uint32_t cycles_per_bit = 0;
  uint32_t sigcomp_version = 0;
  uint32_t memory_size = 0;
};

struct RequestedFeedback : KeyedMessage {
  RequestedFeedback() : KeyedMessage(kRequestedFeedback) {}
  Bytes item;
  uint16_t parameters = 0;
  uint8_t s_bit = 0, i_bit = 0;
  std::vector<Bytes> state_ids;
};

struct ReturnedFeedback : KeyedMessage {
  ReturnedFeedback() : KeyedMessage(kReturnedFeedback) {}
  uint8_t parameters = 0;
  uint8_t version = 0;
  Bytes item;
  std::vector<Bytes> state_ids;
};

struct StateCreation : KeyedMessage {
  StateCreation() : KeyedMessage(kStateCreation) {}
  uint16_t priority = 0, address = 0, instruction = 0;
  uint8_t minimum_access_length = 0;
  Bytes value;
};

struct StateDeletion : KeyedMessage {
  StateDeletion() : KeyedMessage(kStateDeletion) {}
  Bytes partial_id;
};

}  // namespace vorn

#endif
