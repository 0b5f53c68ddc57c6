// A RegProvider on the test world's line, so that the ServiceManager asks
// the network's answers (an identity's default identity) of its neighbour
// slots; it registers nothing. Gone with the scope.
#ifndef MS_TEST_LINE_REG_PROVIDER_H
#define MS_TEST_LINE_REG_PROVIDER_H

#include "qor_reg_provider.h"
#include "qor_service_manager.h"

namespace ms_test {

class LineRegProvider {
 public:
  explicit LineRegProvider(T_Qor_ServiceManager hManager) : m_hManager(hManager) {
    if (Qor_IsSuccess(Qor_RegProviderCreate(&m_hProvider)))
      m_status = Qor_ServiceManagerSetRegProvider(hManager, m_hProvider);
  }
  ~LineRegProvider() {
    Qor_ServiceManagerSetRegProvider(m_hManager, nullptr);
    Qor_RegProviderDestroy(&m_hProvider);
  }
  LineRegProvider(const LineRegProvider&) = delete;
  LineRegProvider& operator=(const LineRegProvider&) = delete;
  T_Qor_Status Status() const { return m_status; }

 private:
  T_Qor_ServiceManager m_hManager;
  T_Qor_RegProvider m_hProvider = nullptr;
  T_Qor_Status m_status = e_Qor_Status_NotInitialized;
};

}  // namespace ms_test

#endif
