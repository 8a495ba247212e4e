#include "update_service.h"

#include "endpoint_policy.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace {

constexpr auto GITHUB_WEB_HOST = "github.com";

struct SplitUrl {
    QString scheme;
    QString authority;
    QString path;
};

// Splits "scheme://authority/path?query#fragment" the way a URL parser does, keeping the
// authority exactly as written (user part and port included).
SplitUrl split_url(const QString& text) {
    SplitUrl parts;
    static const QRegularExpression scheme_re(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    QString rest = text;
    if (const auto match = scheme_re.match(text); match.hasMatch()) {
        parts.scheme = match.captured(1);
        rest = text.mid(match.capturedLength());
    }
    const qsizetype end_of_path = [&rest] {
        qsizetype end = rest.size();
        for (const QChar stop : {QLatin1Char('?'), QLatin1Char('#')}) {
            const qsizetype at = rest.indexOf(stop);
            if (at >= 0 && at < end)
                end = at;
        }
        return end;
    }();
    rest.truncate(end_of_path);
    if (rest.startsWith(QLatin1String("//"))) {
        const qsizetype slash = rest.indexOf(QLatin1Char('/'), 2);
        parts.authority = rest.mid(2, slash < 0 ? -1 : slash - 2);
        parts.path = slash < 0 ? QString() : rest.mid(slash);
    } else {
        parts.path = rest;
    }
    return parts;
}

QString url_from_git_config() {
    QFile config(QDir::current().absoluteFilePath(QStringLiteral(".git/config")));
    if (!config.exists() || !config.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(config.readAll());
    static const QRegularExpression url_re(
        QStringLiteral("url\\s*=\\s*((?:https?://|git@)[^\\s]+)"));
    const auto match = url_re.match(text);
    if (!match.hasMatch())
        return {};
    const QString value = match.captured(1);
    if (value.startsWith(QLatin1String("git@"))) {
        static const QRegularExpression scp_re(
            QRegularExpression::anchoredPattern(QStringLiteral("git@([^:]+):(.+?)(?:\\.git)?")));
        if (const auto scp = scp_re.match(value); scp.hasMatch())
            return _sanitize_repo_url(QStringLiteral("https://") + scp.captured(1) +
                                      QLatin1Char('/') + scp.captured(2));
    }
    return _sanitize_repo_url(value);
}

} // namespace

QString _sanitize_repo_url(const QString& value) {
    const QString text = value.trimmed();
    if (text.isEmpty())
        return {};
    if (!text.contains(QLatin1String("://")) && text.count(QLatin1Char('/')) == 1)
        return QStringLiteral("https://") + QLatin1String(GITHUB_WEB_HOST) + QLatin1Char('/') +
               text;

    SplitUrl url = split_url(text);
    if (url.scheme.isEmpty() || url.authority.isEmpty())
        return {};
    while (url.path.endsWith(QLatin1Char('/')))
        url.path.chop(1);
    if (url.path.endsWith(QLatin1String(".git")))
        url.path.chop(4);
    return url.scheme + QLatin1String("://") + url.authority + url.path;
}

QString detect_update_repository_url(const QString& configured_url, const QString& configured_repo,
                                     QStringList* rejected_variables) {
    // What the program downloads and runs is found through these: the same trust rule as
    // the VK overrides, so a variable cannot send the check to plain http elsewhere.
    for (const char* variable : {"QUILLMAR_UPDATE_URL", "QUILLMAR_UPDATE_REPOSITORY"}) {
        const QString url = _sanitize_repo_url(qEnvironmentVariable(variable));
        if (url.isEmpty())
            continue;
        if (is_trusted_endpoint(QUrl(url)))
            return url;
        if (rejected_variables)
            rejected_variables->append(QString::fromLatin1(variable));
    }
    for (const QString& candidate : {configured_url, configured_repo}) {
        if (QString url = _sanitize_repo_url(candidate); !url.isEmpty())
            return url;
    }
    return url_from_git_config();
}

QString _normalize_update_channel(const QString& value) {
    static const QStringList beta_names = {QStringLiteral("beta"), QStringLiteral("betas"),
                                           QStringLiteral("pre"), QStringLiteral("prerelease"),
                                           QStringLiteral("pre-release")};
    return beta_names.contains(value.trimmed().toLower()) ? QStringLiteral("beta")
                                                          : QStringLiteral("stable");
}
