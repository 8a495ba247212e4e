#include "vk_endpoints.h"

EndpointChoice vk_api_endpoint() {
    EndpointChoice choice = endpoint_from_environment(VK_API_URL_VARIABLE,
                                                      QStringLiteral("https://api.vk.com/method/"));
    if (!choice.url.endsWith(QLatin1Char('/')))
        choice.url += QLatin1Char('/');
    return choice;
}

EndpointChoice vk_oauth_endpoint() {
    EndpointChoice choice =
        endpoint_from_environment(VK_OAUTH_URL_VARIABLE, QStringLiteral("https://oauth.vk.com"));
    while (choice.url.endsWith(QLatin1Char('/')))
        choice.url.chop(1);
    return choice;
}
