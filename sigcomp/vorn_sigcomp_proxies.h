// The proxies between the operations and the entities (private): one proxy
// compressor per compartment, one proxy decompressor per decompression key.
// They queue requests, turn results into callbacks and hold a decompressed
// message until the application confirms its compartment.
#ifndef VORN_SIGCOMP_PROXIES_H
#define VORN_SIGCOMP_PROXIES_H

#include <deque>

#include "vorn_sigcomp.h"
#include "vorn_sigcomp_compressor_dispatcher.h"
#include "vorn_sigcomp_decompressor_dispatcher.h"

namespace vorn {

// Calls the callback with a copy of the bytes followed by 10 zero bytes.
void vorn_deliver(vorn_sigcomp_data_cb callback, uintptr_t value, int status, const Bytes& data);

class sigcomp_entity_proxy_compressor : public vorn_entity_base {
 public:
  static constexpr size_t kMaxPending = 32;

  sigcomp_entity_proxy_compressor(
      Driver& driver, std::shared_ptr<vorn_sigcomp_entity_compressor_dispatcher> dispatcher);
  int create_compartment(const std::string& key, uint32_t state_memory_size, uint32_t algorithm);
  // Requests are served first in, first out, one at a time.
  void request(std::shared_ptr<vorn_sigcomp_message_user_compression> message, uintptr_t user_value,
               vorn_sigcomp_data_cb on_result);
  void handle(const vorn_message_base& message, vorn_entity_base& sender) override;
  void on_stop() override { pending_.clear(); }

 private:
  struct Request {
    uintptr_t user_value;
    vorn_sigcomp_data_cb on_result;
    std::shared_ptr<vorn_sigcomp_message_user_compression> message;
  };
  std::shared_ptr<vorn_sigcomp_entity_compressor_dispatcher> dispatcher_;
  std::deque<Request> pending_;
};

class sigcomp_entity_proxy_decompressor : public vorn_entity_base {
 public:
  static constexpr size_t kMaxPending = 32;

  sigcomp_entity_proxy_decompressor(
      Driver& driver, std::shared_ptr<vorn_sigcomp_entity_decompressor_dispatcher> dispatcher,
      uintptr_t key);
  void receive(std::shared_ptr<vorn_sigcomp_message_user_decompression> message,
               vorn_sigcomp_data_cb on_result);
  // Hands the decompressed message's compartment over (empty: none) and
  // goes on with what waits; 1 when a compartment took the changes.
  int confirm(const std::string& compartment_key);
  // Nothing with the dispatcher, nothing waiting, nothing to confirm.
  bool finished() const { return state_ == idle && pending_.empty(); }
  // A decompressed message waits for its compartment.
  bool unconfirmed() const { return state_ == done; }
  void handle(const vorn_message_base& message, vorn_entity_base& sender) override;

 private:
  enum State { idle, busy, done };
  void send_first();

  std::shared_ptr<vorn_sigcomp_entity_decompressor_dispatcher> dispatcher_;
  uintptr_t key_;
  vorn_sigcomp_data_cb on_result_ = nullptr;
  State state_ = idle;
  Bytes output_;  // the decompressed message until it is confirmed
  // The messages to decompress; the first is with the dispatcher.
  std::deque<std::shared_ptr<vorn_sigcomp_message_user_decompression>> pending_;
};

}  // namespace vorn

#endif
