#include "endpoint_policy.h"

#include <QStringList>
#include <QUrl>

namespace {

bool is_ipv4_loopback(const QString& host) {
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        if (!ok || part.isEmpty() || part.size() > 3 || value < 0 || value > 255 ||
            !part.front().isDigit())
            return false;
    }
    return parts.front().toInt() == 127;
}

// QUrl gives an IPv6 host without brackets, in its compressed form.
bool is_loopback_host(const QString& host) {
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           host == QLatin1String("::1") || is_ipv4_loopback(host);
}

} // namespace

bool is_trusted_endpoint(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && is_loopback_host(url.host());
}

EndpointChoice endpoint_from_environment(const char* variable, const QString& default_url) {
    const QString value = qEnvironmentVariable(variable).trimmed();
    if (value.isEmpty())
        return {default_url, false};
    if (is_trusted_endpoint(QUrl(value, QUrl::StrictMode)))
        return {value, false};
    return {default_url, true};
}
