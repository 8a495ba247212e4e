#include "updater_window.h"

#include "detached_process.h"
#include "process_watch.h"
#include "update_recovery.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace {

const QString kTitle = QStringLiteral("Обновление Quillmar Chat Manager");

std::unique_ptr<UpdateInstaller> make_installer(const UpdaterArguments& arguments) {
    if (arguments.resume) {
        if (std::optional<UpdateJournal> journal = read_update_journal(arguments.work_dir))
            return std::make_unique<UpdateInstaller>(std::move(*journal));
    }
    return std::make_unique<UpdateInstaller>(arguments);
}

} // namespace

UpdaterWindow::UpdaterWindow(UpdaterArguments arguments, Timing timing, QWidget* parent)
    : QWidget(parent), m_arguments(std::move(arguments)), m_timing(timing),
      m_installer(make_installer(m_arguments)),
      m_lock(update_files::updater_lock_path(m_arguments.work_dir)) {
    setWindowTitle(kTitle);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        QStringLiteral("Обновление Quillmar Chat Manager до версии %1").arg(m_arguments.version)));
    m_progress = new QProgressBar;
    m_progress->setRange(0, 100);
    layout->addWidget(m_progress);
    m_step = new QLabel;
    layout->addWidget(m_step);
    setMinimumWidth(420);

    // Only an ended updater leaves its lock behind; a live one holds it however long it runs.
    m_lock.setStaleLockTime(0);
    m_poll.setInterval(m_timing.poll);
    connect(&m_poll, &QTimer::timeout, this, [this] { m_poll_step(); });
}

UpdaterWindow::~UpdaterWindow() {
    // File copies cannot be cut off halfway without breaking the installation.
    if (m_worker)
        m_worker->wait();
}

void UpdaterWindow::set_step(const QString& text, int progress) {
    m_step->setText(text);
    m_progress->setValue(progress);
}

void UpdaterWindow::start() {
    // The program, finding the update unfinished, starts an updater to finish it only when
    // this lock is free.
    if (!m_lock.tryLock(0)) {
        QMessageBox::critical(this, kTitle,
                              QStringLiteral("Это обновление уже выполняет другой экземпляр "
                                             "программы обновления."));
        emit finished(1);
        return;
    }
    set_step(QStringLiteral("Ожидание завершения программы..."), 0);
    m_wait_deadline = std::chrono::steady_clock::now() + m_timing.wait_limit;
    m_poll_step = [this] {
        poll_target();
    };
    m_poll.start();
    poll_target();
}

// The process that started the updater, and every other copy the operator started: they
// all hold the application's files.
bool UpdaterWindow::program_is_running() const {
    return process_is_running(m_arguments.target_pid) ||
           !processes_with_image(QDir(m_arguments.app_dir).filePath(m_arguments.exe_name))
                .isEmpty();
}

void UpdaterWindow::poll_target() {
    if (!program_is_running()) {
        m_poll.stop();
        m_arguments.resume ? resume() : install();
        return;
    }
    if (std::chrono::steady_clock::now() < m_wait_deadline)
        return;
    m_poll.stop();
    if (m_forced) {
        QMessageBox::critical(this, kTitle,
                              QStringLiteral("Программа не завершилась. Обновление отменено, "
                                             "файлы не изменены."));
        emit finished(1);
        return;
    }
    offer_forced_stop();
}

void UpdaterWindow::offer_forced_stop() {
    QMessageBox box(QMessageBox::Warning, kTitle,
                    QStringLiteral("Программа всё ещё работает и мешает обновлению."), {}, this);
    QPushButton* force =
        box.addButton(QStringLiteral("Завершить принудительно"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() != force) {
        emit finished(1);
        return;
    }
    m_forced = true;
    kill_process(m_arguments.target_pid);
    for (const qint64 copy :
         processes_with_image(QDir(m_arguments.app_dir).filePath(m_arguments.exe_name)))
        kill_process(copy);
    m_wait_deadline = std::chrono::steady_clock::now() + m_timing.kill_grace;
    m_poll.start();
}

void UpdaterWindow::run_in_background(std::function<void()> job, std::function<void()> done) {
    if (m_worker)
        m_worker->wait();
    m_worker.reset(QThread::create([this, job = std::move(job), done = std::move(done)] {
        job();
        QMetaObject::invokeMethod(this, done, Qt::QueuedConnection);
    }));
    m_worker->start();
}

void UpdaterWindow::install() {
    set_step(QStringLiteral("Резервная копия..."), 10);
    auto failure = std::make_shared<QString>();
    auto earlier = std::make_shared<std::optional<RestoreReport>>();
    run_in_background(
        [this, failure, earlier] {
            try {
                const QStringList settled = m_installer->settle_earlier_update();
                if (!settled.isEmpty())
                    write_log(settled);
                m_installer->back_up();
                QMetaObject::invokeMethod(
                    this, [this] { set_step(QStringLiteral("Установка..."), 30); },
                    Qt::QueuedConnection);
                m_installer->install([this](int done, int total) {
                    QMetaObject::invokeMethod(
                        this, [this, done, total] { m_progress->setValue(30 + 60 * done / total); },
                        Qt::QueuedConnection);
                });
                m_installer->mark_installed();
            } catch (const EarlierUpdateNotUndone& error) {
                *failure = QString::fromUtf8(error.what());
                *earlier = error.report();
            } catch (const std::exception& error) {
                *failure = QString::fromUtf8(error.what());
            }
        },
        [this, failure, earlier] {
            if (earlier->has_value())
                report_failure(*failure, **earlier); // nothing of this update was done
            else if (failure->isEmpty())
                start_new_version();
            else
                fail(*failure);
        });
}

void UpdaterWindow::start_new_version() {
    set_step(QStringLiteral("Запуск новой версии..."), 90);
    const QDir app(m_arguments.app_dir);
    const DetachedStart started =
        start_detached_process(app.filePath(m_arguments.exe_name), {}, m_arguments.app_dir);
    if (!started.started) {
        fail(QStringLiteral("новая версия не запустилась (%1)").arg(started.error));
        return;
    }
    m_new_version_pid = started.pid;
    set_step(QStringLiteral("Ожидание запуска новой версии..."), 95);
    m_wait_deadline = std::chrono::steady_clock::now() + m_timing.report_limit;
    m_poll_step = [this] {
        poll_new_version();
    };
    m_poll.start();
}

// The backup stays until the new version has shown its window: a version that fails on
// its first screen can still be rolled back.
void UpdaterWindow::poll_new_version() {
    if (m_installer->journal().new_version_reported()) {
        m_poll.stop();
        complete();
    } else if (!process_is_running(m_new_version_pid)) {
        m_poll.stop();
        fail(QStringLiteral("новая версия завершилась, не сообщив об успешном запуске"));
    } else if (std::chrono::steady_clock::now() >= m_wait_deadline) {
        m_poll.stop();
        fail(QStringLiteral("новая версия не сообщила об успешном запуске за %1 с")
                 .arg(std::chrono::duration_cast<std::chrono::seconds>(m_timing.report_limit)
                          .count()));
    }
}

void UpdaterWindow::complete() {
    set_step(QStringLiteral("Готово."), 100);
    try {
        m_installer->confirm();
    } catch (const std::exception&) {
        // The folder is complete either way; a journal that could not say so is ignored
        // once the work folder is gone.
    }
    m_lock.unlock();
    // The work folder is this process's working directory, which Windows will not delete.
    QDir::setCurrent(m_arguments.app_dir);
    const QString left = remove_finished_update(m_arguments.app_dir, m_arguments.work_dir);
    if (!left.isEmpty())
        write_log({QStringLiteral("Update to %1 installed").arg(m_arguments.version), left});
    emit finished(0);
}

void UpdaterWindow::fail(const QString& reason) {
    set_step(QStringLiteral("Восстановление прежней версии..."), m_progress->value());
    auto restore = std::make_shared<RestoreReport>();
    const qint64 new_version = m_new_version_pid;
    const QString image = QDir(m_arguments.app_dir).filePath(m_arguments.exe_name);
    run_in_background(
        [this, restore, new_version, image] {
            // A new version that still runs holds the files the rollback restores.
            if (new_version > 0)
                kill_process(new_version);
            for (int waited = 0; waited < 100 && (process_is_running(new_version) ||
                                                  !processes_with_image(image).isEmpty());
                 ++waited)
                QThread::msleep(100);
            *restore = m_installer->roll_back();
        },
        [this, reason, restore] { report_failure(reason, *restore); });
}

void UpdaterWindow::resume() {
    if (m_installer->journal().confirmed()) {
        complete();
        return;
    }
    set_step(QStringLiteral("Отмена прерванного обновления: восстановление прежней версии..."), 10);
    auto restore = std::make_shared<RestoreReport>();
    run_in_background([this, restore] { *restore = m_installer->roll_back(); },
                      [this, restore] { report_resumed(*restore); });
}

void UpdaterWindow::write_log(const QStringList& lines) const {
    QFile file(QDir(m_arguments.app_dir).filePath(QStringLiteral("update.log")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QString stamp = QDateTime::currentDateTime().toString(Qt::ISODate);
    for (const QString& line : lines)
        file.write((QStringLiteral("[%1] ").arg(stamp) + line + u'\n').toUtf8());
}

void UpdaterWindow::end_rolled_back(const QString& headline, const RestoreReport& restore) {
    QStringList log = {headline};
    for (const QString& problem : restore.problems)
        log << QStringLiteral("Rollback: %1").arg(problem);
    const bool whole = restore.state != RestoreReport::State::NotRestored;
    if (restore.state == RestoreReport::State::Restored)
        log << QStringLiteral("Previous version restored from %1 and checked")
                   .arg(restore.backup_dir);
    for (const QString& difference : restore.differences)
        log << QStringLiteral("Differs from the backup: %1").arg(difference);
    // A backup the folder still needs keeps the work folder, and this updater's lock on it
    // until it ends: the program must not start a second repair meanwhile.
    if (!whole && restore.backup_dir == m_installer->journal().backup_dir())
        log << QStringLiteral("Backup kept in %1").arg(restore.backup_dir);
    else {
        m_lock.unlock();
        // The work folder is this process's working directory, which Windows will not delete.
        QDir::setCurrent(m_arguments.app_dir);
        if (const QString left = remove_finished_update(m_arguments.app_dir, m_arguments.work_dir);
            !left.isEmpty())
            log << left;
    }
    // A mixed folder is not started: its next start repairs it again.
    if (whole) {
        const DetachedStart old_version = start_detached_process(
            QDir(m_arguments.app_dir).filePath(m_arguments.exe_name), {}, m_arguments.app_dir);
        log << (old_version.started
                    ? QStringLiteral("Previous version started")
                    : QStringLiteral("Previous version not started: %1").arg(old_version.error));
    }
    write_log(log);
}

void UpdaterWindow::report_failure(const QString& reason, const RestoreReport& restore) {
    const QString text = QStringLiteral("Не удалось установить обновление: %1. %2")
                             .arg(reason, restore_sentence(restore));
    end_rolled_back(QStringLiteral("Update to %1 failed: %2").arg(m_arguments.version, reason),
                    restore);
    write_log({QStringLiteral("Told the operator: %1").arg(text)});
    set_step(QStringLiteral("Обновление не установлено."), 100);
    QMessageBox::critical(this, kTitle, text);
    emit finished(1);
}

void UpdaterWindow::report_resumed(const RestoreReport& restore) {
    const QString text = QStringLiteral("Обновление до версии %1 было прервано и не завершено. %2")
                             .arg(m_arguments.version, restore_sentence(restore));
    end_rolled_back(QStringLiteral("Interrupted update to %1 found").arg(m_arguments.version),
                    restore);
    write_log({QStringLiteral("Told the operator: %1").arg(text)});
    set_step(QStringLiteral("Прерванное обновление отменено."), 100);
    if (restore.state == RestoreReport::State::NotRestored)
        QMessageBox::critical(this, kTitle, text);
    else
        QMessageBox::information(this, kTitle, text);
    emit finished(1);
}
