#include "vk_sandbox.h"

#include "account.h"
#include "local_http_server.h"
#include "oauth_pages.h"
#include "rate_limiter.h"
#include "vk_methods.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQueue>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <httplib.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace vk_sandbox {

namespace {

const QString API_PATH_PREFIX = QStringLiteral("/method/");

QString form_decode(QByteArray bytes) {
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

Params parse_form(const std::string& text) {
    Params params;
    const QList<QByteArray> pieces = QByteArray::fromStdString(text).split('&');
    for (const QByteArray& piece : pieces) {
        if (piece.isEmpty())
            continue;
        const qsizetype equals = piece.indexOf('=');
        if (equals < 0)
            params.insert(form_decode(piece), QString());
        else
            params.insert(form_decode(piece.left(equals)), form_decode(piece.mid(equals + 1)));
    }
    return params;
}

bool is_form(const httplib::Request& req) {
    const QString type = QString::fromStdString(req.get_header_value("Content-Type"));
    return type.startsWith(QLatin1String("application/x-www-form-urlencoded"), Qt::CaseInsensitive);
}

RecordedRequest record_of(const httplib::Request& req) {
    RecordedRequest request;
    request.http_method = QString::fromStdString(req.method);
    request.path = QString::fromStdString(req.path);
    if (request.path.startsWith(API_PATH_PREFIX))
        request.vk_method = request.path.mid(API_PATH_PREFIX.size());
    if (const auto query = req.target.find('?'); query != std::string::npos)
        request.query_params = parse_form(req.target.substr(query + 1));
    if (is_form(req))
        request.body_params = parse_form(req.body);
    request.params = request.query_params;
    request.params.insert(request.body_params);
    return request;
}

QJsonObject response_body(const QJsonValue& response) {
    return {{QStringLiteral("response"), response}};
}

// VK echoes the request without the token: the method, the version, then the rest.
QJsonObject error_body(int code, const QString& message, const RecordedRequest& request) {
    const QString version_key = QStringLiteral("v");
    const QString token_key = QStringLiteral("access_token");
    QJsonArray echoed;
    const auto echo = [&](const QString& key, const QString& value) {
        echoed.append(QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("value"), value}});
    };
    echo(QStringLiteral("method"), request.vk_method);
    if (request.params.contains(version_key))
        echo(version_key, request.params.value(version_key));
    for (auto it = request.params.cbegin(); it != request.params.cend(); ++it) {
        if (it.key() != version_key && it.key() != token_key)
            echo(it.key(), it.value());
    }
    return {{QStringLiteral("error"), QJsonObject{
                                          {QStringLiteral("error_code"), code},
                                          {QStringLiteral("error_msg"), message},
                                          {QStringLiteral("request_params"), echoed},
                                      }}};
}

void send_json(httplib::Response& res, const QJsonObject& body) {
    res.status = 200;
    res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                    "application/json; charset=utf-8");
}

void send_html(httplib::Response& res, int status, const QByteArray& page) {
    res.status = status;
    res.set_content(page.toStdString(), "text/html; charset=utf-8");
}

// Announces a body and then fails to produce it: httplib closes the socket mid-response.
void drop_connection(httplib::Response& res) {
    res.status = 200;
    res.set_content_provider(64, "application/json",
                             [](size_t, size_t, httplib::DataSink&) { return false; });
}

} // namespace

struct Sandbox::Impl {
    mutable std::mutex mutex;
    std::condition_variable wake; // ends scripted delays early when the sandbox stops
    bool stopping = false;

    Account account;
    QSet<QString> tokens;
    QMap<QString, QQueue<Reply>> scripted;
    QList<RecordedRequest> recorded;
    RateLimiter rate_limiter;
    int rate_limited = 0; // requests answered with error 6
    QString oauth_token = QStringLiteral("sandbox-oauth-token");
    int oauth_expires_in = 86400;
    OAuthAnswer oauth_answer = OAuthAnswer::Page;

    local_http::Server http;

    QString oauth_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(http.port()); }

    void serve(const httplib::Request& req, httplib::Response& res);
    void serve_api(const RecordedRequest& request, httplib::Response& res);
    void serve_authorize(const RecordedRequest& request, httplib::Response& res);
    std::optional<Reply> take_scripted(const QString& vk_method);
    VkAnswer answer(const RecordedRequest& request);
    QJsonObject stats() const;
    void wait(int milliseconds);
};

void Sandbox::Impl::serve(const httplib::Request& req, httplib::Response& res) {
    const RecordedRequest request = record_of(req);
    {
        std::lock_guard lock(mutex);
        recorded.append(request);
    }
    if (request.path.startsWith(API_PATH_PREFIX))
        serve_api(request, res);
    else if (request.path == QLatin1String("/authorize"))
        serve_authorize(request, res);
    else if (request.path == QLatin1String("/sandbox/stats"))
        send_json(res, response_body(stats()));
    else if (request.path == QLatin1String("/blank.html"))
        send_html(res, 200, oauth::blank_page());
    else
        send_html(res, 404, oauth::error_page(QStringLiteral("Not found")));
}

void Sandbox::Impl::serve_api(const RecordedRequest& request, httplib::Response& res) {
    if (const std::optional<Reply> reply = take_scripted(request.vk_method)) {
        switch (reply->kind) {
        case Reply::Kind::Response:
            return send_json(res, response_body(reply->response));
        case Reply::Kind::VkError:
            return send_json(res, error_body(reply->error_code, reply->error_msg, request));
        case Reply::Kind::HttpStatus:
            res.status = reply->http_status;
            res.set_content(reply->body.toStdString(), "text/plain; charset=utf-8");
            return;
        case Reply::Kind::DropConnection:
            return drop_connection(res);
        case Reply::Kind::Delay:
            wait(reply->delay_ms);
            break;
        }
    }
    const VkAnswer vk_answer = answer(request);
    send_json(res, vk_answer.is_error()
                       ? error_body(vk_answer.error_code, vk_answer.error_msg, request)
                       : response_body(vk_answer.response));
}

VkAnswer Sandbox::Impl::answer(const RecordedRequest& request) {
    const QString token = request.params.value(QStringLiteral("access_token"));
    std::lock_guard lock(mutex);
    if (!tokens.contains(token))
        return VkAnswer::error(
            5, QStringLiteral("User authorization failed: invalid access_token (4)."));
    if (!rate_limiter.admit(token, RateLimiter::Clock::now())) {
        ++rate_limited;
        return VkAnswer::error(6, QStringLiteral("Too many requests per second"));
    }
    if (request.params.value(QStringLiteral("v")).isEmpty())
        return VkAnswer::error(8, QStringLiteral("Invalid request: v (version) is required"));
    return call_method(account, request.vk_method, request.params);
}

QJsonObject Sandbox::Impl::stats() const {
    std::lock_guard lock(mutex);
    const auto api_requests =
        std::count_if(recorded.cbegin(), recorded.cend(),
                      [](const RecordedRequest& request) { return !request.vk_method.isEmpty(); });
    return {{QStringLiteral("api_requests"), qint64(api_requests)},
            {QStringLiteral("rate_limited"), rate_limited}};
}

void Sandbox::Impl::serve_authorize(const RecordedRequest& request, httplib::Response& res) {
    const QString redirect_uri = request.params.value(QStringLiteral("redirect_uri"));
    if (!oauth::is_own_address(redirect_uri, oauth_url())) {
        return send_html(
            res, 400,
            oauth::error_page(QStringLiteral("redirect_uri must be an address of this sandbox")));
    }
    if (request.params.value(QStringLiteral("response_type")) != QLatin1String("token"))
        return send_html(res, 400,
                         oauth::error_page(QStringLiteral("response_type must be token")));

    QString grant;
    OAuthAnswer answer = OAuthAnswer::Page;
    {
        std::lock_guard lock(mutex);
        tokens.insert(oauth_token);
        grant = oauth::grant_address(redirect_uri, oauth_token, oauth_expires_in, ACCOUNT_USER_ID);
        answer = oauth_answer;
    }
    const QString denial = oauth::denial_address(redirect_uri);
    const auto redirect = [&res](const QString& location) {
        res.status = 302;
        res.set_header("Location", location.toStdString());
    };
    switch (answer) {
    case OAuthAnswer::Grant:
        return redirect(grant);
    case OAuthAnswer::Cancel:
        return redirect(denial);
    case OAuthAnswer::Refusal:
        return redirect(oauth::refusal_address(redirect_uri));
    case OAuthAnswer::Page:
        break;
    }
    send_html(
        res, 200,
        oauth::sign_in_page(request.params.value(QStringLiteral("client_id")), grant, denial));
}

std::optional<Reply> Sandbox::Impl::take_scripted(const QString& vk_method) {
    std::lock_guard lock(mutex);
    const auto it = scripted.find(vk_method);
    if (it == scripted.end() || it->isEmpty())
        return std::nullopt;
    return it->dequeue();
}

void Sandbox::Impl::wait(int milliseconds) {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping; });
}

Reply Reply::ok(const QJsonValue& response) {
    Reply reply;
    reply.kind = Kind::Response;
    reply.response = response;
    return reply;
}

Reply Reply::vk_error(int code, const QString& message) {
    Reply reply;
    reply.kind = Kind::VkError;
    reply.error_code = code;
    reply.error_msg = message;
    return reply;
}

Reply Reply::http(int status, const QByteArray& body) {
    Reply reply;
    reply.kind = Kind::HttpStatus;
    reply.http_status = status;
    reply.body = body;
    return reply;
}

Reply Reply::drop() {
    Reply reply;
    reply.kind = Kind::DropConnection;
    return reply;
}

Reply Reply::delay(int milliseconds) {
    Reply reply;
    reply.kind = Kind::Delay;
    reply.delay_ms = milliseconds;
    return reply;
}

Sandbox::Sandbox() : d(std::make_unique<Impl>()) {}

Sandbox::~Sandbox() {
    stop();
}

int Sandbox::start(int port) {
    {
        std::lock_guard lock(d->mutex);
        d->stopping = false;
    }
    Impl* impl = d.get();
    return d->http.start(
        "VK sandbox", port,
        [impl](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); },
        true);
}

void Sandbox::stop() {
    if (!d->http.running())
        return;
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->wake.notify_all();
    d->http.stop();
}

int Sandbox::port() const {
    return d->http.port();
}

QString Sandbox::api_url() const {
    return oauth_url() + API_PATH_PREFIX;
}

QString Sandbox::oauth_url() const {
    return d->oauth_url();
}

void Sandbox::add_token(const QString& token) {
    std::lock_guard lock(d->mutex);
    if (!token.isEmpty())
        d->tokens.insert(token);
}

void Sandbox::revoke_token(const QString& token) {
    std::lock_guard lock(d->mutex);
    d->tokens.remove(token);
}

void Sandbox::add_user(const User& user) {
    std::lock_guard lock(d->mutex);
    d->account.add_user(user);
}

void Sandbox::add_group(const Group& group) {
    std::lock_guard lock(d->mutex);
    d->account.add_group(group);
}

qint64 Sandbox::add_chat(const Chat& chat) {
    std::lock_guard lock(d->mutex);
    return d->account.add_chat(chat);
}

void Sandbox::add_user_conversation(qint64 user_id) {
    std::lock_guard lock(d->mutex);
    d->account.add_conversation(Conversation::Kind::User, user_id);
}

void Sandbox::add_group_conversation(qint64 group_id) {
    std::lock_guard lock(d->mutex);
    d->account.add_conversation(Conversation::Kind::Group, group_id);
}

std::optional<Chat> Sandbox::chat(qint64 local_id) const {
    std::lock_guard lock(d->mutex);
    const Chat* chat = d->account.find_chat(local_id);
    return chat ? std::optional<Chat>(*chat) : std::nullopt;
}

void Sandbox::set_oauth_token(const QString& token, int expires_in) {
    std::lock_guard lock(d->mutex);
    d->oauth_token = token;
    d->oauth_expires_in = expires_in;
}

void Sandbox::set_oauth_auto_redirect(bool redirect_at_once) {
    set_oauth_answer(redirect_at_once ? OAuthAnswer::Grant : OAuthAnswer::Page);
}

void Sandbox::set_oauth_answer(OAuthAnswer answer) {
    std::lock_guard lock(d->mutex);
    d->oauth_answer = answer;
}

void Sandbox::enqueue(const QString& vk_method, const Reply& reply) {
    std::lock_guard lock(d->mutex);
    d->scripted[vk_method].enqueue(reply);
}

QList<RecordedRequest> Sandbox::requests(const QString& vk_method) const {
    std::lock_guard lock(d->mutex);
    if (vk_method.isEmpty())
        return d->recorded;
    QList<RecordedRequest> matching;
    for (const RecordedRequest& request : d->recorded) {
        if (request.vk_method == vk_method)
            matching.append(request);
    }
    return matching;
}

void Sandbox::clear_requests() {
    std::lock_guard lock(d->mutex);
    d->recorded.clear();
}

void Sandbox::clear_script() {
    std::lock_guard lock(d->mutex);
    d->scripted.clear();
}

void Sandbox::set_rate_limit(int requests_per_second) {
    std::lock_guard lock(d->mutex);
    d->rate_limiter.set_limit(requests_per_second);
}

} // namespace vk_sandbox
