// The system behind the operations: the three permanent entities, a proxy
// per compartment and per decompression key, the id allocator and the one
// driver. Each operation posts its work, runs the driver until nothing is
// left and then calls back.
#include <algorithm>
#include <deque>
#include <map>

#include "vorn_sigcomp.h"
#include "vorn_sigcomp_ids.h"
#include "vorn_sigcomp_proxies.h"

using namespace vorn;

// Carries each public call down three layers: a free function forwards to the default instance,
// the instance to its current sigcomp_system, and the system hands the work to a proxy or
// dispatcher and runs the driver before it returns. Callbacks may thus call back in while an outer
// operation is still on the stack, so proxies are held by shared pointers, keys are looked up
// again after a run, and a system shut down meanwhile is only set aside. Init comes first; without
// a system the compartment and message operations still report, with a fixed result.
class sigcomp_system {
 public:
  sigcomp_system(const Config& config, Random& random);
  ~sigcomp_system();
  void stop_all();  // every entity takes no further message

  uint32_t compartment_create(uint32_t state_memory_size, uint32_t algorithm, int& result);
  void compartment_reset(uint32_t id);
  int compartment_delete(uint32_t id);
  int decompression_confirm(uint32_t id, uintptr_t key);
  int decompression_abandon(uintptr_t key);
  void decompress(uintptr_t key, bool stream, const uint8_t* data, uint32_t length,
                  vorn_sigcomp_data_cb on_result);
  void compress(uint32_t id, uintptr_t user_value, bool stream, const uint8_t* data,
                uint32_t length, vorn_sigcomp_data_cb on_result);
  bool has_compartment(uint32_t id) const;
  // Values 0 to 3 pass through and larger ones become -1. The comparison is made while the value
  // is still unsigned, so 4 and 4294967295 both arrive as -1.
  void select_algorithm(uint32_t id, uint32_t algorithm, vorn_sigcomp_event_cb on_event) {
    compressors_->select_algorithm(Key(id), algorithm > 3 ? -1 : static_cast<int>(algorithm),
                                   on_event);
    driver.run();
  }

  // Declared first because the entities below are built on a reference to it: members are
  // destroyed in reverse order, so the driver outlives them.
  Driver driver;
  std::shared_ptr<vorn_sigcomp_entity_state_handler> state_handler;

 private:
  // Compartments are known by their id in decimal, in the map here and in the dispatchers alike: 7
  // becomes "7".
  static std::string Key(uint32_t id) { return std::to_string(id); }
  void drop_if_finished(uintptr_t key);
  void note_if_unconfirmed(uintptr_t key);
  void forget_unconfirmed(uintptr_t key);

  // Decompressed messages waiting for their compartment, oldest first. Each
  // key holds one such message at a time; a flood of keys whose messages
  // are never confirmed must not keep a message and its partial states
  // each for ever, so past this many the oldest is dropped as if its
  // connection had closed.
  static constexpr size_t kMaxUnconfirmed = 64;
  // A key stands here at most once, because note_if_unconfirmed searches before it adds.
  std::deque<uintptr_t> unconfirmed_;

  std::shared_ptr<vorn_sigcomp_entity_compressor_dispatcher> compressors_;
  std::shared_ptr<vorn_sigcomp_entity_decompressor_dispatcher> decompressors_;
  // An entry lasts from compartment_create to compartment_delete, whatever result the creation
  // reported.
  std::map<std::string, std::shared_ptr<sigcomp_entity_proxy_compressor>> compartments_;
  // decompress adds an entry on the first use of a key, and later calls with that key continue on
  // the same proxy until it is dropped or abandoned.
  std::map<uintptr_t, std::shared_ptr<sigcomp_entity_proxy_decompressor>> decompressions_;
  IdAllocator ids_;
};

sigcomp_system::sigcomp_system(const Config& config, Random& random)
    : driver(config),
      state_handler(std::make_shared<vorn_sigcomp_entity_state_handler>(driver, nullptr)),
      compressors_(
          std::make_shared<vorn_sigcomp_entity_compressor_dispatcher>(driver, state_handler)),
      decompressors_(
          std::make_shared<vorn_sigcomp_entity_decompressor_dispatcher>(driver, state_handler)),
      ids_(random) {
  // Both dispatchers must exist before one can be given to the other, so this waits for the
  // constructor body.
  decompressors_->set_nack_receiver(compressors_);
}

// Only stops entities and erases nothing, so operations still on the stack keep valid proxies. It
// may run twice on one system: shutdown calls it, and the destructor does so again.
void sigcomp_system::stop_all() {
  driver.stop(*compressors_);
  driver.stop(*decompressors_);
  for (auto& [key, proxy] : compartments_) driver.stop(*proxy);
  for (auto& [key, proxy] : decompressions_) driver.stop(*proxy);
  driver.stop(*state_handler);
}

// The body runs before the members go, so the queue is emptied while the entities and the driver
// still exist.
sigcomp_system::~sigcomp_system() {
  stop_all();
  driver.run();  // drops what is still queued
}

// The id is returned in any case and result carries the outcome beside it. The proxy also stays in
// the map when the creation fails, which is why has_compartment asks the dispatcher too.
uint32_t sigcomp_system::compartment_create(uint32_t state_memory_size, uint32_t algorithm,
                                            int& result) {
  const uint32_t id = ids_.allocate();
  const std::string key = Key(id);
  auto proxy = std::make_shared<sigcomp_entity_proxy_compressor>(driver, compressors_);
  auto& slot = compartments_[key];
  // A proxy still held under this key is stopped before it is overwritten, so it takes no message
  // meant for its successor.
  if (slot) driver.stop(*slot);
  slot = proxy;
  // The result is set by this call itself; the run that follows only delivers what the creation
  // has posted.
  result = proxy->create_compartment(key, state_memory_size, algorithm);
  driver.run();
  return id;
}

void sigcomp_system::compartment_reset(uint32_t id) {
  // No proxy is involved and no result comes back: an id that is not known here goes to the
  // dispatcher just the same.
  compressors_->reset_compartment(Key(id));
  driver.run();
}

int sigcomp_system::compartment_delete(uint32_t id) {
  const std::string key = Key(id);
  auto it = compartments_.find(key);
  if (it != compartments_.end()) {
    driver.stop(*it->second);
    compartments_.erase(it);
    // Released only when the map held the id, so deleting an unknown id, or the same one twice,
    // does not give back a number this call does not own.
    ids_.release(id);
  }
  // Asked even when no proxy was found, so the result for an unknown id is the dispatcher's own
  // answer.
  const int result = compressors_->remove_compartment(key);
  driver.run();
  return result;
}

// A proxy with nothing left to do goes, so that keys used once (the SIP
// stack's receive contexts) do not pile up, whatever their outcome.
void sigcomp_system::drop_if_finished(uintptr_t key) {
  // Looks the key up afresh, since a callback during the run before may have abandoned it; a key
  // that is gone needs nothing.
  auto it = decompressions_.find(key);
  if (it == decompressions_.end() || !it->second->finished()) return;
  driver.stop(*it->second);
  decompressions_.erase(it);
}

void sigcomp_system::forget_unconfirmed(uintptr_t key) {
  // Erasing the first match is enough because a key is never queued twice. A key that is not
  // waiting is no error.
  auto it = std::find(unconfirmed_.begin(), unconfirmed_.end(), key);
  if (it != unconfirmed_.end()) unconfirmed_.erase(it);
}

void sigcomp_system::note_if_unconfirmed(uintptr_t key) {
  auto it = decompressions_.find(key);
  if (it == decompressions_.end() || !it->second->unconfirmed()) return;
  // A key that already waits keeps its place, so more data on it does not make it look younger.
  if (std::find(unconfirmed_.begin(), unconfirmed_.end(), key) != unconfirmed_.end()) return;
  unconfirmed_.push_back(key);
  // With 64 keys waiting, a 65th pushes out the one at the front. The key is copied and popped
  // before it is abandoned, so the queue shrinks even if its proxy has already gone. The size is
  // read anew each time because decompression_abandon runs the driver.
  while (unconfirmed_.size() > kMaxUnconfirmed) {
    const uintptr_t oldest = unconfirmed_.front();
    unconfirmed_.pop_front();
    decompression_abandon(oldest);
  }
}

int sigcomp_system::decompression_confirm(uint32_t id, uintptr_t key) {
  auto it = decompressions_.find(key);
  if (it == decompressions_.end()) return 0;
  // Taken out before the run, so that if another message of the stream then waits, the key joins
  // again at the back as the youngest.
  forget_unconfirmed(key);
  // A callback during the run may erase the map entry; this copy keeps the proxy alive until the
  // call is done.
  const std::shared_ptr<sigcomp_entity_proxy_decompressor> proxy = it->second;
  // Id 0 goes to the proxy as an empty string, not as "0", so it is distinct from the key of any
  // compartment.
  const int result = proxy->confirm(id == 0 ? std::string() : Key(id));
  driver.run();
  // The order matters little to the key but not to the iterator: both helpers search again, and
  // once the proxy is dropped the second finds nothing to note.
  drop_if_finished(key);
  note_if_unconfirmed(key);  // the next message of a stream may wait in its turn
  return result;
}

// The bytes a key still holds go with its proxy: a stream whose connection
// closed mid-message must not keep its record for ever.
int sigcomp_system::decompression_abandon(uintptr_t key) {
  auto it = decompressions_.find(key);
  if (it == decompressions_.end()) return 0;
  forget_unconfirmed(key);
  // The dispatcher gets the proxy by reference, so it must be told before the entry is erased.
  decompressors_->abandon(*it->second);
  driver.stop(*it->second);
  decompressions_.erase(it);
  // Runs last, when the key is gone from the queue and the map, so a callback that uses the same
  // key starts with a new proxy.
  driver.run();
  return 1;
}

void sigcomp_system::decompress(uintptr_t key, bool stream, const uint8_t* data, uint32_t length,
                                vorn_sigcomp_data_cb on_result) {
  auto message = std::make_shared<vorn_sigcomp_message_user_decompression>();
  message->stream = stream ? 1 : 0;
  // With length 0 the pointer is not touched, so it may be null.
  if (length > 0) message->data.assign(data, data + length);
  // The lookup inserts an empty pointer for a new key, which the next lines fill before anything
  // else can see it.
  auto& proxy = decompressions_[key];
  if (!proxy) {
    proxy = std::make_shared<sigcomp_entity_proxy_decompressor>(driver, decompressors_, key);
  }
  // Held here: a callback may change the map.
  const std::shared_ptr<sigcomp_entity_proxy_decompressor> keep = proxy;
  keep->receive(message, on_result);
  driver.run();
  // Goes by key and not by the held proxy, because a callback may have removed or replaced the
  // entry. A finished proxy goes first; only one that is still there can be noted as waiting.
  drop_if_finished(key);
  note_if_unconfirmed(key);
}

void sigcomp_system::compress(uint32_t id, uintptr_t user_value, bool stream, const uint8_t* data,
                              uint32_t length, vorn_sigcomp_data_cb on_result) {
  const std::string key = Key(id);
  auto it = compartments_.find(key);
  if (it == compartments_.end()) {
    // Reported straight from here: nothing has been posted, so the driver need not run.
    if (on_result != nullptr) on_result(user_value, VORN_SIGCOMP_UNKNOWN_COMPARTMENT, nullptr, 0);
    return;
  }
  auto message = std::make_shared<vorn_sigcomp_message_user_compression>();
  message->stream = stream ? 1 : 0;
  message->key = key;
  if (length > 0) message->data.assign(data, data + length);
  // The callback may delete this very compartment, so the proxy is held until the run is over.
  const std::shared_ptr<sigcomp_entity_proxy_compressor> keep = it->second;
  keep->request(message, user_value, on_result);
  driver.run();
}

bool sigcomp_system::has_compartment(uint32_t id) const {
  const std::string key = Key(id);
  // The map alone would also answer yes for a compartment whose creation was refused.
  return compartments_.count(key) != 0 && compressors_->has_compartment(key);
}

// --- the instance -----------------------------------------------------------

struct vorn_sigcomp_instance::Settings {
  // Kept outside the system so that configure works before init and the values survive a shutdown.
  Config config;
  Random random;  // keeps its sequence across shutdown and init
  // A system shut down from a callback is still running below that
  // callback: it is stopped at once and destroyed when the outermost
  // operation returns.
  int depth = 0;
  std::vector<std::unique_ptr<sigcomp_system>> retired;

  // Counts the operations on the stack. If decompress (depth 1) calls back into shutdown (depth
  // 2), leaving shutdown brings the count to 1 and the retired system stays; leaving decompress
  // brings it to 0 and the system is destroyed.
  class Scope {
   public:
    explicit Scope(Settings& settings) : settings_(settings) { ++settings_.depth; }
    ~Scope() {
      if (--settings_.depth == 0) settings_.retired.clear();
    }
    // A copy would lower the depth without having raised it, and a system could be destroyed while
    // still running.
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Settings& settings_;
  };
};

vorn_sigcomp_instance::vorn_sigcomp_instance() : settings_(std::make_unique<Settings>()) {}
// Defined here because a unique_ptr can only delete a complete type, and Settings is complete only
// in this file.
vorn_sigcomp_instance::~vorn_sigcomp_instance() = default;

// The first argument is ignored. If a system already exists it is kept, and the call returns
// without using on_done.
int vorn_sigcomp_instance::init(uint16_t, vorn_sigcomp_status_cb on_done) {
  if (system_) return 1;
  system_ = std::make_unique<sigcomp_system>(settings_->config, settings_->random);
  if (on_done != nullptr) on_done(1);
  return 1;
}

int vorn_sigcomp_instance::shutdown(vorn_sigcomp_status_cb on_done) {
  if (!system_) return 1;
  Settings::Scope scope(*settings_);
  system_->stop_all();
  // The move leaves system_ empty before on_done is called, so the callback may call init and get
  // a new system while the old one waits in retired. Outside any other operation, the scope
  // destroys the old one as this function returns.
  settings_->retired.push_back(std::move(system_));
  if (on_done != nullptr) on_done(1);
  return 1;
}

int vorn_sigcomp_instance::configure(uint32_t memory_size, uint32_t cycles_per_bit,
                                     uint32_t version, vorn_sigcomp_status_cb on_done) {
  // v & (v - 1) clears the lowest set bit: 4096 & 4095 is 0, while 3000 & 2999 is not. Zero would
  // pass that test, so it is excluded first.
  auto power_of_two = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  const bool valid = memory_size >= 2048 && memory_size <= 131072 && power_of_two(memory_size) &&
                     cycles_per_bit >= 16 && cycles_per_bit <= 128 &&
                     power_of_two(cycles_per_bit) && version >= 1;
  // Stored all together or not at all: one bad value leaves the earlier configuration as it was.
  // The return value is 1 either way, and only on_done learns of the refusal.
  if (valid) settings_->config = {memory_size, cycles_per_bit, version};
  if (on_done != nullptr) on_done(valid ? 1 : 0);
  return 1;
}

int vorn_sigcomp_instance::compartment_create(uintptr_t user_value, uint32_t state_memory_size,
                                              uint32_t algorithm,
                                              vorn_sigcomp_compartment_cb on_created) {
  Settings::Scope scope(*settings_);
  int result = VORN_SIGCOMP_ALREADY_REGISTERED;  // the report before init
  const uint32_t id =
      system_ ? system_->compartment_create(state_memory_size, algorithm, result) : 0;
  if (on_created != nullptr) on_created(result, id, user_value);
  return 1;
}

int vorn_sigcomp_instance::compartment_reset(uintptr_t user_value, uint32_t compartment_id,
                                             vorn_sigcomp_compartment_cb on_done) {
  Settings::Scope scope(*settings_);
  if (system_) system_->compartment_reset(compartment_id);
  // Tells whether a system is present after the reset, not whether the compartment was known.
  if (on_done != nullptr) on_done(system_ ? 1 : 0, compartment_id, user_value);
  return 1;
}

int vorn_sigcomp_instance::compartment_delete(uintptr_t user_value, uint32_t compartment_id,
                                              vorn_sigcomp_compartment_cb on_deleted) {
  Settings::Scope scope(*settings_);
  const int result = system_ ? system_->compartment_delete(compartment_id) : VORN_SIGCOMP_NOT_FOUND;
  if (on_deleted != nullptr) on_deleted(result, compartment_id, user_value);
  return 1;
}

int vorn_sigcomp_instance::decompression_confirm(uint32_t compartment_id,
                                                 uintptr_t decompression_key,
                                                 vorn_sigcomp_confirm_cb on_done) {
  Settings::Scope scope(*settings_);
  const int result =
      system_ ? system_->decompression_confirm(compartment_id, decompression_key) : 0;
  if (on_done != nullptr) on_done(result, decompression_key);
  return 1;
}

int vorn_sigcomp_instance::decompression_abandon(uintptr_t decompression_key,
                                                 vorn_sigcomp_confirm_cb on_done) {
  Settings::Scope scope(*settings_);
  const int result = system_ ? system_->decompression_abandon(decompression_key) : 0;
  if (on_done != nullptr) on_done(result, decompression_key);
  return 1;
}

int vorn_sigcomp_instance::decompress(uintptr_t decompression_key, int stream, const uint8_t* data,
                                      uint32_t length, vorn_sigcomp_data_cb on_result) {
  Settings::Scope scope(*settings_);
  if (system_) {
    system_->decompress(decompression_key, stream != 0, data, length, on_result);
  } else if (on_result != nullptr) {
    on_result(decompression_key, VORN_SIGCOMP_STOPPED, nullptr, 0);
  }
  return 1;
}

int vorn_sigcomp_instance::compress(uint32_t compartment_id, uintptr_t user_value, int stream,
                                    const uint8_t* data, uint32_t length,
                                    vorn_sigcomp_data_cb on_result) {
  Settings::Scope scope(*settings_);
  if (system_) {
    system_->compress(compartment_id, user_value, stream != 0, data, length, on_result);
  } else if (on_result != nullptr) {
    on_result(user_value, VORN_SIGCOMP_UNKNOWN_COMPARTMENT, nullptr, 0);
  }
  return 1;
}

int vorn_sigcomp_instance::select_algorithm(uint32_t compartment_id, uint32_t algorithm,
                                            vorn_sigcomp_event_cb on_event) {
  Settings::Scope scope(*settings_);
  // Checked beforehand so that an unknown compartment is reported here; for a known one on_event
  // is passed on and this function does not call it.
  const bool known = system_ && system_->has_compartment(compartment_id);
  if (!known) {
    if (on_event != nullptr) on_event(VORN_SIGCOMP_UNKNOWN_COMPARTMENT, compartment_id);
    return 1;
  }
  system_->select_algorithm(compartment_id, algorithm, on_event);
  return 1;
}

uint64_t vorn_sigcomp_instance::test_last_cycles() const {
  // The count lives in the driver of the current system, so it reads 0 again after a shutdown.
  return system_ ? system_->driver.last_cycles : 0;
}

size_t vorn_sigcomp_instance::test_state_count() const {
  return system_ ? system_->state_handler->state_count() : 0;
}

// --- the default system -----------------------------------------------------

vorn_sigcomp_instance& vorn_sigcomp_default() {
  // Built on the first call, so it does not depend on the order in which other static objects are
  // initialised.
  static vorn_sigcomp_instance instance;
  return instance;
}

int vorn_sigcomp_init(uint16_t port, vorn_sigcomp_status_cb on_done) {
  // This and the functions below hold no state of their own and share that one instance.
  return vorn_sigcomp_default().init(port, on_done);
}
int vorn_sigcomp_shutdown(vorn_sigcomp_status_cb on_done) {
  return vorn_sigcomp_default().shutdown(on_done);
}
int vorn_sigcomp_configure(uint32_t memory_size, uint32_t cycles_per_bit, uint32_t version,
                           vorn_sigcomp_status_cb on_done) {
  return vorn_sigcomp_default().configure(memory_size, cycles_per_bit, version, on_done);
}
int vorn_sigcomp_compartment_create(uintptr_t user_value, uint32_t state_memory_size,
                                    uint32_t algorithm, vorn_sigcomp_compartment_cb on_created) {
  return vorn_sigcomp_default().compartment_create(user_value, state_memory_size, algorithm,
                                                   on_created);
}
int vorn_sigcomp_compartment_reset(uintptr_t user_value, uint32_t compartment_id,
                                   vorn_sigcomp_compartment_cb on_done) {
  return vorn_sigcomp_default().compartment_reset(user_value, compartment_id, on_done);
}
int vorn_sigcomp_compartment_delete(uintptr_t user_value, uint32_t compartment_id,
                                    vorn_sigcomp_compartment_cb on_deleted) {
  return vorn_sigcomp_default().compartment_delete(user_value, compartment_id, on_deleted);
}
int vorn_sigcomp_decompression_confirm(uint32_t compartment_id, uintptr_t decompression_key,
                                       vorn_sigcomp_confirm_cb on_done) {
  return vorn_sigcomp_default().decompression_confirm(compartment_id, decompression_key, on_done);
}
int vorn_sigcomp_decompression_abandon(uintptr_t decompression_key,
                                       vorn_sigcomp_confirm_cb on_done) {
  return vorn_sigcomp_default().decompression_abandon(decompression_key, on_done);
}
int vorn_sigcomp_decompress(uintptr_t decompression_key, int stream, const uint8_t* data,
                            uint32_t length, vorn_sigcomp_data_cb on_result) {
  return vorn_sigcomp_default().decompress(decompression_key, stream, data, length, on_result);
}
int vorn_sigcomp_compress(uint32_t compartment_id, uintptr_t user_value, int stream,
                          const uint8_t* data, uint32_t length, vorn_sigcomp_data_cb on_result) {
  return vorn_sigcomp_default().compress(compartment_id, user_value, stream, data, length,
                                         on_result);
}
int vorn_sigcomp_select_algorithm(uint32_t compartment_id, uint32_t algorithm,
                                  vorn_sigcomp_event_cb on_event) {
  return vorn_sigcomp_default().select_algorithm(compartment_id, algorithm, on_event);
}

int vorn_sigcomp_sent_digest(const uint8_t* data, uint32_t length, int stream, uint8_t* digest) {
  Bytes message(data, data + length);
  if (stream) {
    RecordUnmarker unmarker;
    Bytes unmarked;
    size_t used = 0;
    // The input must be exactly one complete record: a message that has not ended, or bytes left
    // over after it, gives 0 and leaves digest untouched.
    if (unmarker.feed(data, length, unmarked, used) != RecordUnmarker::ended || used != length)
      return 0;
    message.swap(unmarked);
  }
  const Bytes sha1 = vorn_sha1_digest(message);
  // The caller provides room for the 20 bytes of a SHA-1 digest; no length is passed to check it.
  std::copy(sha1.begin(), sha1.end(), digest);
  return 1;
}
