#include "user_targets.h"

#include "event_log.h"
#include "failure_text.h"
#include "job_gate.h"
#include "link_resolver.h"
#include "sign_in_controller.h"

#include <QSet>
#include <QTimer>

namespace {

const QString RESOLVING_STATUS = QStringLiteral("Статус: Определяю ID...");

// The wait after the last key before the field's text is resolved.
constexpr int RESOLVE_DELAY_MS = 750;

// A link as a failure names it: a pasted text of any length shortened, so that no label
// or box grows with it.
QString shown_link(const QString& link) {
    constexpr qsizetype HEAD = 60;
    constexpr qsizetype TAIL = 15;
    if (link.size() <= HEAD + TAIL + 1)
        return link;
    return link.left(HEAD) + QStringLiteral("…") + link.right(TAIL);
}

} // namespace

BoxMessage failed_links_message(const QStringList& failed_lines) {
    return {BoxMessage::Kind::Warning, QStringLiteral("Ошибка получения ID"),
            QStringLiteral("Не удалось получить ID для следующих ссылок:\n"), failed_lines};
}

UserTargets::UserTargets(MessageBoxes& boxes, const SignInController& sign_in, JobGate& gate,
                         const EventLog& log, VkService::Sleeper sleeper, QObject* parent)
    : QObject(parent), m_boxes(boxes), m_sign_in(sign_in), m_gate(gate), m_log(log),
      m_sleeper(std::move(sleeper)), m_resolve_timer(new QTimer(this)),
      m_resolver(new LinkResolver(this)) {
    m_resolve_timer->setObjectName(QStringLiteral("resolve_timer"));
    m_resolve_timer->setSingleShot(true);
    m_resolve_timer->setInterval(RESOLVE_DELAY_MS);
    connect(m_resolve_timer, &QTimer::timeout, this,
            &UserTargets::resolve_single_user_id_from_input);
    connect(m_resolver, &LinkResolver::progress, this, [this](int done, int total) {
        emit status_text(QStringLiteral("%1 (%2/%3)").arg(RESOLVING_STATUS).arg(done).arg(total));
    });
    connect(m_resolver, &LinkResolver::finished, this, &UserTargets::_on_links_resolved);
    connect(m_resolver, &LinkResolver::warning, this,
            [this](const QString& context, const QString& message) {
                m_log.log_event(context, message, QStringLiteral("WARN"));
            });
}

UserTargets::~UserTargets() {
    m_resolver->stop();
}

void UserTargets::clear() {
    m_resolve_timer->stop();
    m_after_resolution = nullptr;
    m_user_ids.clear();
    _set_vk_url_input_text(QString());
}

void UserTargets::clear_after_run() {
    emit field_text(QString(), false);
    m_user_ids.clear();
    emit targets_changed();
}

void UserTargets::_set_vk_url_input_text(const QString& text) {
    m_field_text = text;
    emit field_text(text, true);
}

void UserTargets::on_vk_url_input_changed(const QString& text) {
    m_field_text = text;
    emit link_error(QString());
    if (m_field_focused)
        m_resolve_timer->start();
}

void UserTargets::resolve_single_user_id_from_input() {
    // Another job holds the window: the text waits for it, it is not dropped.
    if (m_gate.busy()) {
        m_resolve_timer->start();
        return;
    }
    // The field is off while the link resolves; where the operator was typing, the outcome
    // comes back to it.
    m_typing = m_field_focused;
    const QString text = m_field_text.trimmed();
    if (text.isEmpty()) {
        m_user_ids.clear();
        emit status_text(QStringLiteral("Статус: Введите ссылку или откройте список."));
        emit targets_changed();
        _run_after_resolution();
        return;
    }
    _process_links_list({text});
}

void UserTargets::take_links_list(const QStringList& links) {
    if (links.isEmpty()) {
        m_boxes.inform({BoxMessage::Kind::Information, QStringLiteral("Информация"),
                        QStringLiteral("Список ссылок пуст.")});
        return;
    }
    // A resolution of text typed just before would otherwise follow the list's and replace
    // its targets with those of the count text.
    m_resolve_timer->stop();
    m_typing = false;
    _set_vk_url_input_text(QString());
    _process_links_list(links);
}

void UserTargets::_process_links_list(const QStringList& links_list) {
    const VkApiHandle api = m_sign_in.api();
    if (!api) {
        m_boxes.inform({BoxMessage::Kind::Warning, QStringLiteral("Ошибка"),
                        QStringLiteral("Сначала авторизуйтесь.")});
        return;
    }
    // A newer request replaces one still running, inside the same job.
    if (!m_resolver->is_running() && !m_gate.try_begin(JobGate::Job::LinkResolution)) {
        m_resolve_timer->start();
        return;
    }
    m_user_ids.clear();
    emit status_text(RESOLVING_STATUS);
    m_resolver->start(api, links_list, m_sleeper);
}

bool UserTargets::defer_until_resolved(std::function<void()> then) {
    if (!m_resolve_timer->isActive())
        return false;
    m_resolve_timer->stop();
    m_after_resolution = std::move(then);
    resolve_single_user_id_from_input();
    return true;
}

void UserTargets::_run_after_resolution() {
    if (const auto then = std::exchange(m_after_resolution, nullptr))
        then();
}

void UserTargets::stop() {
    m_resolve_timer->stop();
    m_after_resolution = nullptr;
    if (!m_resolver->is_running())
        return;
    m_resolver->stop();
    m_gate.end(JobGate::Job::LinkResolution);
}

void UserTargets::_on_links_resolved(const LinkResolution& resolution) {
    m_gate.end(JobGate::Job::LinkResolution);
    // Signed out or signed in anew meanwhile: the ids belong to another account's session.
    if (resolution.api != m_sign_in.api()) {
        m_after_resolution = nullptr;
        return;
    }
    QStringList failed_lines;
    for (const FailedLink& failed : resolution.resolved.failed) {
        const QString link = shown_link(failed.link);
        if (!failed.error) {
            failed_lines.append(failed.reason.isEmpty() ? link
                                                        : link + QStringLiteral(" (") +
                                                              failed.reason + QLatin1Char(')'));
            continue;
        }
        try {
            std::rethrow_exception(failed.error);
        } catch (const VkApiError& error) {
            const QString context = QStringLiteral("resolveScreenName");
            if (VkService::is_auth_error(error)) {
                m_after_resolution = nullptr;
                emit relogin_needed(context, error, QStringLiteral("получения ID пользователей"));
                return;
            }
            m_log.log_error(context, error);
            failed_lines.append(link + QStringLiteral(" (") + VkService::format_error(error) +
                                QLatin1Char(')'));
        } catch (const std::exception& error) {
            // Not the link's fault: say what went wrong, so the operator does not drop it.
            m_log.log_event(QStringLiteral("resolveScreenName"),
                            link + QStringLiteral(": ") + vk_failure_log_text(error),
                            QStringLiteral("ERROR"));
            failed_lines.append(link + QStringLiteral(" (") + vk_failure_text(error) +
                                QLatin1Char(')'));
        } catch (...) {
            failed_lines.append(link);
        }
    }

    // A person named by several links is one target; the field still counts the links.
    m_user_ids.clear();
    QSet<qint64> seen;
    for (const qint64 user_id : resolution.resolved.user_ids) {
        if (!seen.contains(user_id)) {
            seen.insert(user_id);
            m_user_ids.append(user_id);
        }
    }
    if (resolution.links.size() > 1)
        _set_vk_url_input_text(QStringLiteral("Загружено %1/%2 из списка")
                                   .arg(resolution.resolved.user_ids.size())
                                   .arg(resolution.links.size()));
    if (!failed_lines.isEmpty()) {
        const BoxMessage failed = failed_links_message(failed_lines);
        if (resolution.links.size() == 1 && m_typing) {
            emit link_error(failed.full_text());
        } else
            m_boxes.inform(failed);
    }
    emit status_text(QStringLiteral("Статус: Готово к работе с %1 пользователем(ем/ями).")
                         .arg(m_user_ids.size()));
    emit targets_changed();
    _run_after_resolution();
}
