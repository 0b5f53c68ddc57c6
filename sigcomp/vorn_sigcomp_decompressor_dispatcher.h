// The decompressor dispatcher (private): one record per proxy decompressor.
// It removes the stream framing, reads each message header, starts one
// machine per message, serves the machine's input, collects its output,
// writes NACKs and reports every outcome to the proxy.
#ifndef VORN_SIGCOMP_DECOMPRESSOR_DISPATCHER_H
#define VORN_SIGCOMP_DECOMPRESSOR_DISPATCHER_H

#include "vorn_sha1.h"
#include "vorn_sigcomp_udvm.h"

namespace vorn {

class vorn_sigcomp_entity_decompressor_dispatcher : public vorn_entity_base, public InputSource {
 public:
  vorn_sigcomp_entity_decompressor_dispatcher(
      Driver& driver, std::shared_ptr<vorn_sigcomp_entity_state_handler> state_handler);

  // Where NACKs received from the peer go (the compressor side).
  void set_nack_receiver(std::shared_ptr<vorn_entity_base> receiver) { nack_receiver_ = receiver; }
  // The application named the compartment of the proxy's decompressed
  // message (empty: none); its state changes are applied, or dropped.
  void confirm_compartment(const std::string& key, vorn_entity_base& owner);
  // Forgets the owner's record: what it collected and its machine.
  void abandon(vorn_entity_base& owner);

  void handle(const vorn_message_base& message, vorn_entity_base& sender) override;
  void on_stop() override;
  Bytes serve_input(const InputRequest& request,
                    vorn_sigcomp_entity_decompressor& machine) override;
  void take_output(const Bytes& bytes, vorn_sigcomp_entity_decompressor& machine) override;

 private:
  struct Record {
    enum Phase { collecting, draining, started };
    Phase phase = collecting;
    std::shared_ptr<vorn_entity_base> owner;
    std::shared_ptr<vorn_sigcomp_entity_decompressor> machine;
    bool stream = false;
    RecordUnmarker unmarker;
    Bytes input;         // the message bytes, framing removed
    size_t read = 0;     // where the machine's input goes on
    Sha1Stream drained;  // the digest of a message being drained
    size_t drained_length = 0;
    Nack verdict;  // the NACK the message ends with, once known
    Bytes output;
    Bytes remainder;  // stream bytes after the message
    uint8_t bit_byte = 0, bits_used = 8;
    bool packet_order = false;
  };

  void decompress(const vorn_sigcomp_message_user_decompression& message, vorn_entity_base& owner);
  void receive_stream(Record& record, const Bytes& data);
  void check_stream_limits(Record& record);
  void drain(Record& record, uint8_t reason, Bytes details = {});
  void start(Record& record);
  void received_nack(Record& record, const Nack& nack);
  void reject(Record& record, uint8_t reason, Bytes details = {});
  void send_nack(Record& record, Nack nack);
  void report(Record& record, int kind, Bytes output);
  Bytes digest(Record& record) const;
  Bytes take_bits(Record& record, const InputRequest& request);
  Record* find_owner(const vorn_entity_base& owner);
  Record* find_machine(const vorn_entity_base& machine);
  void remove(Record& record);

  std::shared_ptr<vorn_sigcomp_entity_state_handler> state_handler_;
  std::weak_ptr<vorn_entity_base> nack_receiver_;
  std::vector<std::unique_ptr<Record>> records_;
};

}  // namespace vorn

#endif
