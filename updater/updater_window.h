#pragma once

#include "update_installer.h"
#include "updater_arguments.h"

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
    std::chrono::milliseconds start_check{2000}; // the new version must still run then
};

// The updater's one window: waits for the program to end, backs up, installs, starts the
// new version, and rolls back and restarts the old one when any of that fails.
class UpdaterWindow : public QWidget {
    Q_OBJECT

public:
    using Timing = UpdaterTiming;

    explicit UpdaterWindow(UpdaterArguments arguments, Timing timing = {},
                           QWidget* parent = nullptr);
    ~UpdaterWindow() override;

    void start();
    QString step_text() const;

signals:
    // 0: the new version runs; 1: nothing was changed or the old version was restored.
    void finished(int exit_code);

private:
    void set_step(const QString& text, int progress);
    void poll_target();
    void offer_forced_stop();
    void install();
    void start_new_version();
    void check_new_version(qint64 pid);
    void fail(const QString& reason);
    void report_failure(const QString& reason, const QStringList& restore_problems);
    void run_in_background(std::function<void()> job, std::function<void()> done);

    UpdaterArguments m_arguments;
    Timing m_timing;
    UpdateInstaller m_installer;
    QLabel* m_step = nullptr;
    QProgressBar* m_progress = nullptr;
    QTimer m_poll;
    std::chrono::steady_clock::time_point m_wait_deadline;
    bool m_forced = false;
    std::unique_ptr<QThread> m_worker;
};
