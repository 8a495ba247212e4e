#include "auth_webview.h"

#include "termination_request.h"
#include "token_poller.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

const char AUTH_FLAG[] = "--auth";

// Index of the first "--auth" after the program name, or -1.
int first_auth_flag(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], AUTH_FLAG) == 0)
            return i;
    }
    return -1;
}

// Links that ask for a new window open in the sign-in window itself.
class SignInPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    QWebEnginePage* createWindow(WebWindowType) override { return this; }
};

} // namespace

bool is_auth_invocation(int argc, char** argv) {
    return first_auth_flag(argc, argv) >= 0;
}

int run_auth_child(int argc, char** argv) {
    const int flag = first_auth_flag(argc, argv);
    if (flag < 0 || flag + 2 >= argc)
        return 1;

    // Qt WebEngine needs this before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Take the values from Qt rather than argv: on Windows it keeps the full Unicode
    // command line, which argv loses (a data folder under a non-Latin user name).
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype at = arguments.indexOf(QLatin1String(AUTH_FLAG));
    if (at < 0 || at + 2 >= arguments.size())
        return 1;

    try {
        main_auth(arguments.at(at + 1), arguments.at(at + 2));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "The sign-in window could not run: %s\n", error.what());
        return 2;
    }
    return 0;
}

void main_auth(const QString& auth_url, const QString& output_path) {
    // Kept beside the result file so that VK's cookies survive from one sign-in to the next.
    const QString profile_dir =
        QFileInfo(output_path).absoluteDir().filePath(QStringLiteral("webview_profile"));
    QWebEngineProfile profile(QStringLiteral("auth")); // a named profile is stored on disk
    profile.setPersistentStoragePath(profile_dir);
    profile.setCachePath(profile_dir);
    profile.setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    // A disk cache would keep the redirect that carries the token (its Location header).
    profile.setHttpCacheType(QWebEngineProfile::MemoryHttpCache);

    QWebEngineView view;
    view.setPage(new SignInPage(&profile, &view));
    view.setWindowTitle(QStringLiteral("VK Авторизация"));
    view.resize(800, 700);

    TokenPoller poller(
        &view, [&view] { return view.url().toString(QUrl::FullyEncoded); }, output_path);
    QObject::connect(&view, &QWebEngineView::loadFinished, &poller, &TokenPoller::on_page_loaded);
    close_on_termination_request(&view);

    view.setUrl(QUrl(auth_url));
    view.show();
    QApplication::exec();
}
