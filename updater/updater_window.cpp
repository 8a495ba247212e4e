#include "updater_window.h"

#include "detached_process.h"
#include "process_watch.h"

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QThread>
#include <QVBoxLayout>

namespace {

const QString kTitle = QStringLiteral("Обновление Quillmar Chat Manager");

} // namespace

UpdaterWindow::UpdaterWindow(UpdaterArguments arguments, Timing timing, QWidget* parent)
    : QWidget(parent), m_arguments(std::move(arguments)), m_timing(timing),
      m_installer(m_arguments) {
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

    m_poll.setInterval(m_timing.poll);
    connect(&m_poll, &QTimer::timeout, this, &UpdaterWindow::poll_target);
}

UpdaterWindow::~UpdaterWindow() {
    // File copies cannot be cut off halfway without breaking the installation.
    if (m_worker)
        m_worker->wait();
}

QString UpdaterWindow::step_text() const {
    return m_step->text();
}

void UpdaterWindow::set_step(const QString& text, int progress) {
    m_step->setText(text);
    m_progress->setValue(progress);
}

void UpdaterWindow::start() {
    set_step(QStringLiteral("Ожидание завершения программы..."), 0);
    m_wait_deadline = std::chrono::steady_clock::now() + m_timing.wait_limit;
    m_poll.start();
    poll_target();
}

void UpdaterWindow::poll_target() {
    if (!process_is_running(m_arguments.target_pid)) {
        m_poll.stop();
        install();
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
    run_in_background(
        [this, failure] {
            try {
                m_installer.back_up();
                QMetaObject::invokeMethod(
                    this, [this] { set_step(QStringLiteral("Установка..."), 30); },
                    Qt::QueuedConnection);
                m_installer.install([this](int done, int total) {
                    QMetaObject::invokeMethod(
                        this, [this, done, total] { m_progress->setValue(30 + 60 * done / total); },
                        Qt::QueuedConnection);
                });
            } catch (const InstallFailure& error) {
                *failure = QString::fromUtf8(error.what());
            }
        },
        [this, failure] {
            if (failure->isEmpty())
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
    QTimer::singleShot(m_timing.start_check, this,
                       [this, pid = started.pid] { check_new_version(pid); });
}

void UpdaterWindow::check_new_version(qint64 pid) {
    if (!process_is_running(pid)) {
        fail(QStringLiteral("новая версия завершилась сразу после запуска"));
        return;
    }
    set_step(QStringLiteral("Готово."), 100);
    // The work folder is this process's working directory, which Windows will not delete.
    QDir::setCurrent(m_arguments.app_dir);
    QDir(m_arguments.work_dir).removeRecursively();
    emit finished(0);
}

void UpdaterWindow::fail(const QString& reason) {
    set_step(QStringLiteral("Восстановление прежней версии..."), m_progress->value());
    auto problems = std::make_shared<QStringList>();
    run_in_background([this, problems] { *problems = m_installer.roll_back(); },
                      [this, reason, problems] { report_failure(reason, *problems); });
}

void UpdaterWindow::report_failure(const QString& reason, const QStringList& restore_problems) {
    const QDir app(m_arguments.app_dir);
    const DetachedStart old_version =
        start_detached_process(app.filePath(m_arguments.exe_name), {}, m_arguments.app_dir);

    QStringList log = {
        QStringLiteral("[%1] Update to %2 failed: %3")
            .arg(QDateTime::currentDateTime().toString(Qt::ISODate), m_arguments.version, reason)};
    if (restore_problems.isEmpty())
        log << QStringLiteral("Previous version restored from %1").arg(m_installer.backup_dir());
    for (const QString& problem : restore_problems)
        log << QStringLiteral("Not restored: %1").arg(problem);
    log << (old_version.started
                ? QStringLiteral("Previous version started")
                : QStringLiteral("Previous version not started: %1").arg(old_version.error));
    QSaveFile file(app.filePath(QStringLiteral("update_error.log")));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(log.join(QStringLiteral("\n")).toUtf8() + '\n');
        file.commit();
    }

    set_step(QStringLiteral("Обновление не установлено."), 100);
    const QString text =
        restore_problems.isEmpty()
            ? QStringLiteral("Не удалось установить обновление: %1. Восстановлена прежняя версия.")
                  .arg(reason)
            : QStringLiteral("Не удалось установить обновление: %1. Прежнюю версию восстановить "
                             "не удалось, резервная копия: %2")
                  .arg(reason, QDir::toNativeSeparators(m_installer.backup_dir()));
    QMessageBox::critical(this, kTitle, text);
    emit finished(1);
}
