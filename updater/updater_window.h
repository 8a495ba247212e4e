#pragma once

#include "update_installer.h"
#include "updater_arguments.h"

#include <QLockFile>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QThread;

struct UpdaterTiming {
    std::chrono::milliseconds wait_limit{60000}; // before offering a forced stop
    std::chrono::milliseconds kill_grace{5000};  // after a forced stop
    std::chrono::milliseconds poll{200};
    // How long the new version has to report that it started properly (its main window
    // shown) before it is ended and the old version restored.
    std::chrono::milliseconds report_limit{120000};
};

// The updater's one window: waits for every copy of the program to end, settles an update an
// earlier updater left pending, backs up, installs, starts the new version and keeps the
// backup until it reports; rolls back, checks the folder and restarts the old version when
// any of that fails. Started with --resume, it rolls back an update that an earlier updater
// left unfinished, or finishes one that was confirmed.
class UpdaterWindow : public QWidget {
    Q_OBJECT

public:
    using Timing = UpdaterTiming;

    explicit UpdaterWindow(UpdaterArguments arguments, Timing timing = {},
                           QWidget* parent = nullptr);
    ~UpdaterWindow() override;

    void start();

signals:
    // 0: the new version runs; 1: it does not (the box said what became of the folder).
    void finished(int exit_code);

private:
    void set_step(const QString& text, int progress);
    bool program_is_running() const;
    void poll_target();
    void offer_forced_stop();
    void install();
    void resume();
    void start_new_version();
    void poll_new_version();
    void complete();
    void fail(const QString& reason);
    void report_failure(const QString& reason, const RestoreReport& restore);
    void report_resumed(const RestoreReport& restore);
    // Lets go of the work folder unless the report needs its backup, restarts the program
    // in a folder that is whole, and logs `headline` with the report.
    void end_rolled_back(const QString& headline, const RestoreReport& restore);
    void run_in_background(std::function<void()> job, std::function<void()> done);
    void write_log(const QStringList& lines) const;

    UpdaterArguments m_arguments;
    Timing m_timing;
    std::unique_ptr<UpdateInstaller> m_installer;
    QLockFile m_lock;
    QLabel* m_step = nullptr;
    QProgressBar* m_progress = nullptr;
    QTimer m_poll;
    std::function<void()> m_poll_step; // what each tick of m_poll looks at
    std::chrono::steady_clock::time_point m_wait_deadline;
    bool m_forced = false;
    qint64 m_new_version_pid = 0;
    std::unique_ptr<QThread> m_worker;
};
