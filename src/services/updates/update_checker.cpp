#include "update_checker.h"

#include "errors.h"
#include "http_client.h"
#include "release_payload.h"
#include "update_failure_text.h"
#include "update_service.h"

#include <QJsonDocument>
#include <QStringDecoder>
#include <QUrl>

namespace {

constexpr auto GITHUB_WEB_HOST = "github.com";
// A release listing is a few kilobytes; anything near this is not one.
constexpr qint64 MAX_ANSWER_BYTES = 8 * 1024 * 1024;
constexpr long MAX_REDIRECTS = 5;

// Ends a check with these texts for check_failed; the log text defaults to the shown one.
struct CheckFailure {
    QString text;
    QString log_text = text;
};

struct Repository {
    QString scheme;
    QString host_and_port;
    QString path; // without leading and trailing "/"
};

Repository parse_repository(const QString& repository_url) {
    const QUrl url(repository_url);
    Repository repository;
    repository.scheme = url.scheme();
    repository.host_and_port = url.host();
    if (repository.host_and_port.contains(QLatin1Char(':')))
        repository.host_and_port = QLatin1Char('[') + repository.host_and_port + QLatin1Char(']');
    if (url.port() >= 0)
        repository.host_and_port += QLatin1Char(':') + QString::number(url.port());
    QString path = url.path();
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    repository.path = path;
    return repository;
}

QString other_failure(const QString& description) {
    return QStringLiteral("Не удалось проверить обновления: ") + description;
}

CheckFailure other_failure(const std::exception& error) {
    return {other_failure(update_failure_text(error)),
            other_failure(update_failure_log_text(error))};
}

// Strict UTF-8, then JSON. A JSON scalar parses (Qt's reader takes only arrays and objects at
// the top) so that it counts as an answer of the wrong shape, not as a broken body.
QJsonValue parse_answer(const QByteArray& body) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(body);
    if (decoder.hasError())
        throw CheckFailure{other_failure(QStringLiteral("ответ сервера не в кодировке UTF-8"))};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::NoError)
        return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    QJsonParseError wrapped_error{};
    const QJsonDocument wrapped =
        QJsonDocument::fromJson(QByteArray("[") + body + QByteArray("]"), &wrapped_error);
    if (wrapped_error.error == QJsonParseError::NoError && wrapped.array().size() == 1)
        return wrapped.array().first();
    throw CheckFailure{other_failure(QStringLiteral("ответ сервера не является JSON (") +
                                     error.errorString() + QStringLiteral(", позиция ") +
                                     QString::number(error.offset) + QLatin1Char(')'))};
}

} // namespace

bool _is_github_host(const QString& host) {
    const QString name = host.toLower();
    const QLatin1String web_host(GITHUB_WEB_HOST);
    return name == web_host || name.endsWith(QLatin1Char('.') + web_host);
}

UpdateChecker::UpdateChecker(const QString& repository_url, const QString& current_version,
                             int request_timeout, const QString& channel)
    : repository_url(repository_url), current_version(current_version),
      request_timeout(request_timeout), channel(_normalize_update_channel(channel)) {}

void UpdateChecker::set_github_api_url(const QString& url) {
    m_github_api_url = url;
}

void UpdateChecker::set_cancel_flag(const std::atomic<bool>* flag) {
    m_cancel = flag;
}

QString UpdateChecker::api_url() const {
    const Repository repository = parse_repository(repository_url);
    if (repository.path.isEmpty() || !repository.path.contains(QLatin1Char('/')))
        return {};
    const QString releases =
        QStringLiteral("/repos/") + repository.path +
        (channel == QLatin1String("beta") ? QStringLiteral("/releases")
                                          : QStringLiteral("/releases/latest"));
    if (_is_github_host(QUrl(repository_url).host()))
        return m_github_api_url + releases;
    return repository.scheme + QStringLiteral("://") + repository.host_and_port +
           QStringLiteral("/api/v1") + releases;
}

void UpdateChecker::run() {
    std::optional<UpdateResult> result;
    CheckFailure failure;
    try {
        result = check();
    } catch (const CheckFailure& error) {
        failure = error;
    } catch (const std::exception& error) {
        failure = other_failure(error);
    } catch (...) {
        failure = {other_failure(QStringLiteral("неизвестная ошибка"))};
    }
    if (result)
        emit check_finished(*result);
    else
        emit check_failed(failure.text, failure.log_text);
}

UpdateResult UpdateChecker::check() const {
    if (repository_url.isEmpty())
        throw CheckFailure{QStringLiteral("Адрес обновлений не настроен в этой сборке."),
                           QStringLiteral("Не задан URL репозитория обновлений.")};
    const QString address = api_url();
    if (address.isEmpty())
        throw CheckFailure{QStringLiteral("Некорректный URL репозитория обновлений.")};
    const Repository repository = parse_repository(repository_url);
    const QString releases_page = repository.scheme + QStringLiteral("://") +
                                  repository.host_and_port + QLatin1Char('/') + repository.path +
                                  QStringLiteral("/releases");

    http::Options options;
    options.connect_timeout_seconds = request_timeout;
    options.stall_timeout_seconds = request_timeout;
    options.headers = {"Accept: application/vnd.github+json",
                       "User-Agent: QuillmarManager-Updater"};
    options.max_redirects = MAX_REDIRECTS;
    options.max_body_bytes = MAX_ANSWER_BYTES;
    options.cancel = m_cancel;
    // Past the answer's head a failure is one of reading the answer, not of the network.
    bool body_started = false;
    options.progress = [&body_started](qint64, qint64) {
        body_started = true;
    };

    QByteArray body;
    try {
        body = http::get(QString::fromUtf8(QUrl(address).toEncoded()), options).body;
    } catch (const HttpStatusError& error) {
        const QString text = QStringLiteral("Ошибка HTTP при проверке обновлений: ") +
                             QString::number(error.status());
        throw CheckFailure{text, text + QStringLiteral(" (") + QString::fromUtf8(error.what()) +
                                     QLatin1Char(')')};
    } catch (const NetworkError& error) {
        if (body_started || error.kind() == NetworkError::Kind::TooLarge)
            throw other_failure(error);
        throw CheckFailure{update_failure_text(error), update_failure_log_text(error)};
    }

    const QJsonValue answer = parse_answer(body);
    QJsonObject release;
    if (channel == QLatin1String("beta")) {
        if (!answer.isArray())
            throw CheckFailure{QStringLiteral("Сервер вернул некорректный ответ списка релизов.")};
        const std::optional<QJsonObject> chosen = _select_release_from_list(answer.toArray());
        if (!chosen)
            throw CheckFailure{QStringLiteral("В канале beta не найдено доступных релизов.")};
        release = *chosen;
    } else {
        if (!answer.isObject())
            throw CheckFailure{QStringLiteral("Сервер вернул некорректный ответ релиза.")};
        release = answer.toObject();
    }

    UpdateResult result =
        _extract_release_payload(release, repository_url, current_version, releases_page);
    result.release_channel = channel;
    result.releases_url = releases_page;
    return result;
}
