#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>

class QWidget;

// Watches the sign-in window's address after each page load until it carries a token or
// VK's refusal, then writes the result file and closes the window. Every page load starts a
// polling sequence of its own; only one poll ever writes.
class TokenPoller : public QObject {
public:
    using Delay = std::chrono::milliseconds;
    // Runs `poll` once after `delay` on this thread; a poll still pending when the poller
    // is destroyed must not run.
    using Scheduler = std::function<void(Delay delay, std::function<void()> poll)>;

    static constexpr Delay POLL_INTERVAL{500};

    // `current_address` gives the address the window shows now (empty when there is none);
    // `parent_alive` whether anyone still waits for the result. Without a scheduler, polls
    // run on single-shot timers of this object.
    TokenPoller(QWidget* window, std::function<QString()> current_address, QString output_path,
                std::function<bool()> parent_alive, Scheduler scheduler = {});

    // The page-loaded handler: starts a polling sequence.
    void on_page_loaded();
    // A page that could not be loaded (no connection, DNS, TLS, time-out) ends the sign-in,
    // unless its address already carries the token.
    void on_load_failed(const QString& detail);

    // The child's exit code for how the sign-in ended (0 while it has not).
    int exit_code() const { return m_exit_code; }

private:
    void schedule_poll();
    void poll();
    // Reads the address; true when it ended the sign-in (or tried to write and failed).
    bool settle_from_address();
    bool write(const QByteArray& json) const;
    void finish(int exit_code);

    QPointer<QWidget> m_window;
    std::function<QString()> m_current_address;
    QString m_output_path;
    std::function<bool()> m_parent_alive;
    Scheduler m_scheduler;
    bool m_finished = false;
    int m_exit_code = 0;
};
