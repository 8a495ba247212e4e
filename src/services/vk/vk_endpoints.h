#pragma once

#include "endpoint_policy.h"

// VK's two addresses, each of which the sandbox and the tests may point elsewhere through
// its environment variable (taken only when trusted, see endpoint_policy.h).

inline constexpr char VK_API_URL_VARIABLE[] = "QUILLMAR_VK_API_URL";
inline constexpr char VK_OAUTH_URL_VARIABLE[] = "QUILLMAR_VK_OAUTH_URL";

// The method base, https://api.vk.com/method/ unless overridden; always ends with "/".
EndpointChoice vk_api_endpoint();
// The OAuth host, https://oauth.vk.com unless overridden; never ends with "/".
EndpointChoice vk_oauth_endpoint();
