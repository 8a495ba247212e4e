#pragma once

#include "data_protector.h"

#include <QString>
#include <QVariant>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// "Failed to securely store token with DPAPI." (or the protector used in place of DPAPI) with
// the failure met as its cause.
class TokenProtectionError : public std::runtime_error {
public:
    TokenProtectionError(const QString& protector, std::exception_ptr cause);
    const std::exception_ptr& cause() const noexcept { return m_cause; }

private:
    std::exception_ptr m_cause;
};

struct LoadedToken {
    QString token;
    double expiration_time = 0; // seconds since the epoch; 0 means never
};

// Wall-clock seconds since the epoch, with fraction.
using WallClock = std::function<double()>;
double current_wall_time();

// The longest lifetime a token is given: 100 years. A longer one counts as this, so an
// expiry stays a number that the countdown can turn into whole seconds.
inline constexpr qint64 MAX_TOKEN_LIFETIME_SECONDS = qint64{36525} * 24 * 3600;

// expires_in as the store reads it: int, a number (fraction dropped), a decimal text, else 0;
// at most MAX_TOKEN_LIFETIME_SECONDS.
qint64 expires_in_seconds(const QVariant& expires_in);

// Writes token_file (owner-only, atomically) and returns the expiration time written.
// Throws TokenProtectionError when the token cannot be protected, FileError when writing fails.
double save_token(const QString& token, const QString& token_file, const QString& app_data_dir,
                  const QVariant& expires_in = 0,
                  const std::shared_ptr<const DataProtector>& protector = platform_data_protector(),
                  const WallClock& wall_clock = current_wall_time);

// A usable saved token, or nothing (an unusable file is removed). Never throws.
std::optional<LoadedToken>
load_token(const QString& token_file,
           const std::shared_ptr<const DataProtector>& protector = platform_data_protector(),
           const WallClock& wall_clock = current_wall_time);

namespace token_store {

// Base64 text of the protected UTF-8 bytes of `token`, or the name of the keyring entry that
// keeps it. Throws what the protector throws.
QString _encrypt_token(const QString& token, const DataProtector& protector);
// The token inside Base64 text made by _encrypt_token. Throws DataProtectionError for text
// that is not ASCII Base64 or bytes that are not UTF-8, and what the protector throws.
QString _decrypt_token(const QString& token_data, const DataProtector& protector);

} // namespace token_store
