#include "captcha_page.h"

#include <QUrl>

namespace vk_sandbox::captcha_page {

QString address(const QString& base_url, const QString& session_token) {
    return base_url + QStringLiteral("/not_robot_captcha?session_token=") +
           QString::fromLatin1(QUrl::toPercentEncoding(session_token)) +
           QStringLiteral("&variant=popup&blank=1");
}

QByteArray page(bool solves_itself) {
    QString page = QStringLiteral(R"html(<!DOCTYPE html>
<html lang="ru"><head><meta charset="utf-8"><title>Проверка VK</title></head><body>
<h1>Проверка VK</h1>
<p>Подтвердите, что действия выполняет человек.</p>
<p><button id="not-robot" type="button">Я не робот</button></p>
<p id="state"></p>
<script>
'use strict';
const query = new URLSearchParams(location.search);
const session = query.get('session_token') || '';
const button = document.getElementById('not-robot');
const method = '/method/captchaNotRobot.check';
const form = 'session_token=' + encodeURIComponent(session) + '&v=5.131';
function show(answer) {
    const passed = answer && answer.response && answer.response.status === 'OK';
    document.getElementById('state').textContent = passed ? 'Готово' : 'Не пройдено';
    button.disabled = passed;
}
button.addEventListener('click', function () {
    button.disabled = true;
    if (query.get('xhr') === '1') {
        const request = new XMLHttpRequest();
        request.open('POST', method);
        request.responseType = 'json';
        request.setRequestHeader('Content-Type', 'application/x-www-form-urlencoded');
        request.onload = function () { show(request.response); };
        request.send(form);
        return;
    }
    fetch(method, {
        method: 'POST',
        headers: {'Content-Type': 'application/x-www-form-urlencoded'},
        body: form
    }).then(function (answer) { return answer.json(); }).then(show);
});
)html");
    if (solves_itself)
        page +=
            QStringLiteral("window.addEventListener('load', function () { button.click(); });\n");
    page += QStringLiteral("</script></body></html>\n");
    return page.toUtf8();
}

QJsonObject check(const QString& session_token) {
    if (session_token.isEmpty())
        return {{QStringLiteral("status"), QStringLiteral("ERROR")}};
    return {{QStringLiteral("status"), QStringLiteral("OK")},
            {QStringLiteral("success_token"), success_token_for(session_token)}};
}

QString success_token_for(const QString& session_token) {
    return QStringLiteral("qm-not-robot.") + session_token;
}

} // namespace vk_sandbox::captcha_page
