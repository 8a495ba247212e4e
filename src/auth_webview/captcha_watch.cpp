#include "captcha_watch.h"

#include "auth_child_protocol.h"
#include "extract_token.h"
#include "json_writer.h"

namespace captcha_watch {

QString script() {
    // The answer is read from a copy of the response: the page gets its own untouched.
    return QStringLiteral(R"js((function () {
    'use strict';
    const marker = '%1';
    const method = 'captchaNotRobot.check';
    function look(text) {
        let answer;
        try { answer = JSON.parse(text); } catch (e) { return; }
        const response = answer && answer.response;
        if (response && response.status === 'OK' && typeof response.success_token === 'string' &&
            response.success_token)
            console.info(marker + response.success_token);
    }
    const fetch = window.fetch;
    if (fetch) {
        window.fetch = function (input) {
            const url = String(input && input.url !== undefined ? input.url : input);
            const answer = fetch.apply(this, arguments);
            if (url.indexOf(method) >= 0)
                answer.then(function (r) { return r.clone().text(); }).then(look, function () {});
            return answer;
        };
    }
    const open = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (verb, url) {
        if (String(url).indexOf(method) >= 0) {
            this.addEventListener('load', function () {
                const type = this.responseType;
                look(type === '' || type === 'text' ? this.responseText
                                                   : JSON.stringify(this.response));
            });
        }
        return open.apply(this, arguments);
    };
})();)js")
        .arg(QLatin1String(MARKER));
}

std::optional<QString> token_in_console_message(const QString& message) {
    const QLatin1String marker(MARKER);
    if (!message.startsWith(marker) || message.size() == marker.size())
        return std::nullopt;
    return message.mid(marker.size());
}

TokenPoller::Ending solved(const QString& success_token) {
    return {0, json_writer::compact(
                   {{QString::fromLatin1(auth_child::SUCCESS_TOKEN_MEMBER), success_token}})};
}

TokenPoller::Rules rules() {
    return {[](const QString& address) -> std::optional<TokenPoller::Ending> {
                if (const std::optional<QString> token = extract_success_token(address))
                    return solved(*token);
                return std::nullopt;
            },
            auth_child::CANCELLED};
}

} // namespace captcha_watch
