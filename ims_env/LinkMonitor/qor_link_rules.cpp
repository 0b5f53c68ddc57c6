// Rule application: the cause and QoS that the parameter file's rule slot
// for a direction and operation gives a requested QoS.
#include <limits>

#include "qor_link_internal.h"

namespace {

T_Qor_UInt32 Scale(T_Qor_UInt32 value, T_Qor_UInt8 percent) {
  // Computed wide and held at the field's maximum: a large rate scaled up
  // must not wrap round to a small one.
  const T_Qor_UInt64 scaled = static_cast<T_Qor_UInt64>(value) * percent / 100u;
  return scaled > std::numeric_limits<T_Qor_UInt32>::max()
             ? std::numeric_limits<T_Qor_UInt32>::max()
             : static_cast<T_Qor_UInt32>(scaled);
}

T_Qor_QosParams MappedQos(const T_Qor_LinkParams& params, const T_Qor_LinkRuleSlot& slot,
                          const T_Qor_QosParams* pRequested) {
  for (const T_Qor_LinkClassMapping& mapping : slot.mappings) {
    if (pRequested != nullptr && mapping.trafficClass != pRequested->eTrafficClass) continue;
    for (const T_Qor_QosProfile& profile : params.profiles) {
      if (profile.usId == mapping.usProfileId) return profile.qos;
    }
    break;
  }
  return kQorDefaultQos;
}

}  // namespace

T_Qor_LinkRuleResult Qor_LinkRulesApply(const T_Qor_LinkParams& params, T_Qor_UInt32 direction,
                                        T_Qor_UInt32 operation, const T_Qor_QosParams* pRequested) {
  const T_Qor_LinkRuleSlot& slot = params.slots[direction & 1][operation & 1];
  const T_Qor_QosParams requested = pRequested != nullptr ? *pRequested : kQorDefaultQos;
  switch (slot.type) {
    case e_Qor_LinkRule_Refuse: return {slot.usCause, 0, {}};
    case e_Qor_LinkRule_Scale:
      if (pRequested == nullptr) return {0, 1, kQorDefaultQos};
      return {
          0,
          1,
          {Scale(requested.uiMaxBitRateDl, slot.aucPercent[0]),
           Scale(requested.uiMaxBitRateUl, slot.aucPercent[2]),
           Scale(requested.uiGuaranteedBitRateDl, slot.aucPercent[1]),
           Scale(requested.uiGuaranteedBitRateUl, slot.aucPercent[3]), requested.eTrafficClass}};
    case e_Qor_LinkRule_Map: return {0, 1, MappedQos(params, slot, pRequested)};
    default: return {0, 1, requested};
  }
}
