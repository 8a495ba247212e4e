#include "oauth_pages.h"

#include <QUrl>
#include <algorithm>

namespace vk_sandbox::oauth {

namespace {

QByteArray html_page(const QString& title, const QString& body) {
    const QString page = QStringLiteral("<!DOCTYPE html>\n<html lang=\"ru\"><head><meta "
                                        "charset=\"utf-8\"><title>") +
                         title.toHtmlEscaped() + QStringLiteral("</title></head><body>") + body +
                         QStringLiteral("</body></html>\n");
    return page.toUtf8();
}

} // namespace

bool is_own_address(const QString& redirect_uri, const QString& oauth_url) {
    // The prefix must end at the authority: "http://127.0.0.1:8765" is also the start of
    // "http://127.0.0.1:87650/" and of "http://127.0.0.1:8765@elsewhere/".
    // Blanks and control characters have no place in an address, nor in the Location header
    // it becomes.
    const bool printable = std::none_of(redirect_uri.cbegin(), redirect_uri.cend(), [](QChar c) {
        return c.unicode() <= 0x20 || c.unicode() == 0x7f;
    });
    return printable &&
           (redirect_uri == oauth_url || redirect_uri.startsWith(oauth_url + QLatin1Char('/')));
}

QString grant_address(const QString& redirect_uri, const QString& token, int expires_in,
                      qint64 user_id) {
    return redirect_uri + QStringLiteral("#access_token=") +
           QString::fromLatin1(QUrl::toPercentEncoding(token)) + QStringLiteral("&expires_in=") +
           QString::number(expires_in) + QStringLiteral("&user_id=") + QString::number(user_id);
}

QString denial_address(const QString& redirect_uri) {
    return redirect_uri + QStringLiteral("#error=access_denied&error_reason=user_denied"
                                         "&error_description=User%20denied%20your%20request");
}

QString refusal_address(const QString& redirect_uri) {
    return redirect_uri + QStringLiteral("?error=invalid_scope&error_description="
                                         "Application%20is%20blocked");
}

QByteArray sign_in_page(const QString& client_id, const QString& grant, const QString& denial) {
    const QString button_style =
        QStringLiteral("display:inline-block;padding:8px 20px;margin-right:12px;border-radius:6px;"
                       "text-decoration:none;");
    const QString body =
        QStringLiteral("<h1>VK sandbox sign-in</h1>"
                       "<p>Приложение ") +
        client_id.toHtmlEscaped() +
        QStringLiteral(" запрашивает доступ к аккаунту локальной песочницы VK.</p><p>"
                       "<a id=\"sign-in\" style=\"") +
        button_style + QStringLiteral("background:#2787f5;color:#fff\" href=\"") +
        grant.toHtmlEscaped() + QStringLiteral("\">Войти</a><a id=\"deny\" style=\"") +
        button_style + QStringLiteral("background:#e5ebf1;color:#2c2d2e\" href=\"") +
        denial.toHtmlEscaped() + QStringLiteral("\">Отмена</a></p>");
    return html_page(QStringLiteral("VK sandbox sign-in"), body);
}

QByteArray blank_page() {
    return html_page(QStringLiteral("VK sandbox"),
                     QStringLiteral("<p>Пожалуйста, не копируйте данные из адресной строки для "
                                    "сторонних сайтов.</p>"));
}

QByteArray error_page(const QString& message) {
    return html_page(QStringLiteral("VK sandbox: error"), QStringLiteral("<h1>Error</h1><p>") +
                                                              message.toHtmlEscaped() +
                                                              QStringLiteral("</p>"));
}

} // namespace vk_sandbox::oauth
