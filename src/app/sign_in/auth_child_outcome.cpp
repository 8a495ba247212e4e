#include "auth_child_outcome.h"

#include "auth_child_protocol.h"
#include "json_file.h"

#include <QFile>
#include <QJsonObject>
#include <exception>

namespace {

// VK's words and the web engine's error come from outside: one line, printable, short.
constexpr qsizetype REASON_MAX_CHARS = 200;

} // namespace

QString read_child_reason(const std::optional<QString>& result_path) {
    if (!result_path || !QFile::exists(*result_path))
        return {};
    QString reason;
    try {
        reason = read_json_object_file(*result_path)
                     .value(QString::fromLatin1(auth_child::REASON_MEMBER))
                     .toString();
    } catch (const std::exception&) {
        // An unreadable reason leaves the failure itself as clear as before.
    }
    QFile::remove(*result_path);
    QString clean = printable_line(reason, REASON_MAX_CHARS);
    while (clean.endsWith(QLatin1Char('.')))
        clean.chop(1);
    return clean;
}

QString printable_line(const QString& text, qsizetype max_chars) {
    QString clean;
    for (const QChar ch : text)
        clean += ch.isPrint() ? ch : QLatin1Char(' ');
    return clean.simplified().left(max_chars);
}

std::optional<AuthChildFailure> auth_child_failure(int exit_code,
                                                   const std::optional<QString>& result_path) {
    const QString code = QStringLiteral("exit_code=%1; ").arg(exit_code);
    switch (exit_code) {
    case auth_child::CANCELLED:
        read_child_reason(result_path); // none is expected; whatever is there goes

        return AuthChildFailure{QStringLiteral("Статус: вход отменён."), QStringLiteral("INFO"),
                                code + QStringLiteral("вход отменён на странице VK")};
    case auth_child::NO_CONNECTION: {
        const QString detail = read_child_reason(result_path);
        return AuthChildFailure{
            QStringLiteral("Статус: нет соединения с VK. Проверьте подключение к интернету и "
                           "повторите вход."),
            QStringLiteral("WARN"),
            code + QStringLiteral("страница входа VK не загрузилась: ") +
                (detail.isEmpty() ? QStringLiteral("причина неизвестна") : detail)};
    }
    case auth_child::REFUSED: {
        QString reason = read_child_reason(result_path);
        if (reason.isEmpty())
            reason = QStringLiteral("причина не указана");
        return AuthChildFailure{
            QStringLiteral("Статус: VK отказал во входе: ") + reason + QLatin1Char('.'),
            QStringLiteral("WARN"), code + QStringLiteral("VK отказал во входе: ") + reason};
    }
    default:
        return std::nullopt;
    }
}
