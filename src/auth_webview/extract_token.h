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
