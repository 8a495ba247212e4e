#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

class QLabel;
class QLineEdit;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

// The window of the web-view child: VK's page under its title ("VK Авторизация" for the
// sign-in, "Проверка VK" for the captcha), with the address of the page shown above it
// (read-only, a lock mark for https) so that the operator can see whose page asks.
class SignInWindow : public QWidget {
    Q_OBJECT

public:
    SignInWindow(QWebEngineProfile* profile, const QString& title, QWidget* parent = nullptr);

    void open(const QUrl& address);
    // Runs `source` in every page's own world (and its frames) before the page's scripts.
    void run_at_document_start(const QString& source);
    // The address of the page shown now, fully encoded; empty while there is none.
    QString address() const;

    // What the address line shows: no query and no fragment, where VK's redirect carries
    // the token.
    static QString shown_address(const QUrl& address);
    static bool is_secure(const QUrl& address);

signals:
    void page_loaded();
    void loading_changed(const QWebEngineLoadingInfo& info);
    // What a page wrote to its console.
    void console_message(const QString& message);

private:
    void show_address(const QUrl& address);

    QWebEngineView* m_view = nullptr;
    QLabel* m_lock_mark = nullptr;
    QLineEdit* m_address_line = nullptr;
};
