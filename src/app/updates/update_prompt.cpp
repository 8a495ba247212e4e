#include "update_prompt.h"

#include "app_paths.h"
#include "app_version.h"
#include "auto_update_service.h"
#include "event_log.h"
#include "job_gate.h"
#include "update_failure_text.h"
#include "update_package_dialog.h"
#include "update_service.h"
#include "update_work_dir.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

namespace {

constexpr int PREVIEW_LINES = 8;

#ifdef Q_OS_WIN
constexpr bool WINDOWS_BUILD = true;
#else
constexpr bool WINDOWS_BUILD = false;
#endif
#ifdef QUILLMAR_PACKAGED
constexpr bool PACKAGED_BUILD = true;
#else
constexpr bool PACKAGED_BUILD = false;
#endif

} // namespace

UpdatePrompt::UpdatePrompt(QObject* parent, MessageBoxes& boxes, const EventLog& log, JobGate& gate,
                           QString repository_url, UpdatePlatform platform)
    : QObject(parent), m_boxes(boxes),
      m_open_url(platform.open_url
                     ? std::move(platform.open_url)
                     : [](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      m_windows_build(platform.windows_build.value_or(WINDOWS_BUILD)),
      m_packaged_build(platform.packaged_build.value_or(PACKAGED_BUILD)), m_log(log), m_gate(gate),
      m_repository_url(std::move(repository_url)),
      m_channel(QString::fromLatin1(UPDATE_CHANNEL_DEFAULT)) {
    m_scheduled_check.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the start-up check waits its full delay.
    m_scheduled_check.setTimerType(Qt::PreciseTimer);
    connect(&m_scheduled_check, &QTimer::timeout, this, [this] { check_for_updates(true); });
}

UpdatePrompt::~UpdatePrompt() {
    stop();
}

QString UpdatePrompt::channel_label() const {
    return m_channel == QLatin1String("beta") ? QStringLiteral("бета") : QStringLiteral("релизы");
}

void UpdatePrompt::schedule_silent_check(int delay_ms) {
    m_scheduled_check.start(delay_ms);
}

void UpdatePrompt::cancel_scheduled_check() {
    m_scheduled_check.stop();
}

void UpdatePrompt::set_update_action_state(bool in_progress) {
    emit checking_changed(in_progress);
}

void UpdatePrompt::check_for_updates(bool silent_no_updates) {
    if (_update_in_progress)
        return;
    _update_check_silent = silent_no_updates;
    _update_in_progress = true;
    set_update_action_state(true);
    emit status_text(QStringLiteral("Статус: проверка обновлений (") + channel_label() +
                     QStringLiteral(")..."));

    update_checker = new UpdateChecker(m_repository_url, QString::fromLatin1(APP_VERSION),
                                       UPDATE_REQUEST_TIMEOUT, m_channel);
    m_cancel_check = false;
    update_checker->set_cancel_flag(&m_cancel_check);
    update_thread = new QThread(this);
    update_checker->moveToThread(update_thread);

    connect(update_thread, &QThread::started, update_checker, &UpdateChecker::run);
    connect(update_checker, &UpdateChecker::check_finished, this,
            &UpdatePrompt::_on_update_check_finished);
    connect(update_checker, &UpdateChecker::check_failed, this,
            &UpdatePrompt::_on_update_check_failed);
    connect(update_checker, &UpdateChecker::check_finished, update_thread, &QThread::quit);
    connect(update_checker, &UpdateChecker::check_failed, update_thread, &QThread::quit);
    connect(update_checker, &UpdateChecker::check_finished, update_checker, &QObject::deleteLater);
    connect(update_checker, &UpdateChecker::check_failed, update_checker, &QObject::deleteLater);
    connect(update_thread, &QThread::finished, this, &UpdatePrompt::_on_update_thread_finished);
    connect(update_thread, &QThread::finished, update_thread, &QObject::deleteLater);
    update_thread->start();
}

void UpdatePrompt::stop() {
    if (!update_thread)
        return;
    m_cancel_check = true;
    update_thread->quit();
    update_thread->wait();
    // Its report may already be queued: nobody waits for it any more.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    // The checker was deleted on its thread as it reported.
    delete update_thread;
    update_checker = nullptr;
    _update_in_progress = false;
}

void UpdatePrompt::_on_update_thread_finished() {
    _update_in_progress = false;
    update_checker = nullptr;
    update_thread = nullptr;
}

void UpdatePrompt::_on_update_check_finished(const UpdateResult& result) {
    set_update_action_state(false);
    if (!result.has_update) {
        emit status_text(QStringLiteral("Статус: используется актуальная версия (") +
                         QString::fromLatin1(APP_VERSION) + QStringLiteral(", канал: ") +
                         channel_label() + QStringLiteral(")."));
        if (!_update_check_silent)
            show_box(BoxMessage::Kind::Information, QStringLiteral("Обновления"),
                     QStringLiteral("Установлена актуальная версия в канале ") + channel_label() +
                         QLatin1Char('.'));
        return;
    }
    QString shown_version = result.latest_version;
    if (shown_version.isEmpty())
        shown_version = result.latest_tag;
    if (shown_version.isEmpty())
        shown_version = QStringLiteral("unknown");
    if (const QString declined = declined_status(shown_version);
        _update_check_silent && !declined.isEmpty())
        return emit status_text(declined);
    emit status_text(QStringLiteral("Статус: доступно обновление ") + shown_version);
    show_update_prompt(result, shown_version);
}

QString UpdatePrompt::declined_status(const QString& shown_version) const {
    if (shown_version == m_declined.skipped)
        return QStringLiteral("Статус: обновление %1 пропущено (Инструменты → Проверить "
                              "обновления).")
            .arg(shown_version);
    if (shown_version == m_declined.postponed)
        return QStringLiteral("Статус: доступно обновление ") + shown_version;
    return {};
}

void UpdatePrompt::remember_declined(const QString& shown_version, bool skipped) {
    (skipped ? m_declined.skipped : m_declined.postponed) = shown_version;
    m_log.log_event(
        QStringLiteral("update_check"),
        (skipped ? QStringLiteral("Версия %1 пропущена") : QStringLiteral("Обновление %1 отложено"))
            .arg(shown_version));
    emit declined_versions_changed(m_declined);
}

void UpdatePrompt::show_box(BoxMessage::Kind kind, const QString& title, const QString& text) {
    // Every text here may come from the forge (versions, notes, error descriptions): shown as
    // plain text, never as rich text.
    BoxMessage message{kind, title, text};
    message.plain = true;
    m_boxes.inform(message);
}

void UpdatePrompt::show_update_prompt(const UpdateResult& result, const QString& shown_version) {
    BoxMessage prompt{BoxMessage::Kind::Information, QStringLiteral("Доступно обновление"),
                      QStringLiteral("Текущая версия: ") + result.current_version +
                          QStringLiteral("\nДоступная версия: ") + shown_version +
                          QStringLiteral("\n\nОткрыть страницу загрузки?")};
    prompt.plain = true;
    const QString notes = result.release_notes.trimmed();
    if (!notes.isEmpty()) {
        prompt.note = QStringLiteral("Что нового:\n") + notes_preview(notes);
        prompt.details = QString(notes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
    QStringList buttons{QStringLiteral("Обновить сейчас"), QStringLiteral("Скачать")};
    const bool with_setup = !result.installer_url.isEmpty();
    if (with_setup)
        buttons.append(QStringLiteral("Скачать и установить (setup)"));
    buttons += {QStringLiteral("Релизы"), QStringLiteral("Пропустить эту версию"),
                QStringLiteral("Позже")};
    const int update_now = 0;
    const int download = 1;
    const int setup = with_setup ? 2 : -1;
    const int releases = int(buttons.size()) - 3;
    const int skip = int(buttons.size()) - 2;
    const int later = int(buttons.size()) - 1;
    const int answer = m_boxes.choose(prompt, buttons, update_now, later);
    if (answer == later || answer == skip)
        return remember_declined(shown_version, answer == skip);
    if (answer == update_now && !result.download_url.isEmpty()) {
        if (!start_auto_update(result.download_url, shown_version, result.checksum_url,
                               result.download_name) &&
            !result.release_url.isEmpty())
            open_web_address(result.release_url);
        return;
    }
    if (with_setup && answer == setup)
        return open_web_address(result.installer_url);
    if (answer == download && !result.download_url.isEmpty())
        return open_web_address(result.download_url);
    if ((answer == download || answer == releases) && !result.release_url.isEmpty())
        return open_web_address(result.release_url);
    m_log.log_event(QStringLiteral("update_check"),
                    QStringLiteral("Диалог обновления закрыт без действия."),
                    QStringLiteral("WARN"));
}

void UpdatePrompt::open_web_address(const QString& address) {
    // The address comes from the forge: a browser may open web pages, never a local file or
    // a handler of some other scheme.
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http")) {
        if (m_open_url(url))
            return;
        emit status_text(QStringLiteral("Статус: браузер не открылся, адрес: ") +
                         url.toDisplayString());
        m_log.log_event(QStringLiteral("update_check"),
                        QStringLiteral("Браузер не открылся для адреса ") + url.toDisplayString(),
                        QStringLiteral("WARN"));
        return;
    }
    m_log.log_event(QStringLiteral("update_check"),
                    QStringLiteral("Адрес из релиза не открыт: допускаются только http и https."),
                    QStringLiteral("WARN"));
}

QString UpdatePrompt::notes_preview(const QString& notes) {
    QStringList lines;
    for (const QString& line : notes.split(QLatin1Char('\n'))) {
        if (const QString trimmed = line.trimmed(); !trimmed.isEmpty())
            lines.append(trimmed);
    }
    const bool more = lines.size() > PREVIEW_LINES;
    lines = lines.mid(0, PREVIEW_LINES);
    if (more)
        lines.append(QStringLiteral("..."));
    return lines.join(QLatin1Char('\n'));
}

void UpdatePrompt::_on_update_check_failed(const QString& error_text, const QString& log_text) {
    set_update_action_state(false);
    m_log.log_event(QStringLiteral("update_check_failed"), log_text, QStringLiteral("WARN"));
    if (m_repository_url.isEmpty()) {
        emit status_text(
            QStringLiteral("Статус: обновления не настроены (URL репозитория не задан)."));
        if (!_update_check_silent)
            show_box(BoxMessage::Kind::Warning, QStringLiteral("Обновления не настроены"),
                     error_text);
        return;
    }
    emit status_text(QStringLiteral("Статус: не удалось проверить обновления."));
    if (!_update_check_silent)
        show_box(BoxMessage::Kind::Warning, QStringLiteral("Проверка обновлений"), error_text);
}

bool UpdatePrompt::start_auto_update(const QString& download_url, const QString& latest_version,
                                     const QString& checksum_url, const QString& download_name) {
    const QString title = QStringLiteral("Автообновление");
    if (!m_windows_build) {
        show_box(BoxMessage::Kind::Information, title,
                 QStringLiteral("Автообновление пока поддерживается только в Windows-сборке."));
        return false;
    }
    if (!m_packaged_build) {
        show_box(BoxMessage::Kind::Information, title,
                 QStringLiteral("Автообновление доступно в собранной версии приложения (.exe)."));
        return false;
    }
    if (download_url.isEmpty()) {
        show_box(BoxMessage::Kind::Warning, title,
                 QStringLiteral("В релизе нет ссылки на файл для обновления."));
        return false;
    }
    return run_update_package(download_url, latest_version, checksum_url, download_name);
}

bool UpdatePrompt::run_update_package(const QString& download_url, const QString& latest_version,
                                      const QString& checksum_url, const QString& download_name) {
    if (!m_gate.try_begin(JobGate::Job::UpdatePackage)) {
        show_box(BoxMessage::Kind::Information, QStringLiteral("Информация"), JobGate::busy_text());
        return false;
    }
    const auto leave_busy = qScopeGuard([this] { m_gate.end(JobGate::Job::UpdatePackage); });
    emit status_text(QStringLiteral("Статус: загрузка обновления %1...").arg(latest_version));

    UpdatePackageDialog package(m_boxes.dialog_parent());
    const UpdatePackageDialog::Outcome outcome =
        package.run(download_url, latest_version, checksum_url, download_name);
    if (outcome == UpdatePackageDialog::Outcome::Cancelled) {
        // Nothing needs the package of a cancelled download.
        remove_update_work_dir(package.work_dir(), QDir::tempPath());
        m_log.log_event(QStringLiteral("auto_update"),
                        QStringLiteral("Загрузка обновления %1 отменена").arg(latest_version));
        return false;
    }
    try {
        if (outcome == UpdatePackageDialog::Outcome::Failed)
            std::rethrow_exception(package.failure());
        AutoUpdateService::launch_gui_updater(
            QCoreApplication::applicationFilePath(), package.prepared().source_dir,
            package.prepared().work_dir, QCoreApplication::applicationPid(), latest_version);
        m_log.log_event(
            QStringLiteral("auto_update"),
            QStringLiteral("Update %1 started from %2").arg(latest_version, download_url));
        emit status_text(QStringLiteral("Статус: обновление запущено, закрываю приложение..."));
        emit quit_requested();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return true;
    } catch (const std::exception& error) {
        m_log.log_event(QStringLiteral("auto_update_failed"), update_failure_log_text(error),
                        QStringLiteral("ERROR"));
        show_box(BoxMessage::Kind::Warning, QStringLiteral("Автообновление"),
                 QStringLiteral("Не удалось выполнить автообновление: ") +
                     update_failure_text(error));
        return false;
    }
}
