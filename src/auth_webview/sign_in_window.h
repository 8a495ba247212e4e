#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

class QLabel;
class QLineEdit;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

// The window of the sign-in child: VK's page under the title "VK Авторизация", with the
// address of the page shown above it (read-only, a lock mark for https) so that the
// operator can see whose page asks for the password.
class SignInWindow : public QWidget {
    Q_OBJECT

public:
    explicit SignInWindow(QWebEngineProfile* profile, QWidget* parent = nullptr);

    void open(const QUrl& address);
    // The address of the page shown now, fully encoded; empty while there is none.
    QString address() const;

    // What the address line shows: no query and no fragment, where VK's redirect carries
    // the token.
    static QString shown_address(const QUrl& address);
    static bool is_secure(const QUrl& address);

signals:
    void page_loaded();
    void loading_changed(const QWebEngineLoadingInfo& info);

private:
    void show_address(const QUrl& address);

    QWebEngineView* m_view = nullptr;
    QLabel* m_lock_mark = nullptr;
    QLineEdit* m_address_line = nullptr;
};
