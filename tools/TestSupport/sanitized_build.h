// Whether this test program is built with AddressSanitizer. Under it every
// byte a test moves costs several times more, so tests whose cost grows with
// the data (long signals, large files) take shorter ones there: memory
// faults show on the first frames as well as on the thousandth, while the
// plain build keeps the full lengths for what only they reach.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif
#else
constexpr bool kAddressSanitized = false;
#endif
