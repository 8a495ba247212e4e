#include "bulk_action_worker.h"

#include "failure_text.h"
#include "http_client.h"
#include "stoppable_sleep.h"

#include <limits>
#include <optional>
#include <stdexcept>

namespace {

constexpr qint64 CHAT_PEER_BASE = 2000000000;

// A retry wait cut short by a stop request: the pair in flight is given up, not failed.
struct RetryWaitStopped {};

// A caller's mistake, not VK's: its text goes out as it is.
struct UnknownAction : std::runtime_error {
    using std::runtime_error::runtime_error;
};

VkService::RetryCall stoppable_retry_call(std::shared_ptr<BulkStopRequest> stop_request) {
    return [stop_request](const VkApiHandle& api, const QString& method, const VkParams& params) {
        return VkService::call_with_retry(api, method, params, [&](double seconds) {
            if (!sleep_unless_stopped(seconds, stop_request->stop))
                throw RetryWaitStopped{};
        });
    };
}

// VK's peer id of a group chat; none for an id that names no chat (absent is 0).
std::optional<qint64> chat_peer_id(qint64 chat_id) {
    if (chat_id <= 0 || chat_id > std::numeric_limits<qint64>::max() - CHAT_PEER_BASE)
        return std::nullopt;
    return CHAT_PEER_BASE + chat_id;
}

QString progress_label(const QString& action_type) {
    if (action_type == QLatin1String("admin") || action_type == QLatin1String("remove"))
        return action_type;
    return QStringLiteral("add");
}

} // namespace

BulkActionWorker::BulkActionWorker(VkApiHandle vk, QString action_type,
                                   QList<ChatRecord> selected_chats, UserInfos user_infos,
                                   bool visible_messages, QObject* parent)
    : QObject(parent), vk_call_with_retry(stoppable_retry_call(m_stop_request)), vk(std::move(vk)),
      action_type(std::move(action_type)), selected_chats(std::move(selected_chats)),
      user_infos(std::move(user_infos)), visible_messages(visible_messages),
      total(int(this->selected_chats.size() * this->user_infos.size())) {}

bool BulkActionWorker::_is_auth_error(const VkApiError& error) {
    return VkService::is_auth_error_by_raw_text(error);
}

void BulkActionWorker::_emit_progress(int processed) {
    emit progress(processed, total, progress_label(action_type));
}

QString BulkActionWorker::_act(const ChatRecord& chat, qint64 user_id, const QString& name) {
    const QString chat_id = QString::number(chat.id);
    const QString member = QString::number(user_id);
    if (action_type == QLatin1String("remove")) {
        vk_call_with_retry(
            vk, QStringLiteral("messages.removeChatUser"),
            {{QStringLiteral("chat_id"), chat_id}, {QStringLiteral("member_id"), member}});
        return QStringLiteral("✓ '%1' исключен из '%2'.").arg(name, chat.title);
    }
    if (action_type == QLatin1String("add")) {
        VkParams params{{QStringLiteral("chat_id"), chat_id}, {QStringLiteral("user_id"), member}};
        if (visible_messages)
            params.append({QStringLiteral("visible_messages_count"), QStringLiteral("250")});
        vk_call_with_retry(vk, QStringLiteral("messages.addChatUser"), params);
        return QStringLiteral("✓ '%1' приглашен в '%2'.").arg(name, chat.title);
    }
    if (action_type == QLatin1String("admin")) {
        vk_call_with_retry(vk, QStringLiteral("messages.setMemberRole"),
                           {{QStringLiteral("peer_id"), QString::number(*chat_peer_id(chat.id))},
                            {QStringLiteral("member_id"), member},
                            {QStringLiteral("role"), QStringLiteral("admin")}});
        return QStringLiteral("✓ '%1' назначен админом в '%2'.").arg(name, chat.title);
    }
    throw UnknownAction("Unknown action: " + action_type.toStdString());
}

void BulkActionWorker::run() {
    http::set_thread_cancel_flag(&m_stop_request->abort);
    const bool admin = action_type == QLatin1String("admin");
    QStringList results;
    int processed = 0;
    bool stopped = false;
    bool auth_stopped = false;
    try {
        for (const ChatRecord& chat : selected_chats) {
            if (admin && !chat_peer_id(chat.id)) {
                for (const auto& [user_id, name] : user_infos) {
                    results.append(
                        QStringLiteral("✗ Ошибка ID чата: %1 (%2)").arg(chat.id).arg(name));
                    _emit_progress(++processed);
                }
                continue;
            }
            for (const auto& [user_id, name] : user_infos) {
                if (m_stop_request->stop.load()) {
                    stopped = true;
                    break;
                }
                try {
                    results.append(_act(chat, user_id, name));
                } catch (const RetryWaitStopped&) {
                    stopped = true;
                    break;
                } catch (const VkApiError& error) {
                    if (_is_auth_error(error)) {
                        if (admin)
                            emit auth_error(QStringLiteral("set_user_admin"), error,
                                            QStringLiteral("назначения администраторов"));
                        else
                            emit auth_error(QStringLiteral("execute_user_action"), error,
                                            QStringLiteral("выполнения операций с пользователями"));
                        auth_stopped = true;
                    } else {
                        results.append(QStringLiteral("✗ Ошибка для '%1' в '%2': %3")
                                           .arg(name, chat.title, error.raw_text()));
                    }
                } catch (...) {
                    _emit_progress(++processed);
                    throw;
                }
                _emit_progress(++processed);
                if (auth_stopped)
                    break;
            }
            if (stopped || auth_stopped)
                break;
        }
        if (!auth_stopped)
            emit finished({results, processed, total, stopped});
    } catch (const UnknownAction& error) {
        emit failed(QString::fromStdString(error.what()));
    } catch (const std::exception& error) {
        emit failed(vk_failure_text(error));
    }
    emit done();
    http::set_thread_cancel_flag(nullptr);
}
