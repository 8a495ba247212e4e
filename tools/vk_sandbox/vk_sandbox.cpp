#include "vk_sandbox.h"

#include "account.h"
#include "captcha_page.h"
#include "local_http_server.h"
#include "oauth_pages.h"
#include "rate_limiter.h"
#include "vk_methods.h"
#include "vk_script_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <httplib.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#ifndef _WIN32
#include <QDir>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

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
QJsonObject error_body(int code, const QString& message, const RecordedRequest& request,
                       const QJsonObject& details = {}) {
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
    QJsonObject error = details;
    error.insert(QStringLiteral("error_code"), code);
    error.insert(QStringLiteral("error_msg"), message);
    error.insert(QStringLiteral("request_params"), echoed);
    return {{QStringLiteral("error"), error}};
}

QJsonObject error_body(const VkAnswer& answer, const RecordedRequest& request) {
    return error_body(answer.error_code, answer.error_msg, request, answer.error_details);
}

// The methods whose calls are actions: what VK's throttles count.
bool is_action(const QString& method) {
    static const QStringList actions{QStringLiteral("messages.removeChatUser"),
                                     QStringLiteral("messages.addChatUser"),
                                     QStringLiteral("messages.setMemberRole")};
    return actions.contains(method);
}

// A captcha's picture: a small grey chequer, as a PNG.
QByteArray captcha_picture() {
    static const char png[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x30"
        "\x00\x00\x00\x12\x08\x00\x00\x00\x00\x38\x0d\x02\x66\x00\x00\x00\x1f\x49\x44\x41"
        "\x54\x78\xda\x63\xb0\x01\x83\x13\x60\x40\x0c\x9b\x61\x44\x6a\x20\x5e\x29\x84\x3d"
        "\x32\x35\x8c\xa6\x25\x22\xd8\x00\x14\x2f\xb6\xd0\x28\x49\x5c\x7c\x00\x00\x00\x00"
        "\x49\x45\x4e\x44\xae\x42\x60\x82";
    return QByteArray(png, sizeof png - 1);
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

// The port of a socket address of ours (IPv4 or IPv6), or -1.
#ifndef _WIN32
int port_of(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}
#endif

// Shuts the request's connection without a byte of answer. httplib does not hand out its
// socket, so it is found among this process's descriptors by its two ports.
void close_silently(const httplib::Request& req, httplib::Response& res) {
#ifndef _WIN32
    const QStringList descriptors =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString& name : descriptors) {
        const int fd = name.toInt();
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t local_size = sizeof local;
        socklen_t peer_size = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0)
            continue;
        if (port_of(local) == req.local_port && port_of(peer) == req.remote_port) {
            shutdown(fd, SHUT_RDWR);
            return;
        }
    }
#endif
    drop_connection(res); // no such descriptor here: a truncated answer is the nearest
}

// A scripted reply that ends a whole execute request from inside its script.
struct WholeRequestFault {
    Reply reply;
};

bool matches(const QMap<QString, QString>& match, const Params& params) {
    for (auto it = match.cbegin(); it != match.cend(); ++it) {
        if (params.value(it.key()) != it.value())
            return false;
    }
    return true;
}

struct ScriptedReply {
    Reply reply;
    QMap<QString, QString> match;
};

} // namespace

struct Sandbox::Impl {
    mutable std::mutex mutex;

    Account account;
    QSet<QString> tokens;
    QMap<QString, QList<ScriptedReply>> scripted;
    QList<RecordedRequest> recorded;
    RateLimiter rate_limiter;
    int rate_limited = 0; // requests answered with error 6
    Throttles throttles;
    int actions = 0;      // carried out since the throttles were set
    int captcha_due = -1; // the action count at which the next captcha comes; -1: none
    QString captcha_sid;  // the captcha asked and not yet solved (of a page: its session)
    QString refused_success_token;
    int next_captcha_sid = 7001;
    QStringList captchas_asked;
    QString oauth_token = QStringLiteral("sandbox-oauth-token");
    int oauth_expires_in = 86400;
    OAuthAnswer oauth_answer = OAuthAnswer::Page;

    local_http::Server http;

    QString oauth_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(http.port()); }

    void serve(const httplib::Request& req, httplib::Response& res);
    // record: the request's place among the recorded ones.
    void serve_api(const httplib::Request& req, const RecordedRequest& request,
                   httplib::Response& res, qsizetype record);
    // Sends a scripted reply that is no answer of VK's; false for one that is.
    bool send_transport_reply(const Reply& reply, const httplib::Request& req,
                              httplib::Response& res);
    void serve_execute(const httplib::Request& req, const RecordedRequest& request,
                       httplib::Response& res, const std::optional<QJsonValue>& carried);
    VkAnswer call_inside_execute(const RecordedRequest& request, const QString& method,
                                 const Params& params, QJsonArray& errors);
    void serve_authorize(const RecordedRequest& request, httplib::Response& res);
    std::optional<Reply> take_scripted(const QString& vk_method, const Params& params);
    // The error VK answers a request with before running its method, if any.
    std::optional<VkAnswer> refusal(const RecordedRequest& request);
    VkAnswer answer(const RecordedRequest& request, qsizetype record);
    // Notes on its record that an action was carried out (the mutex held).
    void mark_carried_out(qsizetype record, const QString& method, const VkAnswer& answer) {
        // The records may have been cleared while the request was under way.
        if (record < recorded.size() && is_action(method) && !answer.is_error())
            recorded[record].carried_out = true;
    }
    // What the throttles answer an action of this request instead of carrying it out, if
    // anything (the mutex held).
    std::optional<VkAnswer> throttled(const QString& method, const RecordedRequest& request,
                                      bool with_captcha);
    std::optional<VkAnswer> captcha_for(const RecordedRequest& request);
    // Whether the request answers the captcha asked, and whether rightly (the mutex held).
    bool answers_captcha(const RecordedRequest& request) const;
    bool solves_captcha(const RecordedRequest& request) const;
    // Runs a method against the account, as the throttles let it (the mutex held).
    VkAnswer carry_out(const QString& method, const Params& params, const RecordedRequest& request,
                       bool with_captcha);
    QJsonObject stats() const;
    void wait(int milliseconds);
    bool page_solves_itself() const {
        std::lock_guard lock(mutex);
        return throttles.captcha_page_solves_itself;
    }
};

void Sandbox::Impl::serve(const httplib::Request& req, httplib::Response& res) {
    const RecordedRequest request = record_of(req);
    qsizetype record = 0;
    {
        std::lock_guard lock(mutex);
        record = recorded.size();
        recorded.append(request);
    }
    if (request.path.startsWith(API_PATH_PREFIX))
        serve_api(req, request, res, record);
    else if (request.path == QLatin1String("/authorize"))
        serve_authorize(request, res);
    else if (request.path == QLatin1String("/sandbox/stats"))
        send_json(res, response_body(stats()));
    else if (request.path == QLatin1String("/captcha.png"))
        res.set_content(captcha_picture().toStdString(), "image/png");
    else if (request.path == QLatin1String("/not_robot_captcha"))
        send_html(res, 200, captcha_page::page(page_solves_itself()));
    else if (request.path == QLatin1String("/blank.html"))
        send_html(res, 200, oauth::blank_page());
    else
        send_html(res, 404, oauth::error_page(QStringLiteral("Not found")));
}

bool Sandbox::Impl::send_transport_reply(const Reply& reply, const httplib::Request& req,
                                         httplib::Response& res) {
    switch (reply.kind) {
    case Reply::Kind::HttpStatus:
        res.status = reply.http_status;
        res.set_content(reply.body.toStdString(), "text/plain; charset=utf-8");
        return true;
    case Reply::Kind::DropConnection:
        drop_connection(res);
        return true;
    case Reply::Kind::CloseSilently:
        close_silently(req, res);
        return true;
    default:
        return false;
    }
}

void Sandbox::Impl::serve_api(const httplib::Request& req, const RecordedRequest& request,
                              httplib::Response& res, qsizetype record) {
    std::optional<QJsonValue> carried;
    if (const std::optional<Reply> reply = take_scripted(request.vk_method, request.params)) {
        if (send_transport_reply(*reply, req, res))
            return;
        if (reply->kind == Reply::Kind::Response)
            return send_json(res, response_body(reply->response));
        if (reply->kind == Reply::Kind::VkError)
            return send_json(res, error_body(reply->error_code, reply->error_msg, request));
        if (reply->kind == Reply::Kind::Carried)
            carried = reply->response;
        wait(reply->delay_ms);
    }
    if (request.vk_method == QLatin1String("captchaNotRobot.check"))
        return send_json(res, response_body(captcha_page::check(
                                  request.params.value(QStringLiteral("session_token")))));
    if (request.vk_method == QLatin1String("execute"))
        return serve_execute(req, request, res, carried);
    const VkAnswer vk_answer = answer(request, record);
    if (vk_answer.is_error())
        return send_json(res, error_body(vk_answer, request));
    send_json(res, response_body(carried.value_or(vk_answer.response)));
}

void Sandbox::Impl::serve_execute(const httplib::Request& req, const RecordedRequest& request,
                                  httplib::Response& res,
                                  const std::optional<QJsonValue>& carried) {
    const QString code = request.params.value(QStringLiteral("code"));
    {
        std::lock_guard lock(mutex);
        if (const std::optional<VkAnswer> refused = refusal(request))
            return send_json(res, error_body(refused->error_code, refused->error_msg, request));
        // A captcha for the whole request: none of its script runs.
        const bool acts = code.contains(QLatin1String("API.messages.removeChatUser")) ||
                          code.contains(QLatin1String("API.messages.addChatUser")) ||
                          code.contains(QLatin1String("API.messages.setMemberRole"));
        if (acts && throttles.captcha_for_whole_request) {
            if (const std::optional<VkAnswer> captcha = captcha_for(request))
                return send_json(res, error_body(*captcha, request));
        }
    }
    QJsonArray errors;
    QJsonValue result;
    try {
        result = run_script(code, [&](const QString& method, const Params& params) {
            return call_inside_execute(request, method, params, errors);
        });
    } catch (const ScriptError& error) {
        return send_json(res, error_body(13, error.message, request));
    } catch (const WholeRequestFault& fault) {
        send_transport_reply(fault.reply, req, res);
        return;
    }
    QJsonObject body = response_body(carried.value_or(result));
    if (!errors.isEmpty())
        body.insert(QStringLiteral("execute_errors"), errors);
    send_json(res, body);
}

VkAnswer Sandbox::Impl::call_inside_execute(const RecordedRequest& request, const QString& method,
                                            const Params& params, QJsonArray& errors) {
    // Inside execute a call runs with the request's token and version.
    RecordedRequest inner = request;
    inner.vk_method = method;
    inner.params = params;
    for (const QString& key : {QStringLiteral("access_token"), QStringLiteral("v")})
        inner.params.insert(key, request.params.value(key));
    inner.query_params.clear();
    inner.body_params = inner.params;
    inner.inside_execute = true;
    qsizetype record = 0;
    {
        std::lock_guard lock(mutex);
        record = recorded.size();
        recorded.append(inner);
    }
    VkAnswer answer;
    bool answered = false;
    std::optional<QJsonValue> carried;
    if (const std::optional<Reply> reply = take_scripted(method, params)) {
        switch (reply->kind) {
        case Reply::Kind::Response:
            answer = VkAnswer::ok(reply->response);
            answered = true;
            break;
        case Reply::Kind::VkError:
            answer = VkAnswer::error(reply->error_code, reply->error_msg);
            answered = true;
            break;
        case Reply::Kind::Delay:
            wait(reply->delay_ms);
            break;
        case Reply::Kind::Carried:
            carried = reply->response;
            break;
        default:
            throw WholeRequestFault{*reply};
        }
    }
    if (!answered) {
        std::lock_guard lock(mutex);
        answer = carry_out(method, params, request, !throttles.captcha_for_whole_request);
        mark_carried_out(record, method, answer);
        if (carried && !answer.is_error())
            answer = VkAnswer::ok(*carried);
    }
    if (answer.is_error()) {
        QJsonObject entry = answer.error_details;
        entry.insert(QStringLiteral("method"), method);
        entry.insert(QStringLiteral("error_code"), answer.error_code);
        entry.insert(QStringLiteral("error_msg"), answer.error_msg);
        errors.append(entry);
    }
    return answer;
}

std::optional<VkAnswer> Sandbox::Impl::refusal(const RecordedRequest& request) {
    const QString token = request.params.value(QStringLiteral("access_token"));
    if (!tokens.contains(token))
        return VkAnswer::error(
            5, QStringLiteral("User authorization failed: invalid access_token (4)."));
    if (!rate_limiter.admit(token, RateLimiter::Clock::now())) {
        ++rate_limited;
        return VkAnswer::error(6, QStringLiteral("Too many requests per second"));
    }
    if (request.params.value(QStringLiteral("v")).isEmpty())
        return VkAnswer::error(8, QStringLiteral("Invalid request: v (version) is required"));
    return std::nullopt;
}

VkAnswer Sandbox::Impl::answer(const RecordedRequest& request, qsizetype record) {
    std::lock_guard lock(mutex);
    if (const std::optional<VkAnswer> refused = refusal(request))
        return *refused;
    const VkAnswer answer = carry_out(request.vk_method, request.params, request, true);
    mark_carried_out(record, request.vk_method, answer);
    return answer;
}

VkAnswer Sandbox::Impl::carry_out(const QString& method, const Params& params,
                                  const RecordedRequest& request, bool with_captcha) {
    if (const std::optional<VkAnswer> refused = throttled(method, request, with_captcha))
        return *refused;
    const VkAnswer answer = call_method(account, method, params);
    if (is_action(method) && !answer.is_error())
        ++actions;
    return answer;
}

std::optional<VkAnswer>
Sandbox::Impl::throttled(const QString& method, const RecordedRequest& request, bool with_captcha) {
    if (!is_action(method))
        return std::nullopt;
    if (throttles.flood_after > 0 && actions >= throttles.flood_after)
        return VkAnswer::error(9, QStringLiteral("Flood control"));
    if (throttles.quota_after > 0 && actions >= throttles.quota_after)
        return VkAnswer::error(29, QStringLiteral("Rate limit reached"));
    return with_captcha ? captcha_for(request) : std::nullopt;
}

bool Sandbox::Impl::answers_captcha(const RecordedRequest& request) const {
    // A token already refused is the request's answer to an earlier page, as another call of
    // the same execute may carry it: that brings no new page again.
    if (throttles.captcha_page) {
        const QString token = request.params.value(QStringLiteral("success_token"));
        return !token.isEmpty() && token != refused_success_token;
    }
    return request.params.value(QStringLiteral("captcha_sid")) == captcha_sid;
}

bool Sandbox::Impl::solves_captcha(const RecordedRequest& request) const {
    if (throttles.captcha_page)
        return request.params.value(QStringLiteral("success_token")) ==
               Sandbox::success_token_for(captcha_sid);
    return request.params.value(QStringLiteral("captcha_key")) == throttles.captcha_key;
}

std::optional<VkAnswer> Sandbox::Impl::captcha_for(const RecordedRequest& request) {
    if (captcha_due < 0 || actions < captcha_due)
        return std::nullopt;
    if (!captcha_sid.isEmpty() && answers_captcha(request)) {
        if (solves_captcha(request)) {
            captcha_sid.clear();
            captcha_due = throttles.captcha_every > 0 ? actions + throttles.captcha_every : -1;
            return std::nullopt;
        }
        captcha_sid.clear(); // a wrong answer: a new captcha
        refused_success_token = request.params.value(QStringLiteral("success_token"));
    }
    if (captcha_sid.isEmpty()) {
        captcha_sid = QString::number(next_captcha_sid++);
        captchas_asked.append(captcha_sid);
    }
    VkAnswer answer = VkAnswer::error(14, QStringLiteral("Captcha needed"));
    const QJsonObject picture{
        {QStringLiteral("captcha_sid"), captcha_sid},
        {QStringLiteral("captcha_img"),
         QString(oauth_url() + QStringLiteral("/captcha.png?sid=") + captcha_sid)},
    };
    if (!throttles.captcha_page) {
        answer.error_details = picture;
        return answer;
    }
    if (throttles.captcha_page_with_sid)
        answer.error_details = picture;
    answer.error_details.insert(QStringLiteral("redirect_uri"),
                                captcha_page::address(oauth_url(), captcha_sid));
    return answer;
}

QJsonObject Sandbox::Impl::stats() const {
    std::lock_guard lock(mutex);
    const auto api_requests =
        std::count_if(recorded.cbegin(), recorded.cend(), [](const RecordedRequest& request) {
            return !request.vk_method.isEmpty() && !request.inside_execute;
        });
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

std::optional<Reply> Sandbox::Impl::take_scripted(const QString& vk_method, const Params& params) {
    std::lock_guard lock(mutex);
    QList<ScriptedReply>& queue = scripted[vk_method];
    for (qsizetype index = 0; index < queue.size(); ++index) {
        if (matches(queue.at(index).match, params))
            return queue.takeAt(index).reply;
    }
    return std::nullopt;
}

void Sandbox::Impl::wait(int milliseconds) {
    http.wait(milliseconds);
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

Reply Reply::close_silently() {
    Reply reply;
    reply.kind = Kind::CloseSilently;
    return reply;
}

Reply Reply::carried(const QJsonValue& response) {
    Reply reply;
    reply.kind = Kind::Carried;
    reply.response = response;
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
#ifndef _WIN32
    // A connection closed under httplib's feet must not end the process on its next write.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    Impl* impl = d.get();
    return d->http.start(
        "VK sandbox", port,
        [impl](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); },
        true);
}

void Sandbox::stop() {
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
    enqueue(vk_method, reply, {});
}

void Sandbox::enqueue(const QString& vk_method, const Reply& reply,
                      const QMap<QString, QString>& match) {
    std::lock_guard lock(d->mutex);
    d->scripted[vk_method].append({reply, match});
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

void Sandbox::set_throttles(const Throttles& throttles) {
    std::lock_guard lock(d->mutex);
    d->throttles = throttles;
    d->actions = 0;
    d->captcha_due = throttles.captcha_after > 0 ? throttles.captcha_after : -1;
    d->captcha_sid.clear();
    d->refused_success_token.clear();
    d->captchas_asked.clear();
}

QString Sandbox::success_token_for(const QString& session_token) {
    return captcha_page::success_token_for(session_token);
}

QStringList Sandbox::captchas_asked() const {
    std::lock_guard lock(d->mutex);
    return d->captchas_asked;
}

int Sandbox::actions_carried_out() const {
    std::lock_guard lock(d->mutex);
    return d->actions;
}

} // namespace vk_sandbox
