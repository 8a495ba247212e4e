#include "bulk_run.h"
#include "dialogs.h"
#include "failure_text.h"
#include "link_resolver.h"
#include "user_names.h"
#include "vu_zidu_vevuvuv.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

namespace {

const QString RESOLVING_STATUS = QStringLiteral("Статус: Определяю ID...");

// A chat load or a bulk operation holds the busy state; a resolution must not end it early.
bool another_operation_running(const VuZiduVevuvuv& window) {
    return window._chat_loader->is_running() || window.bulk_run->busy();
}

} // namespace

void VuZiduVevuvuv::_init_user_targets() {
    connect(resolve_timer, &QTimer::timeout, this,
            &VuZiduVevuvuv::resolve_single_user_id_from_input);
    link_resolver = new LinkResolver(this);
    connect(link_resolver, &LinkResolver::progress, this, [this](int done, int total) {
        status_label->setText(
            QStringLiteral("%1 (%2/%3)").arg(RESOLVING_STATUS).arg(done).arg(total));
    });
    connect(link_resolver, &LinkResolver::finished, this, &VuZiduVevuvuv::_on_links_resolved);
}

void VuZiduVevuvuv::on_vk_url_input_changed(const QString&) {
    if (suppress_resolve)
        return;
    if (vk_url_input->hasFocus())
        resolve_timer->start();
}

void VuZiduVevuvuv::resolve_single_user_id_from_input() {
    if (another_operation_running(*this)) {
        resolve_timer->start();
        return;
    }
    const QString text = vk_url_input->text().trimmed();
    if (text.isEmpty()) {
        user_ids_to_process.clear();
        status_label->setText(QStringLiteral("Статус: Введите ссылку или откройте список."));
        set_ui_state(token.has_value());
        return;
    }
    _process_links_list({text});
}

void VuZiduVevuvuv::open_multi_link_dialog() {
    MultiLinkDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList links = dialog.get_links();
    if (links.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Информация"),
                                 QStringLiteral("Список ссылок пуст."));
        return;
    }
    // A resolution of text typed just before would otherwise follow the list's and replace
    // its targets with those of the count text.
    resolve_timer->stop();
    _set_vk_url_input_text(QString());
    _process_links_list(links);
}

void VuZiduVevuvuv::_process_links_list(const QStringList& links_list) {
    if (!vk) {
        QMessageBox::warning(this, QStringLiteral("Ошибка"),
                             QStringLiteral("Сначала авторизуйтесь."));
        return;
    }
    user_ids_to_process.clear();
    // A newer request replaces one still running, inside the same busy period.
    if (link_resolver->is_running())
        status_label->setText(RESOLVING_STATUS);
    else
        _set_busy(true, RESOLVING_STATUS);
    link_resolver->start(vk, links_list, _retry_sleeper);
}

void VuZiduVevuvuv::_end_link_resolution() {
    if (!link_resolver->is_running())
        return;
    link_resolver->stop();
    QApplication::restoreOverrideCursor();
}

void VuZiduVevuvuv::_on_links_resolved(const LinkResolution& resolution) {
    // Signed out or signed in anew meanwhile: the ids belong to another account's session.
    if (resolution.api != vk) {
        _set_busy(false);
        return;
    }
    QStringList failed_lines;
    for (const FailedLink& failed : resolution.resolved.failed) {
        if (!failed.error) {
            failed_lines.append(failed.link);
            continue;
        }
        try {
            std::rethrow_exception(failed.error);
        } catch (const VkApiError& error) {
            if (_handle_vk_api_error(QStringLiteral("resolveScreenName"), error,
                                     QStringLiteral("получения ID пользователей"))) {
                _set_busy(false);
                return;
            }
            failed_lines.append(failed.link + QStringLiteral(" (") + _format_vk_error(error) +
                                QLatin1Char(')'));
        } catch (const std::exception& error) {
            // Not the link's fault: say what went wrong, so the operator does not drop it.
            _log_event(QStringLiteral("resolveScreenName"),
                       failed.link + QStringLiteral(": ") + vk_failure_log_text(error),
                       QStringLiteral("ERROR"));
            failed_lines.append(failed.link + QStringLiteral(" (") + vk_failure_text(error) +
                                QLatin1Char(')'));
        } catch (...) {
            failed_lines.append(failed.link);
        }
    }
    _set_busy(false);

    user_ids_to_process = resolution.resolved.user_ids;
    const auto resolved_count = user_ids_to_process.size();
    if (resolution.links.size() > 1)
        _set_vk_url_input_text(QStringLiteral("Загружено %1/%2 из списка")
                                   .arg(resolved_count)
                                   .arg(resolution.links.size()));
    if (!failed_lines.isEmpty())
        QMessageBox::warning(this, QStringLiteral("Ошибка получения ID"),
                             QStringLiteral("Не удалось получить ID для следующих ссылок:\n") +
                                 failed_lines.join(QLatin1Char('\n')));
    status_label->setText(
        QStringLiteral("Статус: Готово к работе с %1 пользователем(ем/ями).").arg(resolved_count));
    set_ui_state(token.has_value());
}

QString VuZiduVevuvuv::get_user_info_by_id(qint64 user_id) const {
    return fetch_user_name(vk, user_id);
}
