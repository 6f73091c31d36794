// DEPTHUP_SANITIZED is 1 in builds with AddressSanitizer.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DEPTHUP_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define DEPTHUP_SANITIZED 1
#endif
