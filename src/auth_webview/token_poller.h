#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class QWidget;

// Watches the child's window's address after each page load until it says how the child
// ends (a token, or VK's refusal), then writes the result file and closes the window. Every
// page load starts a polling sequence of its own; only one poll ever writes.
class TokenPoller : public QObject {
public:
    using Delay = std::chrono::milliseconds;
    // Runs `poll` once after `delay` on this thread; a poll still pending when the poller
    // is destroyed must not run.
    using Scheduler = std::function<void(Delay delay, std::function<void()> poll)>;

    // How the child ends: its exit code, and what the result file gets (none: no file).
    struct Ending {
        int exit_code = 0;
        std::optional<QByteArray> result;
    };
    // What the child looks for: how an address ends it (nothing while it says nothing), and
    // the exit code of a window closed before anything was found.
    struct Rules {
        std::function<std::optional<Ending>(const QString& address)> read_address;
        int unanswered_exit_code = 0;
    };

    static constexpr Delay POLL_INTERVAL{500};

    // `current_address` gives the address the window shows now (empty when there is none);
    // `parent_alive` whether anyone still waits for the result. Without a scheduler, polls
    // run on single-shot timers of this object.
    TokenPoller(QWidget* window, std::function<QString()> current_address, QString output_path,
                std::function<bool()> parent_alive, Scheduler scheduler = {},
                Rules rules = sign_in_rules());

    // The sign-in's: VK's redirect with the token, or with its refusal.
    static Rules sign_in_rules();

    // The page-loaded handler: starts a polling sequence.
    void on_page_loaded();
    // A page that could not be loaded (no connection, DNS, TLS, time-out) ends the child,
    // unless its address already says how it ends.
    void on_load_failed(const QString& detail);
    // An ending found other than in the address (the page's own answer): taken as an
    // address that said it would be. A token that cannot be written leaves the window open.
    void settle(const Ending& ending);

    // The child's exit code for how it ended (the rules' unanswered code while it has not).
    int exit_code() const { return m_exit_code; }

private:
    void schedule_poll();
    void poll();
    // Reads the address; true when it ended the child (or tried to write and failed).
    bool settle_from_address();
    bool write(const QByteArray& json) const;
    void finish(int exit_code);

    QPointer<QWidget> m_window;
    std::function<QString()> m_current_address;
    QString m_output_path;
    std::function<bool()> m_parent_alive;
    Scheduler m_scheduler;
    Rules m_rules;
    bool m_finished = false;
    int m_exit_code = 0;
};
