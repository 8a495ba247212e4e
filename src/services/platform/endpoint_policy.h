#pragma once

#include <QString>

class QUrl;

// Where the program may send a secret or fetch code from: https anywhere, plain http
// only to this machine (127.0.0.0/8, localhost, [::1]) for the sandbox and tests.
bool is_trusted_endpoint(const QUrl& url);

struct EndpointChoice {
    QString url;
    // The variable was set but named an address that is not trusted; url is the default.
    bool override_rejected = false;
};

// The address in the environment variable when it is trusted, else default_url.
EndpointChoice endpoint_from_environment(const char* variable, const QString& default_url);
