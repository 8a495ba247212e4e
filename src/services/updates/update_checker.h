#pragma once

#include "update_result.h"

#include <QObject>
#include <QString>
#include <atomic>

// One check of a repository's releases API for one channel. run() blocks on the calling
// thread and ends with exactly one of check_finished / check_failed; the window runs it on a
// QThread of its own, a test may call it directly.
class UpdateChecker : public QObject {
    Q_OBJECT

public:
    UpdateChecker(const QString& repository_url, const QString& current_version,
                  int request_timeout = 8, const QString& channel = QStringLiteral("stable"));

    const QString repository_url;
    const QString current_version;
    // Seconds; bounds the connection and each wait for data, not the whole exchange.
    const int request_timeout;
    const QString channel; // "stable" or "beta"

    // Where GitHub's REST API is asked; tests point it at a local forge.
    void set_github_api_url(const QString& url);
    // Set from any thread to abort the check's transfer (the check then fails).
    void set_cancel_flag(const std::atomic<bool>* flag);

    // The address run() asks: GitHub's API for a github.com repository, else /api/v1 on the
    // repository's own host. Empty when the repository address is unusable.
    QString api_url() const;

public slots:
    void run();

signals:
    void check_finished(const UpdateResult& result);
    // error_text is Russian, for the operator; log_text adds the technical detail.
    void check_failed(const QString& error_text, const QString& log_text);

private:
    UpdateResult check() const;

    QString m_github_api_url = QStringLiteral("https://api.github.com");
    const std::atomic<bool>* m_cancel = nullptr;
};

// Whether a host is GitHub's web host or a name under it ("www.github.com"); a name that only
// ends with the same letters ("evilgithub.com") is not.
bool _is_github_host(const QString& host);
