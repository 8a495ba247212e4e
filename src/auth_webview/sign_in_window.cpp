#include "sign_in_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace {

// Links that ask for a new window open in the window itself; the page's console goes to the
// window (and nowhere else: no log gets what a page tells it).
class SignInPage : public QWebEnginePage {
public:
    SignInPage(QWebEngineProfile* profile, SignInWindow* window, QObject* parent)
        : QWebEnginePage(profile, parent), m_window(window) {}

protected:
    QWebEnginePage* createWindow(WebWindowType) override { return this; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                  const QString&) override {
        emit m_window->console_message(message);
    }

private:
    SignInWindow* m_window;
};

} // namespace

SignInWindow::SignInWindow(QWebEngineProfile* profile, const QString& title, QWidget* parent)
    : QWidget(parent) {
    setWindowTitle(title);
    resize(800, 700);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(4);
    auto* address_row = new QHBoxLayout();
    address_row->setContentsMargins(6, 0, 6, 0);
    m_lock_mark = new QLabel(QStringLiteral("🔒"), this);
    m_lock_mark->setToolTip(QStringLiteral("Защищённое соединение (https)"));
    m_lock_mark->hide();
    m_address_line = new QLineEdit(this);
    m_address_line->setReadOnly(true);
    m_address_line->setFocusPolicy(Qt::ClickFocus);
    address_row->addWidget(m_lock_mark);
    address_row->addWidget(m_address_line);
    layout->addLayout(address_row);

    m_view = new QWebEngineView(this);
    m_view->setPage(new SignInPage(profile, this, m_view));
    layout->addWidget(m_view, 1);

    connect(m_view, &QWebEngineView::urlChanged, this, &SignInWindow::show_address);
    connect(m_view, &QWebEngineView::loadFinished, this, &SignInWindow::page_loaded);
    connect(m_view->page(), &QWebEnginePage::loadingChanged, this, &SignInWindow::loading_changed);
}

void SignInWindow::open(const QUrl& address) {
    m_view->setUrl(address);
    show_address(address);
    show();
}

void SignInWindow::run_at_document_start(const QString& source) {
    QWebEngineScript script;
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    m_view->page()->scripts().insert(script);
}

QString SignInWindow::address() const {
    return m_view->url().toString(QUrl::FullyEncoded);
}

QString SignInWindow::shown_address(const QUrl& address) {
    return address.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

bool SignInWindow::is_secure(const QUrl& address) {
    return address.scheme() == QLatin1String("https");
}

void SignInWindow::show_address(const QUrl& address) {
    m_address_line->setText(shown_address(address));
    m_lock_mark->setVisible(is_secure(address));
}
