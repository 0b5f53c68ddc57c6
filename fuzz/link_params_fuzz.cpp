// Arbitrary bytes as the contents of "linkcomponent_params.txt". The parser
// must stay inside the bytes and leave tables that hold what a line can
// give: rule slots of a known type whose mappings name known classes, and
// rules that apply to any request without leaving the profile table.
#include <cstdint>

#include "qor_link_internal.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsClass(T_Qor_UInt32 c) {
  return c >= e_Qor_TrafficClass_Background && c <= e_Qor_TrafficClass_Conversational;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  T_Qor_LinkParams params;
  Require(Qor_LinkParamsParse(reinterpret_cast<const char*>(data), size, &params) ==
          e_Qor_Status_Success);
  for (const T_Qor_QosProfile& profile : params.profiles)
    Require(IsClass(profile.qos.eTrafficClass));
  const T_Qor_QosParams request = {200, 100, 50, 25, e_Qor_TrafficClass_Streaming};
  for (T_Qor_UInt32 direction = 0; direction < 2; ++direction) {
    for (T_Qor_UInt32 operation = 0; operation < 2; ++operation) {
      const T_Qor_LinkRuleSlot& slot = params.slots[direction][operation];
      Require(slot.type >= e_Qor_LinkRule_Empty && slot.type <= e_Qor_LinkRule_Map);
      for (const T_Qor_LinkClassMapping& m : slot.mappings) Require(IsClass(m.trafficClass));
      for (const T_Qor_QosParams* pRequest :
           {&request, static_cast<const T_Qor_QosParams*>(nullptr)}) {
        const T_Qor_LinkRuleResult r = Qor_LinkRulesApply(params, direction, operation, pRequest);
        Require(r.bHasQos ? r.usCause == 0 : slot.type == e_Qor_LinkRule_Refuse);
      }
    }
  }
  return 0;
}
