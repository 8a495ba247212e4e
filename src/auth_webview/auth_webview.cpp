#include "auth_webview.h"

#include "auth_child_protocol.h"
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

} // namespace

int quillmar_run_auth_child(int argc, char** argv) {
    // Before anything else: a parent that ends from now on is noticed.
    const ParentProcess parent;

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
    const qsizetype at = arguments.indexOf(QStringLiteral("--auth"));
    if (at < 0 || at + 2 >= arguments.size())
        return auth_child::BAD_ARGUMENTS;

    try {
        return main_auth(arguments.at(at + 1), arguments.at(at + 2),
                         [&parent] { return parent.alive(); });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "The sign-in window could not run: %s\n", error.what());
        return auth_child::WEB_VIEW_FAILED;
    }
}

int main_auth(const QString& auth_url, const QString& output_path,
              const std::function<bool()>& parent_alive) {
    // Kept beside the result file so that VK's cookies survive from one sign-in to the next.
    const QString profile_dir =
        QFileInfo(output_path).absoluteDir().filePath(QStringLiteral("webview_profile"));
    QWebEngineProfile profile(QStringLiteral("auth")); // a named profile is stored on disk
    profile.setPersistentStoragePath(profile_dir);
    profile.setCachePath(profile_dir);
    profile.setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    // A disk cache would keep the redirect that carries the token (its Location header).
    profile.setHttpCacheType(QWebEngineProfile::MemoryHttpCache);

    SignInWindow window(&profile);
    TokenPoller poller(
        &window, [&window] { return window.address(); }, output_path, parent_alive);
    QObject::connect(&window, &SignInWindow::page_loaded, &poller, &TokenPoller::on_page_loaded);
    QObject::connect(&window, &SignInWindow::loading_changed, &poller,
                     [&poller](const QWebEngineLoadingInfo& info) {
                         if (const auto failure = connection_failure(info))
                             poller.on_load_failed(*failure);
                     });
    close_on_termination_request(&window);

    window.open(QUrl(auth_url));
    QApplication::exec();
    return poller.exit_code();
}
