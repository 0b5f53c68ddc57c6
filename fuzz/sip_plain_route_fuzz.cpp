// Arbitrary bytes as one Route or Record-Route entry. Whatever the kit's
// own reader takes as a plain entry must come out as the very record
// osip's address reader makes of the same text, field by field, and both
// records must write the text exactly as it came: the message layer skips
// its write-back checks for a set of such entries.
#include <cstdint>
#include <cstring>
#include <string>

#include "ifx_sip_message_private.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

bool SameText(const char* a, const char* b) {
  return (a == nullptr) == (b == nullptr) && (a == nullptr || std::strcmp(a, b) == 0);
}

void RequireSameParams(const osip_list_t* pOurs, const osip_list_t* pOsips) {
  Require(osip_list_size(pOurs) == osip_list_size(pOsips));
  for (int i = 0; i < osip_list_size(pOurs); ++i) {
    auto* pOur = static_cast<const osip_uri_param_t*>(osip_list_get(pOurs, i));
    auto* pOsip = static_cast<const osip_uri_param_t*>(osip_list_get(pOsips, i));
    Require(SameText(pOur->gname, pOsip->gname) && SameText(pOur->gvalue, pOsip->gvalue));
  }
}

void RequireSameRecord(const osip_from_t* pOurs, const osip_from_t* pOsips) {
  Require(SameText(pOurs->displayname, pOsips->displayname));
  RequireSameParams(&pOurs->gen_params, &pOsips->gen_params);
  Require(pOurs->url != nullptr && pOsips->url != nullptr);
  const osip_uri_t& our = *pOurs->url;
  const osip_uri_t& osip = *pOsips->url;
  Require(SameText(our.scheme, osip.scheme) && SameText(our.username, osip.username) &&
          SameText(our.password, osip.password) && SameText(our.host, osip.host) &&
          SameText(our.port, osip.port) && SameText(our.string, osip.string));
  RequireSameParams(&our.url_params, &osip.url_params);
  RequireSameParams(&our.url_headers, &osip.url_headers);
}

std::string Written(const osip_from_t* pAddr) {
  char* pcText = nullptr;
  Require(osip_from_to_str(pAddr, &pcText) == 0 && pcText != nullptr);
  std::string text(pcText);
  osip_free(pcText);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool bReady = [] {
    ifx_sip::EnsureParserReady();
    return true;
  }();
  (void)bReady;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ifx_sip::PlainRouteParts parts;
  if (!ifx_sip::CutPlainRoute(text, &parts)) return 0;
  Require(text.find('\0') == std::string::npos);
  osip_from_t* pOurs = ifx_sip::ReadPlainRoute(parts);
  Require(pOurs != nullptr);
  osip_from_t* pOsips = nullptr;
  Require(osip_from_init(&pOsips) == 0);
  Require(osip_from_parse(pOsips, text.c_str()) == 0);
  RequireSameRecord(pOurs, pOsips);
  Require(Written(pOurs) == text);
  Require(Written(pOsips) == text);
  osip_from_free(pOurs);
  osip_from_free(pOsips);
  return 0;
}
