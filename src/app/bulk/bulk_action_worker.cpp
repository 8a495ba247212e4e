#include "bulk_action_worker.h"

#include "failure_text.h"
#include "http_client.h"
#include "stoppable_sleep.h"

#include <limits>
#include <optional>
#include <stdexcept>

namespace {

constexpr qint64 CHAT_PEER_BASE = 2000000000;

// A caller's mistake, not VK's: its text goes out as it is.
struct UnknownAction : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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

const int pair_outcome_type = qRegisterMetaType<PairOutcome>();

} // namespace

struct BulkActionWorker::Pair {
    const ChatRecord* chat = nullptr;
    qint64 user_id = 0;
    QString name;
    bool unusable_chat_id = false; // "admin" only: no call is made for it
};

BulkActionWorker::BulkActionWorker(VkApiHandle vk, QString action_type,
                                   QList<ChatRecord> selected_chats, UserInfos user_infos,
                                   bool visible_messages, QObject* parent)
    : QObject(parent), vk(std::move(vk)), action_type(std::move(action_type)),
      selected_chats(std::move(selected_chats)), user_infos(std::move(user_infos)),
      visible_messages(visible_messages),
      total(int(this->selected_chats.size() * this->user_infos.size())) {
    Q_UNUSED(pair_outcome_type);
}

bool BulkActionWorker::_is_auth_error(const VkApiError& error) {
    return VkService::is_auth_error_by_raw_text(error);
}

void BulkActionWorker::_emit_progress(int processed) {
    emit progress(processed, total, progress_label(action_type));
}

void BulkActionWorker::_emit_pair(const Pair& pair, std::optional<VkApiError> error,
                                  const QString& line, int processed) {
    emit pair_done(
        {pair.chat->id, pair.chat->title, pair.user_id, pair.name, true, std::move(error), line});
    _emit_progress(processed);
}

VkCall BulkActionWorker::_call_for(const Pair& pair) const {
    const QString chat_id = QString::number(pair.chat->id);
    const QString member = QString::number(pair.user_id);
    if (action_type == QLatin1String("remove"))
        return {QStringLiteral("messages.removeChatUser"),
                {{QStringLiteral("chat_id"), chat_id}, {QStringLiteral("member_id"), member}},
                {}};
    if (action_type == QLatin1String("add")) {
        VkParams params{{QStringLiteral("chat_id"), chat_id}, {QStringLiteral("user_id"), member}};
        if (visible_messages)
            params.append({QStringLiteral("visible_messages_count"), QStringLiteral("250")});
        return {QStringLiteral("messages.addChatUser"), params, {}};
    }
    if (action_type == QLatin1String("admin"))
        return {QStringLiteral("messages.setMemberRole"),
                {{QStringLiteral("peer_id"), QString::number(*chat_peer_id(pair.chat->id))},
                 {QStringLiteral("member_id"), member},
                 {QStringLiteral("role"), QStringLiteral("admin")}},
                {}};
    throw UnknownAction("Unknown action: " + action_type.toStdString());
}

QString BulkActionWorker::_success_line(const Pair& pair) const {
    if (action_type == QLatin1String("remove"))
        return QStringLiteral("✓ '%1' исключен из '%2'.").arg(pair.name, pair.chat->title);
    if (action_type == QLatin1String("add"))
        return QStringLiteral("✓ '%1' приглашен в '%2'.").arg(pair.name, pair.chat->title);
    return QStringLiteral("✓ '%1' назначен админом в '%2'.").arg(pair.name, pair.chat->title);
}

void BulkActionWorker::run() {
    http::set_thread_cancel_flag(&m_stop_request->abort);
    const bool admin = action_type == QLatin1String("admin");

    // Chats outside, users inside.
    QList<Pair> pairs;
    for (const ChatRecord& chat : selected_chats) {
        for (const auto& [user_id, name] : user_infos)
            pairs.append({&chat, user_id, name, admin && !chat_peer_id(chat.id)});
    }

    const std::shared_ptr<BulkStopRequest> stop_request = m_stop_request;
    VkBatchCaller caller(
        vk,
        [stop_request](double seconds) {
            return sleep_unless_stopped(seconds, stop_request->stop);
        },
        [this](const QString& message) { emit log_line(QStringLiteral("WARN"), message); },
        batching);

    QStringList results;
    int processed = 0;
    bool stopped = false;
    bool auth_stopped = false;
    try {
        qsizetype next = 0;
        while (next < pairs.size() && !auth_stopped) {
            const Pair& first = pairs.at(next);
            if (first.unusable_chat_id) {
                const QString line =
                    QStringLiteral("✗ Ошибка ID чата: %1 (%2)").arg(first.chat->id).arg(first.name);
                results.append(line);
                _emit_pair(first, VkApiError::with_own_code(std::nullopt, line), line, ++processed);
                ++next;
                continue;
            }
            if (m_stop_request->stop.load()) {
                stopped = true;
                break;
            }
            QList<VkCall> calls;
            std::optional<QList<VkCallOutcome>> outcomes;
            try {
                for (qsizetype index = next;
                     index < pairs.size() && !pairs.at(index).unusable_chat_id &&
                     calls.size() < VkBatchCaller::MAX_CALLS;
                     ++index)
                    calls.append(_call_for(pairs.at(index)));
                outcomes = caller.call_some(calls);
            } catch (const VkCallsStopped&) {
                stopped = true;
                break;
            } catch (...) {
                // Nothing of this request is known: the run ends at its first pair.
                _emit_pair(first, std::nullopt, {}, ++processed);
                throw;
            }
            for (const VkCallOutcome& outcome : std::as_const(*outcomes)) {
                const Pair& pair = pairs.at(next++);
                if (!outcome.error) {
                    results.append(_success_line(pair));
                    _emit_pair(pair, std::nullopt, results.last(), ++processed);
                    continue;
                }
                const VkApiError& error = *outcome.error;
                if (_is_auth_error(error)) {
                    if (admin)
                        emit auth_error(QStringLiteral("set_user_admin"), error,
                                        QStringLiteral("назначения администраторов"));
                    else
                        emit auth_error(QStringLiteral("execute_user_action"), error,
                                        QStringLiteral("выполнения операций с пользователями"));
                    auth_stopped = true;
                    _emit_pair(pair, error, {}, ++processed);
                    break;
                }
                results.append(QStringLiteral("✗ Ошибка для '%1' в '%2': %3")
                                   .arg(pair.name, pair.chat->title, error.raw_text()));
                _emit_pair(pair, error, results.last(), ++processed);
            }
        }
        if (!auth_stopped)
            emit finished({results, processed, total, stopped});
    } catch (const UnknownAction& error) {
        emit failed(QString::fromStdString(error.what()));
    } catch (const std::exception& error) {
        // The operator reads the Russian words; the log keeps what the transport said.
        emit log_line(QStringLiteral("ERROR"), vk_failure_log_text(error));
        emit failed(vk_failure_text(error));
    }
    emit done();
    http::set_thread_cancel_flag(nullptr);
}
