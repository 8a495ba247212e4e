#pragma once

#include <QString>

#include <optional>

struct ExtractedToken {
    std::optional<QString> token;
    qint64 expires_in = 3600;
};

// Reads access_token and expires_in from a redirect address (fragment over query).
ExtractedToken extract_token(const QString& url_string);
