// What the SIP adapter's benchmarks share: the adapter running through a
// ServiceManager whose line 0 listens on a loopback port with a chosen
// outbound proxy.
#ifndef BENCH_SIP_ADAPTER_BENCH_H
#define BENCH_SIP_ADAPTER_BENCH_H

#include "line_adapter.h"

namespace bench_adapter {

// The adapter of line 0 on usPort with its proxy on usProxyPort; null
// adapter() when it did not start.
class RunningAdapter {
 public:
  RunningAdapter(uint16_t usPort, uint16_t usProxyPort)
      : m_world(LineAdapterConfig(usPort, usProxyPort)), m_line(m_world.manager) {}
  T_Qor_HSipAdapter adapter() const { return m_line.Get(); }

 private:
  controller_test::World m_world;
  LineAdapter m_line;
};

}  // namespace bench_adapter

#endif
