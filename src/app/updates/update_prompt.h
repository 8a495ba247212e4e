#pragma once

#include "message_boxes.h"
#include "update_platform.h"
#include "update_result.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <functional>

class EventLog;
class JobGate;
class QThread;
class UpdateChecker;

// The program's side of updating: runs one update check at a time on a thread of its own,
// reports what it found on the status line, the event log and in message boxes, offers a
// newer release in the update prompt and acts on the operator's answer. Preparing a package
// is one of the window's jobs.
class UpdatePrompt : public QObject {
    Q_OBJECT

public:
    UpdatePrompt(QObject* parent, MessageBoxes& boxes, const EventLog& log, JobGate& gate,
                 QString repository_url, UpdatePlatform platform = {});
    // Stops a running check first (see stop()).
    ~UpdatePrompt() override;

    // Starts a check unless one runs. A silent check shows no box when nothing newer is
    // found or when the check fails; a newer release is offered all the same.
    void check_for_updates(bool silent_no_updates = false);
    bool is_checking() const { return _update_in_progress; }
    // A silent check after delay_ms; the window schedules one after start.
    void schedule_silent_check(int delay_ms);
    // Drops a scheduled check that has not started yet.
    void cancel_scheduled_check();
    // Aborts a running check's transfer and waits for its thread; its report is dropped.
    void stop();

    // The channel the next check asks for: "stable" or "beta".
    void set_channel(const QString& channel) { m_channel = channel; }
    // The versions the operator answered "Позже" or "Пропустить эту версию" for. A silent
    // check shows no prompt for them (only the status line says what it found); a check from
    // the menu still asks.
    struct DeclinedVersions {
        QString postponed;
        QString skipped;
    };
    void set_declined_versions(const DeclinedVersions& declined) { m_declined = declined; }
    const QString& repository_url() const { return m_repository_url; }

    // Updates at once; true when the updater has been started and the program is quitting.
    bool start_auto_update(const QString& download_url, const QString& latest_version,
                           const QString& checksum_url = {}, const QString& download_name = {});

    // The preview of release notes: their non-empty lines, trimmed, the first 8 of them and
    // "..." when there are more.
    static QString notes_preview(const QString& notes);

signals:
    void status_text(const QString& text);
    // A check started (true) or ended (false).
    void checking_changed(bool checking);
    // The operator declined a version: the new set, to be kept for the next start.
    void declined_versions_changed(const UpdatePrompt::DeclinedVersions& declined);
    // The updater has been started: the program must close now.
    void quit_requested();

private:
    void set_update_action_state(bool in_progress);
    void _on_update_check_finished(const UpdateResult& result);
    void _on_update_check_failed(const QString& error_text, const QString& log_text);
    void _on_update_thread_finished();
    void show_box(BoxMessage::Kind kind, const QString& title, const QString& text);
    void show_update_prompt(const UpdateResult& result, const QString& shown_version);
    // What a silent check says instead of the prompt for a declined version; empty when the
    // version was not declined.
    QString declined_status(const QString& shown_version) const;
    void remember_declined(const QString& shown_version, bool skipped);
    // Prepares the package and hands over to the updater, once the refusals have passed.
    bool run_update_package(const QString& download_url, const QString& latest_version,
                            const QString& checksum_url, const QString& download_name);
    QString channel_label() const;
    void open_web_address(const QString& address);

    MessageBoxes& m_boxes;
    const std::function<bool(const QUrl&)> m_open_url;
    const bool m_windows_build;
    const bool m_packaged_build;
    const EventLog& m_log;
    JobGate& m_gate;
    const QString m_repository_url;
    QString m_channel;
    DeclinedVersions m_declined;
    // Both delete themselves once the check has reported and its thread has ended.
    QPointer<UpdateChecker> update_checker;
    QPointer<QThread> update_thread;
    bool _update_in_progress = false;
    bool _update_check_silent = false;
    QTimer m_scheduled_check;
    // The running check's transfer stops when this is set.
    std::atomic<bool> m_cancel_check{false};
};
