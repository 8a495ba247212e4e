#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>

class QWidget;

// Watches the sign-in window's address after each page load until it carries a token,
// then writes the result file and closes the window. Every page load starts a polling
// sequence of its own; only one poll ever writes.
class TokenPoller : public QObject {
public:
    using Delay = std::chrono::milliseconds;
    // Runs `poll` once after `delay` on this thread; a poll still pending when the poller
    // is destroyed must not run.
    using Scheduler = std::function<void(Delay delay, std::function<void()> poll)>;

    static constexpr Delay POLL_INTERVAL{500};

    // `current_address` gives the address the window shows now (empty when there is none).
    // Without a scheduler, polls run on single-shot timers of this object.
    TokenPoller(QWidget* window, std::function<QString()> current_address, QString output_path,
                Scheduler scheduler = {});

    // The page-loaded handler: starts a polling sequence.
    void on_page_loaded();

private:
    void schedule_poll();
    void poll();
    bool write_result(const QString& token, qint64 expires_in) const;

    QPointer<QWidget> m_window;
    std::function<QString()> m_current_address;
    QString m_output_path;
    Scheduler m_scheduler;
    bool m_result_written = false;
};
