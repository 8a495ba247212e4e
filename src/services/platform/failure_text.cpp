#include "failure_text.h"

#include "errors.h"

namespace {

QString network_text(NetworkError::Kind kind) {
    switch (kind) {
    case NetworkError::Kind::Connect:
        return QStringLiteral("нет соединения с сервером VK");
    case NetworkError::Kind::Timeout:
        return QStringLiteral("истекло время ожидания ответа VK");
    case NetworkError::Kind::Tls:
        return QStringLiteral("не удалось установить защищённое соединение с сервером VK");
    case NetworkError::Kind::Aborted:
        return QStringLiteral("запрос к VK прерван");
    case NetworkError::Kind::Redirect:
        return QStringLiteral("сервер VK перенаправил запрос на другой адрес; запрос не "
                              "повторён, чтобы токен не ушёл по чужому адресу");
    case NetworkError::Kind::TooLarge:
        return QStringLiteral("сервер VK прислал слишком большой ответ");
    case NetworkError::Kind::Other:
        break;
    }
    return QStringLiteral("соединение с сервером VK прервано");
}

} // namespace

QString vk_failure_text(const std::exception& error) {
    if (const auto* network = dynamic_cast<const NetworkError*>(&error))
        return network_text(network->kind());
    if (const auto* status = dynamic_cast<const HttpStatusError*>(&error))
        return QStringLiteral("сервер VK ответил ошибкой HTTP ") +
               QString::number(status->status());
    if (dynamic_cast<const BadResponseError*>(&error))
        return QStringLiteral("сервер VK вернул ответ неверного вида");
    if (dynamic_cast<const NotSignedInError*>(&error))
        return QStringLiteral("вход в VK не выполнен, авторизуйтесь");
    return QStringLiteral("непредвиденная ошибка при обращении к VK");
}

QString vk_failure_log_text(const std::exception& error) {
    return vk_failure_text(error) + QStringLiteral(" (") + QString::fromUtf8(error.what()) +
           QLatin1Char(')');
}
