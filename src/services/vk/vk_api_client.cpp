#include "vk_api_client.h"

#include "errors.h"
#include "http_client.h"
#include "vk_api_error.h"
#include "vk_endpoints.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

http::Options vk_http_options(bool may_resend) {
    http::Options vk;
    vk.connect_timeout_seconds = 10;
    vk.stall_timeout_seconds = 30;
    // No redirect: it would carry the body, and so the token, elsewhere.
    vk.max_redirects = 0;
    vk.resend_if_dropped = may_resend;
    return vk;
}

void append_field(QByteArray& body, const QString& key, const QString& value) {
    if (!body.isEmpty())
        body += '&';
    body += http::form_encode(key) + '=' + http::form_encode(value);
}

[[noreturn]] void throw_bad_response(const char* what, const QString& method) {
    throw BadResponseError(std::string("VK API returned ") + what + " (" + method.toStdString() +
                           ")");
}

// VK echoes the request's parameters in an error; the token must not travel on in it.
QJsonObject without_token(QJsonObject error) {
    const QString params_key = QStringLiteral("request_params");
    const QJsonArray params = error.value(params_key).toArray();
    if (params.isEmpty())
        return error;
    QJsonArray kept;
    for (const QJsonValue& param : params) {
        if (param.toObject().value(QLatin1String("key")).toString() !=
            QLatin1String("access_token"))
            kept.append(param);
    }
    error.insert(params_key, kept);
    return error;
}

} // namespace

VkApiClient::VkApiClient(QString access_token, QString base_url, std::shared_ptr<CallPacer> pacer)
    : m_access_token(std::move(access_token)),
      m_base_url(base_url.isEmpty() ? api_base_url() : std::move(base_url)),
      m_pacer(pacer ? std::move(pacer)
                    : std::make_shared<CallPacer>(CallPacer::configured_calls_per_second())) {
    if (!m_base_url.endsWith(QLatin1Char('/')))
        m_base_url += QLatin1Char('/');
}

QJsonValue VkApiClient::call(const QString& method, const VkParams& params) const {
    return post(method, params, only_reads(method)).value(QLatin1String("response"));
}

VkExecuteAnswer VkApiClient::execute(const QString& code, bool may_resend,
                                     const VkParams& extra) const {
    const QJsonObject root = post(QStringLiteral("execute"),
                                  VkParams{{QStringLiteral("code"), code}} + extra, may_resend);
    return {root.value(QLatin1String("response")),
            root.value(QLatin1String("execute_errors")).toArray()};
}

bool VkApiClient::only_reads(const QString& method) {
    const QString action = method.section(QLatin1Char('.'), 1);
    return action.startsWith(QLatin1String("get")) || action.startsWith(QLatin1String("resolve"));
}

QJsonObject VkApiClient::post(const QString& method, const VkParams& params,
                              bool may_resend) const {
    QByteArray body;
    for (const auto& [key, value] : params)
        append_field(body, key, value);
    append_field(body, QStringLiteral("access_token"), m_access_token);
    append_field(body, QStringLiteral("v"), QLatin1String(API_VERSION));

    http::Response answer;
    {
        // The next turns are timed from this answer, or from this failure.
        const CallPacer::Turn turn = m_pacer->wait_turn();
        answer = http::post_form(m_base_url + method, body, vk_http_options(may_resend));
    }

    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(answer.body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError)
        throw_bad_response("a response that is not JSON", method);
    if (!document.isObject())
        throw_bad_response("JSON that is not an object", method);

    const QJsonObject root = document.object();
    if (const QJsonValue error = root.value(QLatin1String("error")); !error.isUndefined()) {
        if (!error.isObject())
            throw_bad_response("an error that is not an object", method);
        throw VkApiError::from_error_object(without_token(error.toObject()));
    }
    if (root.contains(QLatin1String("response")))
        return root;
    throw_bad_response("neither a response nor an error", method);
}

QString VkApiClient::api_base_url() {
    return vk_api_endpoint().url;
}
