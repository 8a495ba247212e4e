#pragma once

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <memory>
#include <optional>

// A local stand-in for the VK API and VK's OAuth pages, on 127.0.0.1 over plain HTTP.
// Speaks like VK: /method/{name} for GET and POST form bodies, errors as HTTP 200 with
// {"error": {"error_code", "error_msg", "request_params"}}. Scriptable per method for tests.
// /sandbox/stats answers {"response": {"api_requests", "rate_limited"}} for benchmarks.
namespace vk_sandbox {

// The user id of the signed-in account, as OAuth reports it.
inline constexpr qint64 ACCOUNT_USER_ID = 1;
// The number of chats of the demo account unless told otherwise.
inline constexpr int DEMO_CHAT_COUNT = 360;
// A group chat's peer id is this plus its local id.
inline constexpr qint64 CHAT_PEER_BASE = 2000000000;

struct Chat {
    qint64 local_id = 0;
    QString title;
    qint64 owner_id = 0;
    QList<qint64> members;
    QList<qint64> admins;
    bool account_is_admin = true;
    // A plain member may invite too (acl.can_invite without being admin).
    bool members_may_invite = false;
    // The account left the chat: VK answers 917 for it.
    bool account_left = false;
};

struct User {
    qint64 id = 0;
    QString first_name;
    QString last_name;
    QString screen_name;
};

struct Group {
    qint64 id = 0; // positive; its peer id is -id
    QString name;
    QString screen_name;
};

// One scripted answer, taken from the front of a method's queue before normal handling.
// DropConnection sends the status line and headers of a body that never follows, then closes
// the socket: the client sees a truncated transfer, a transport error. (An empty reply would
// not do: curl silently resends a request whose reused connection closed without a byte.)
// CloseSilently reads the request and closes the connection without a byte of answer: on a
// kept-alive connection curl then sends the request again on a new one, unless told not to.
// Inside execute, HttpStatus, DropConnection and CloseSilently end the whole request.
// Carried handles the request as usual (a call is carried out, a script run), then answers
// `response` in place of its answer: an answer that does not say what was done.
struct Reply {
    enum class Kind {
        Response,
        VkError,
        HttpStatus,
        DropConnection,
        CloseSilently,
        Delay,
        Carried
    };
    Kind kind = Kind::Response;
    QJsonValue response;   // Response: the "response" member
    int error_code = 0;    // VkError
    QString error_msg;     // VkError
    int http_status = 500; // HttpStatus
    QByteArray body;       // HttpStatus: the body sent with it
    int delay_ms = 0;      // Delay: wait, then handle the request normally

    static Reply ok(const QJsonValue& response);
    static Reply vk_error(int code, const QString& message);
    static Reply http(int status, const QByteArray& body = {});
    static Reply drop();
    static Reply close_silently();
    static Reply delay(int milliseconds);
    static Reply carried(const QJsonValue& response);
};

// VK's brakes on a long run of actions (removals, invitations, new administrators), counted
// from when they are set; 0 leaves one off.
struct Throttles {
    // After this many actions carried out, every further action answers error 9.
    int flood_after = 0;
    // After this many, every further action answers error 29 (the day's quota).
    int quota_after = 0;
    // After this many, the next action answers error 14 with a captcha: a sid and a picture
    // at /captcha.png?sid=N. The request that carries that sid and `captcha_key` goes on; a
    // wrong key answers 14 again with a new sid. Each solved captcha lets `captcha_every`
    // more actions through before the next (0: no next).
    int captcha_after = 0;
    int captcha_every = 0;
    QString captcha_key = QStringLiteral("qm42");
    // Inside execute: the captcha is the whole request's error, or the call's entry in
    // execute_errors (with its sid and picture) while the script runs on.
    bool captcha_for_whole_request = true;
    // VK's newer captcha instead: error 14 carries `redirect_uri`, this sandbox's page
    // /not_robot_captcha?session_token=N&variant=popup&blank=1 (with `captcha_page_with_sid`
    // also a sid N and a picture, as VK now sends both). The page's button "Я не робот" asks
    // captchaNotRobot.check, whose answer carries Sandbox::success_token_for(N); the request
    // that carries that `success_token` goes on, one with another token answers 14 again
    // with a new session. captchas_asked() lists the sessions.
    bool captcha_page = false;
    bool captcha_page_with_sid = false;
    // The page presses its button by itself once loaded (for tests).
    bool captcha_page_solves_itself = false;
};

struct RecordedRequest {
    QString http_method;                 // "GET" or "POST"
    QString path;                        // e.g. "/method/users.get"
    QString vk_method;                   // e.g. "users.get", empty for non-API paths
    QMap<QString, QString> params;       // query and form parameters merged
    QMap<QString, QString> query_params; // those of the address alone
    QMap<QString, QString> body_params;  // those of the form body alone
    // A call inside an execute script (path "/method/execute"), not a request of its own.
    bool inside_execute = false;
    // An action (a removal, invitation or new administrator) that was carried out.
    bool carried_out = false;
};

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Listens on 127.0.0.1 (port 0 picks a free one) and serves on a background thread.
    // Returns the port. Throws std::runtime_error when it cannot listen.
    int start(int port = 0);
    void stop();
    int port() const;
    QString api_url() const;   // "http://127.0.0.1:{port}/method/"
    QString oauth_url() const; // "http://127.0.0.1:{port}"

    // The account: tokens that are accepted, and its chats, users and groups.
    void add_token(const QString& token);
    void revoke_token(const QString& token);
    void add_user(const User& user);
    void add_group(const Group& group);
    // Returns the chat's local id (assigned in order from 1 when chat.local_id is 0).
    qint64 add_chat(const Chat& chat);
    // Also adds a conversation with a user or a group to the conversation list.
    void add_user_conversation(qint64 user_id);
    void add_group_conversation(qint64 group_id);
    std::optional<Chat> chat(qint64 local_id) const;
    // Seeds the demo account: chat_count chats across the four title markers in both letter
    // cases and of no category (the account is admin of all but a few, where it is a plain
    // member, some of them open to invitations by members; a few it has left; a few have 450
    // members), 50 users 100001-100050 with screen names such as "ivan.petrov", three groups,
    // and conversations with some users and groups between the first 360 chats. The same on
    // every run.
    void seed_demo_account(const QString& token, int chat_count = DEMO_CHAT_COUNT);

    // OAuth: the token that /authorize hands out, and whether it redirects at once.
    // /authorize accepts only a redirect_uri on this sandbox (HTTP 400 otherwise). Its page,
    // titled "VK sandbox sign-in", has the links #sign-in (to redirect_uri with the token in
    // the fragment) and #deny (with error=access_denied). Handing a token out makes the API
    // accept it. Until set, the token is "sandbox-oauth-token".
    void set_oauth_token(const QString& token, int expires_in = 86400);
    void set_oauth_auto_redirect(bool redirect_at_once);
    // Where /authorize sends the browser at once instead of showing its page: the grant,
    // the page's "Отмена" (VK's access_denied with error_reason=user_denied in the fragment),
    // or a refusal of VK's with the error in the query of the redirect page.
    enum class OAuthAnswer { Page, Grant, Cancel, Refusal };
    void set_oauth_answer(OAuthAnswer answer);

    // Scripting and inspection. A scripted reply answers before the token is even checked;
    // every request is recorded, scripted or not, the token among its params, and so is every
    // call inside an execute script.
    // VK's execute runs scripts of API calls (see vk_script_runner.h), answering VK's way: a
    // failed call yields false and an entry of "execute_errors"; scripted replies apply to the
    // whole request (method "execute") and to each call inside it (its own method).
    void enqueue(const QString& vk_method, const Reply& reply);
    // A reply for the first request of the method whose parameters include all of `match`.
    void enqueue(const QString& vk_method, const Reply& reply, const QMap<QString, QString>& match);
    QList<RecordedRequest> requests(const QString& vk_method = {}) const;
    void clear_requests();
    // Drops the scripted replies that no request has taken yet.
    void clear_script();
    // VK's user-token limit: over it error 6 "Too many requests per second". 0 = off.
    void set_rate_limit(int requests_per_second);
    void set_throttles(const Throttles& throttles);
    // The sids of the captchas asked so far, and how many actions have been carried out since
    // the throttles were set.
    QStringList captchas_asked() const;
    int actions_carried_out() const;
    // The success_token that captchaNotRobot.check hands out for a captcha page's session.
    static QString success_token_for(const QString& session_token);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace vk_sandbox
