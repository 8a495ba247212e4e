#pragma once

#include "window_seams.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

// VK's newer captcha: its page, shown by the web-view child (`--captcha URL OUT`, the
// sign-in window's profile, so VK knows the browser) under "Проверка VK" until the operator
// has passed it or closed the window. One page at a time.
class CaptchaPage : public QObject {
    Q_OBJECT

public:
    explicit CaptchaPage(WebViewCommand command, QObject* parent = nullptr);
    ~CaptchaPage() override;

    // Opens the page; one still open is ended first.
    void open(const QString& page_url);
    // Ends the child (terminate, then kill after a grace); it reports nothing more.
    void close();
    // The same for the program's end: waits for the child.
    void shut_down();

signals:
    void solved(const QString& success_token);
    // The operator closed the window without passing the check.
    void closed();
    // The page could not be shown: why, in Russian.
    void failed(const QString& reason);

private:
    void _on_finished(int exit_code, QProcess::ExitStatus exit_status);
    void _on_start_failed();
    // The child's own words on its error output (a module it could not load), cut short.
    QString _child_message() const;
    // The child left: stops listening to it and frees it.
    void _let_go();
    // Lets the child go and ends it as `ending` does.
    void _end(void (*ending)(QProcess*));

    const WebViewCommand m_command;
    QPointer<QProcess> m_process;
};
