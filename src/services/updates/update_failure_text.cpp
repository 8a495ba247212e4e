#include "update_failure_text.h"

#include "errors.h"
#include "safe_zip.h"

#include <optional>

namespace {

QString network_text(NetworkError::Kind kind) {
    switch (kind) {
    case NetworkError::Kind::Connect:
        return QStringLiteral("Нет соединения с сервером обновлений.");
    case NetworkError::Kind::Timeout:
        return QStringLiteral("Сервер обновлений не ответил вовремя.");
    case NetworkError::Kind::Tls:
        return QStringLiteral("Не удалось установить защищённое соединение с сервером обновлений.");
    case NetworkError::Kind::Aborted:
        return QStringLiteral("Загрузка прервана.");
    case NetworkError::Kind::Redirect:
        return QStringLiteral("Сервер обновлений перенаправил запрос на недопустимый адрес.");
    case NetworkError::Kind::TooLarge:
        return QStringLiteral("Сервер обновлений прислал слишком большой ответ.");
    case NetworkError::Kind::Other:
        break;
    }
    return QStringLiteral("Соединение с сервером обновлений прервано.");
}

// The words for a failure whose own text is technical; none when it is already worded.
std::optional<QString> worded(const std::exception& error) {
    if (const auto* network = dynamic_cast<const NetworkError*>(&error))
        return network_text(network->kind());
    if (const auto* status = dynamic_cast<const HttpStatusError*>(&error))
        return QStringLiteral("Сервер обновлений ответил ошибкой HTTP %1.").arg(status->status());
    if (dynamic_cast<const ZipError*>(&error))
        return QStringLiteral("Архив обновления повреждён.");
    if (dynamic_cast<const FileError*>(&error))
        return QStringLiteral("Не удалось записать файлы обновления на диск.");
    return std::nullopt;
}

} // namespace

QString update_failure_text(const std::exception& error) {
    return worded(error).value_or(QString::fromUtf8(error.what()));
}

QString update_failure_log_text(const std::exception& error) {
    const std::optional<QString> words = worded(error);
    if (!words)
        return QString::fromUtf8(error.what());
    return *words + QStringLiteral(" (") + QString::fromUtf8(error.what()) + QLatin1Char(')');
}
