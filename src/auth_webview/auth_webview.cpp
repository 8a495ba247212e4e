#include "auth_webview.h"

#include "auth_child_protocol.h"
#include "captcha_watch.h"
#include "endpoint_policy.h"
#include "parent_process.h"
#include "sign_in_window.h"
#include "termination_request.h"
#include "token_poller.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

namespace {

// Chromium's "net::ERR_ABORTED": a load replaced by another one, not a failure.
constexpr int LOAD_ABORTED = -3;

// The load error of a page that never reached VK, or nothing for any other load.
std::optional<QString> connection_failure(const QWebEngineLoadingInfo& info) {
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus ||
        info.errorCode() == LOAD_ABORTED)
        return std::nullopt;
    switch (info.errorDomain()) {
    case QWebEngineLoadingInfo::InternalErrorDomain:
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
    case QWebEngineLoadingInfo::CertificateErrorDomain:
    case QWebEngineLoadingInfo::DnsErrorDomain:
        return QStringLiteral("%1 (%2)").arg(info.errorString()).arg(info.errorCode());
    default:
        return std::nullopt;
    }
}

// Shows the page at `url` in a window under `title`, with the sign-in's profile (VK's cookies
// kept beside the result file), until `poller` has settled or the window has closed; returns
// the poller's exit code. `prepare` sets the window up before the page opens.
int show_page(const QString& title, const QUrl& url, const QString& output_path,
              const std::function<bool()>& parent_alive, TokenPoller::Rules rules,
              const std::function<void(SignInWindow&, TokenPoller&)>& prepare = {}) {
    // Kept beside the result file so that VK's cookies survive from one sign-in to the next.
    const QString profile_dir =
        QFileInfo(output_path).absoluteDir().filePath(QStringLiteral("webview_profile"));
    QWebEngineProfile profile(QStringLiteral("auth")); // a named profile is stored on disk
    profile.setPersistentStoragePath(profile_dir);
    profile.setCachePath(profile_dir);
    profile.setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    // A disk cache would keep the redirect that carries the token (its Location header).
    profile.setHttpCacheType(QWebEngineProfile::MemoryHttpCache);

    SignInWindow window(&profile, title);
    TokenPoller poller(
        &window, [&window] { return window.address(); }, output_path, parent_alive, {},
        std::move(rules));
    QObject::connect(&window, &SignInWindow::page_loaded, &poller, &TokenPoller::on_page_loaded);
    QObject::connect(&window, &SignInWindow::loading_changed, &poller,
                     [&poller](const QWebEngineLoadingInfo& info) {
                         if (const auto failure = connection_failure(info))
                             poller.on_load_failed(*failure);
                     });
    close_on_termination_request(&window);
    if (prepare)
        prepare(window, poller);

    window.open(url);
    QApplication::exec();
    return poller.exit_code();
}

} // namespace

int quillmar_run_auth_child(int argc, char** argv) {
    // Before anything else: a parent that ends from now on is noticed.
    const ParentProcess parent;
    const int flag = auth_child::first_mode_flag(argc, argv);
    if (flag < 0 || flag + 2 >= argc)
        return auth_child::BAD_ARGUMENTS;
    const bool captcha = std::strcmp(argv[flag], auth_child::CAPTCHA_FLAG) == 0;
    // The captcha's address comes from VK's answer: nothing but a web page is opened, and
    // plain http only on this machine. Refused before any window exists.
    if (captcha && !is_trusted_endpoint(QUrl(QString::fromLocal8Bit(argv[flag + 1]))))
        return auth_child::BAD_ARGUMENTS;

    // Qt WebEngine needs this before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Every file of the program stays in its data folder: no shader caches (Qt's, the
    // Mesa driver's) in the user's.
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    qputenv("MESA_SHADER_CACHE_DISABLE", "true");
    // The web engine keeps a few files of its own under the application's data location
    // before it takes the profile's folder: that location is the program's data folder.
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("QuillmarVUZiduVevuvuv"));
    QApplication app(argc, argv);
    // Take the values from Qt rather than argv: on Windows it keeps the full Unicode
    // command line, which argv loses (a data folder under a non-Latin user name).
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype at = arguments.indexOf(QString::fromLatin1(argv[flag]));
    if (at < 0 || at + 2 >= arguments.size())
        return auth_child::BAD_ARGUMENTS;

    const auto parent_alive = [&parent] {
        return parent.alive();
    };
    try {
        if (captcha)
            return main_captcha(arguments.at(at + 1), arguments.at(at + 2), parent_alive);
        return main_auth(arguments.at(at + 1), arguments.at(at + 2), parent_alive);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "The web-view window could not run: %s\n", error.what());
        return auth_child::WEB_VIEW_FAILED;
    }
}

int main_auth(const QString& auth_url, const QString& output_path,
              const std::function<bool()>& parent_alive) {
    return show_page(QStringLiteral("VK Авторизация"), QUrl(auth_url), output_path, parent_alive,
                     TokenPoller::sign_in_rules());
}

int main_captcha(const QString& page_url, const QString& output_path,
                 const std::function<bool()>& parent_alive) {
    const QUrl url(page_url);
    if (!is_trusted_endpoint(url))
        return auth_child::BAD_ARGUMENTS;
    return show_page(QStringLiteral("Проверка VK"), url, output_path, parent_alive,
                     captcha_watch::rules(), [](SignInWindow& window, TokenPoller& poller) {
                         window.run_at_document_start(captcha_watch::script());
                         QObject::connect(
                             &window, &SignInWindow::console_message, &poller,
                             [&poller](const QString& message) {
                                 if (const auto token =
                                         captcha_watch::token_in_console_message(message))
                                     poller.settle(captcha_watch::solved(*token));
                             });
                     });
}
