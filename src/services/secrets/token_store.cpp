#include "token_store.h"

#include "decimal_integer.h"
#include "errors.h"
#include "json_file.h"
#include "json_writer.h"
#include "private_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>
#include <algorithm>
#include <chrono>
#include <cmath>

TokenProtectionError::TokenProtectionError(const QString& protector, std::exception_ptr cause)
    : std::runtime_error("Failed to securely store token with " + protector.toStdString() + "."),
      m_cause(std::move(cause)) {}

double current_wall_time() {
    using Seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<Seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

qint64 expires_in_seconds(const QVariant& expires_in) {
    const auto at_most_max = [](qint64 seconds) {
        return std::min(seconds, MAX_TOKEN_LIFETIME_SECONDS);
    };
    switch (expires_in.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return at_most_max(expires_in.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double seconds = std::trunc(expires_in.toDouble());
        if (std::isnan(seconds))
            return 0;
        // Clamped before the cast, which out of range would be undefined.
        constexpr auto limit = double(MAX_TOKEN_LIFETIME_SECONDS);
        return static_cast<qint64>(std::clamp(seconds, -limit, limit));
    }
    case QMetaType::QString:
        return at_most_max(decimal_integer(expires_in.toString()).value_or(0));
    case QMetaType::QJsonValue:
        return expires_in_seconds(expires_in.toJsonValue().toVariant());
    default:
        return 0;
    }
}

namespace token_store {

QString _encrypt_token(const QString& token, const DataProtector& protector) {
    const QByteArray sealed = protector.protect(token.toUtf8());
    return protector.keeps_secret_elsewhere() ? QString::fromUtf8(sealed)
                                              : QString::fromLatin1(sealed.toBase64());
}

QString _decrypt_token(const QString& token_data, const DataProtector& protector) {
    if (protector.keeps_secret_elsewhere())
        return QString::fromUtf8(protector.unprotect(token_data.toUtf8()));
    for (const QChar ch : token_data) {
        if (ch.unicode() > 0x7F)
            throw DataProtectionError("Token data is not ASCII.");
    }
    const auto decoded = QByteArray::fromBase64Encoding(token_data.toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw DataProtectionError("Token data is not Base64.");
    const QByteArray plain = protector.unprotect(*decoded);
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString token = utf8.decode(plain);
    if (utf8.hasError())
        throw DataProtectionError("Token is not UTF-8 text.");
    return token;
}

} // namespace token_store

double save_token(const QString& token, const QString& token_file, const QString& app_data_dir,
                  const QVariant& expires_in, const std::shared_ptr<const DataProtector>& protector,
                  const WallClock& wall_clock) {
    const qint64 lifetime = expires_in_seconds(expires_in);
    if (!QDir().mkpath(app_data_dir))
        throw FileError(QStringLiteral("Cannot create %1").arg(app_data_dir).toStdString());
    const double expiration_time =
        lifetime > 0 ? wall_clock() + static_cast<double>(lifetime) : 0.0;

    QString token_data;
    try {
        token_data = token_store::_encrypt_token(token, *protector);
    } catch (...) {
        throw TokenProtectionError(protector->name(), std::current_exception());
    }

    // The never-expiring value is written as the integer 0, any other as a decimal number.
    const QVariant written_time = lifetime > 0 ? QVariant(expiration_time) : QVariant(qint64{0});
    write_private_file(token_file, json_writer::compact({
                                       {QStringLiteral("token"), token_data},
                                       {QStringLiteral("expiration_time"), written_time},
                                       {QStringLiteral("encrypted"), true},
                                   }));
    return expiration_time;
}

namespace {

// The token of a usable file, or nothing when the file must be discarded.
std::optional<LoadedToken> read_usable_token(const QString& token_file,
                                             const DataProtector& protector,
                                             const WallClock& wall_clock) {
    QJsonObject object;
    try {
        object = read_json_object_file(token_file);
    } catch (const FileError&) {
        return std::nullopt;
    }

    const QJsonValue token_value = object.value(QStringLiteral("token"));
    if (!token_value.isUndefined() && !token_value.isString())
        return std::nullopt;
    QString token = token_value.toString();
    if (token.isEmpty())
        return std::nullopt;

    // Only a boolean says how the token is kept; guessing would use the protected blob as
    // the token, or a clear token as a blob.
    const QJsonValue encrypted = object.value(QStringLiteral("encrypted"));
    if (!encrypted.isUndefined() && !encrypted.isBool())
        return std::nullopt;
    if (encrypted.toBool(false)) {
        try {
            token = token_store::_decrypt_token(token, protector);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    const QJsonValue expiration_value = object.value(QStringLiteral("expiration_time"));
    if (!expiration_value.isDouble())
        return std::nullopt;
    const double expiration_time = expiration_value.toDouble();
    if (token.isEmpty() || (expiration_time != 0 && expiration_time <= wall_clock()))
        return std::nullopt;
    return LoadedToken{token, expiration_time};
}

} // namespace

std::optional<LoadedToken> load_token(const QString& token_file,
                                      const std::shared_ptr<const DataProtector>& protector,
                                      const WallClock& wall_clock) {
    if (!QFileInfo::exists(token_file))
        return std::nullopt;
    std::optional<LoadedToken> loaded = read_usable_token(token_file, *protector, wall_clock);
    if (!loaded)
        QFile::remove(token_file);
    return loaded;
}
