#pragma once

#include <QString>
#include <optional>

struct ExtractedToken {
    static constexpr qint64 DEFAULT_EXPIRES_IN = 3600;

    std::optional<QString> token;
    qint64 expires_in = DEFAULT_EXPIRES_IN;
};

// Reads access_token and expires_in from a redirect address (fragment over query).
ExtractedToken extract_token(const QString& url_string);

// The `success_token` of VK's captcha in an address, from its fragment or its query.
std::optional<QString> extract_success_token(const QString& url_string);

// VK's answer when it grants no token: the redirect page with `error` (and usually
// `error_reason`, `error_description`) in its fragment, or in its query.
struct SignInRefusal {
    QString error;
    QString reason;
    QString description;

    // The operator pressed "Отмена" on VK's page.
    bool cancelled() const { return reason == QLatin1String("user_denied"); }
    // What VK says about it, in the most readable form it gave.
    QString text() const;
};

// The refusal in a redirect address (path ending in "/blank.html"), or nothing.
std::optional<SignInRefusal> extract_refusal(const QString& url_string);
