#include "captcha_picture.h"

#include "endpoint_policy.h"
#include "failure_text.h"
#include "http_client.h"

#include <QUrl>

namespace captcha_picture {

QByteArray fetch(const QString& url, QString* error) {
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return QByteArray();
    };
    if (!is_trusted_endpoint(QUrl(url)))
        return fail(QStringLiteral("адрес картинки не https"));
    http::Options options;
    options.connect_timeout_seconds = 10;
    options.stall_timeout_seconds = 15;
    options.max_redirects = 0;
    options.max_body_bytes = MAX_BYTES;
    try {
        return http::get(url, options).body;
    } catch (const std::exception& failure) {
        return fail(vk_failure_text(failure));
    }
}

} // namespace captcha_picture
