// A callback may call operations again, even ones that stop this proxy, so
// after a callback a proxy looks at its own state afresh.
#include "vorn_sigcomp_proxies.h"

namespace vorn {

namespace {

// Two queues stand between the application's callbacks and the dispatchers. Each proxy keeps the
// request being worked on at the front of pending_ and sends the next one when the result has come
// back through handle. The compressor proxy removes a request after its callback, the decompressor
// proxy before it. A decompressed message also holds up the decompressor's queue in state done
// until confirm is called.
constexpr size_t kSpareBytes = 10;  // room the SIP stack may write a terminator into

}  // namespace

// The callback gets a temporary copy that is gone when it returns; the length passed leaves out
// the spare bytes.
void vorn_deliver(vorn_sigcomp_data_cb callback, uintptr_t value, int status, const Bytes& data) {
  if (callback == nullptr) return;
  Bytes buffer(data.size() + kSpareBytes, 0);
  std::copy(data.begin(), data.end(), buffer.begin());
  callback(value, status, buffer.data(), static_cast<uint32_t>(data.size()));
}

sigcomp_entity_proxy_compressor::sigcomp_entity_proxy_compressor(
    Driver& driver, std::shared_ptr<vorn_sigcomp_entity_compressor_dispatcher> dispatcher)
    : vorn_entity_base(driver, nullptr), dispatcher_(std::move(dispatcher)) {}

int sigcomp_entity_proxy_compressor::create_compartment(const std::string& key,
                                                        uint32_t state_memory_size,
                                                        uint32_t algorithm) {
  return dispatcher_->create_compartment(key, state_memory_size, algorithm, *this);
}

// Refusals call back at once, before this returns, with no data. A user_value counts as pending
// until its own callback has returned.
void sigcomp_entity_proxy_compressor::request(
    std::shared_ptr<vorn_sigcomp_message_user_compression> message, uintptr_t user_value,
    vorn_sigcomp_data_cb on_result) {
  for (const Request& pending : pending_) {
    if (pending.user_value == user_value) {
      if (on_result != nullptr) on_result(user_value, VORN_SIGCOMP_ALREADY_PENDING, nullptr, 0);
      return;
    }
  }
  if (pending_.size() >= kMaxPending) {
    if (on_result != nullptr) on_result(user_value, VORN_SIGCOMP_QUEUE_FULL, nullptr, 0);
    return;
  }
  pending_.push_back({user_value, on_result, std::move(message)});
  // With more than one entry the front is already being served, and handle sends the next.
  if (pending_.size() == 1) send(pending_.front().message, *dispatcher_);
}

void sigcomp_entity_proxy_compressor::handle(const vorn_message_base& message, vorn_entity_base&) {
  if (message.type != kUserCompressed || pending_.empty()) return;
  const auto& result = static_cast<const vorn_sigcomp_message_user_compressed&>(message);
  // A copy, because the callback may stop this proxy, which clears pending_. The request itself
  // stays queued meanwhile, so a request made inside the callback only queues and is not sent out
  // of turn.
  const Request served = pending_.front();
  vorn_deliver(served.on_result, served.user_value, result.status, result.data);
  if (!alive() || pending_.empty()) return;
  pending_.pop_front();
  if (!pending_.empty()) send(pending_.front().message, *dispatcher_);
}

sigcomp_entity_proxy_decompressor::sigcomp_entity_proxy_decompressor(
    Driver& driver, std::shared_ptr<vorn_sigcomp_entity_decompressor_dispatcher> dispatcher,
    uintptr_t key)
    : vorn_entity_base(driver, nullptr), dispatcher_(std::move(dispatcher)), key_(key) {}

void sigcomp_entity_proxy_decompressor::send_first() {
  state_ = busy;
  send(pending_.front(), *dispatcher_);
}

void sigcomp_entity_proxy_decompressor::receive(
    std::shared_ptr<vorn_sigcomp_message_user_decompression> message,
    vorn_sigcomp_data_cb on_result) {
  // The newest callback also receives the results of messages queued earlier.
  on_result_ = on_result;
  // A message that is not stream data is dropped here and the waiting output delivered again;
  // stream bytes are queued instead.
  if (state_ == done && !message->stream) {
    // The last message is still waiting for its compartment.
    vorn_deliver(on_result_, key_, VORN_SIGCOMP_UNCONFIRMED, output_);
    return;
  }
  if (pending_.size() >= kMaxPending) {
    vorn_deliver(on_result_, key_, VORN_SIGCOMP_STOPPED, Bytes());
    return;
  }
  // Busy with nothing pending: the dispatcher waits for these very bytes.
  const bool in_flight = state_ == busy && !pending_.empty();
  pending_.push_back(std::move(message));
  if (!in_flight && state_ != done) send_first();
}

void sigcomp_entity_proxy_decompressor::handle(const vorn_message_base& message,
                                               vorn_entity_base&) {
  if (message.type != kUserDecompressed) return;
  const auto& result = static_cast<const vorn_sigcomp_message_user_decompressed&>(message);
  if (!pending_.empty()) pending_.pop_front();
  // Left-over bytes come before the stream data already waiting, so they go back to the front.
  if (!result.remainder.empty()) {
    auto rest = std::make_shared<vorn_sigcomp_message_user_decompression>();
    rest->stream = 1;
    rest->data = result.remainder;
    pending_.push_front(rest);
  }
  output_.insert(output_.end(), result.output.begin(), result.output.end());
  if (result.kind == VORN_SIGCOMP_MORE_INPUT) {
    if (!pending_.empty()) {
      send_first();
    } else {
      // Busy with an empty queue tells receive to send the next bytes at once; it is set first
      // because the callback may call receive.
      state_ = busy;
      if (on_result_ != nullptr) on_result_(key_, VORN_SIGCOMP_MORE_INPUT, nullptr, 0);
    }
    return;
  }
  if (result.kind == VORN_SIGCOMP_DECOMPRESSED) {
    // Set before the callback so that confirm already works inside it.
    state_ = done;
    vorn_deliver(on_result_, key_, result.kind, output_);
    return;
  }
  // Failures and NACKs from the peer have nothing to confirm: go on at once.
  state_ = idle;
  // Taken out first, so a message started from the callback begins with empty output.
  const Bytes data = std::move(output_);
  output_.clear();
  vorn_deliver(on_result_, key_, result.kind, data);
  // The callback may have stopped the proxy or already sent the next message, which leaves it
  // busy.
  if (alive() && state_ == idle && !pending_.empty()) send_first();
}

int sigcomp_entity_proxy_decompressor::confirm(const std::string& compartment_key) {
  if (state_ != done) return 0;
  // The compartment is handed over before the next message is sent.
  dispatcher_->confirm_compartment(compartment_key, *this);
  output_.clear();
  state_ = idle;
  if (!pending_.empty()) send_first();
  return compartment_key.empty() ? 0 : 1;
}

}  // namespace vorn
