#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The sandbox's stand-in for VK's newer captcha: the page that redirect_uri names, and the
// captchaNotRobot.check method its button calls.
namespace vk_sandbox::captcha_page {

// The page's address for a session: <base>/not_robot_captcha?session_token=N&variant=popup&blank=1.
QString address(const QString& base_url, const QString& session_token);

// "Проверка VK" with the button "Я не робот" (id "not-robot"): a click asks
// <base>/method/captchaNotRobot.check by fetch (by XMLHttpRequest where the page's address has
// xhr=1) with the page's session_token and shows "Готово" (id "state") once it is passed.
// With `solves_itself` it clicks on load.
QByteArray page(bool solves_itself);

// captchaNotRobot.check's response: status OK with the session's success_token, or ERROR
// for a request without a session.
QJsonObject check(const QString& session_token);
QString success_token_for(const QString& session_token);

} // namespace vk_sandbox::captcha_page
