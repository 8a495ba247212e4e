#include "bulk_action_worker.h"

#include "failure_text.h"
#include "http_client.h"
#include "run_pairs.h"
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

BulkActionWorker::BulkActionWorker(VkApiHandle vk, QString action_type, PairOutcomes pairs,
                                   bool visible_messages, QObject* parent)
    : QObject(parent), vk(std::move(vk)), action_type(std::move(action_type)),
      pairs(std::move(pairs)), visible_messages(visible_messages), total(int(this->pairs.size())) {
    Q_UNUSED(pair_outcome_type);
}

BulkActionWorker::BulkActionWorker(VkApiHandle vk, QString action_type,
                                   const QList<ChatRecord>& chats, const UserInfos& users,
                                   bool visible_messages, QObject* parent)
    : BulkActionWorker(std::move(vk), std::move(action_type), run_pairs::planned(chats, users),
                       visible_messages, parent) {}

// "admin" only: no call is made for a chat id VK's peer ids cannot name.
QString BulkActionWorker::_failure_line(const PairOutcome& pair, const VkApiError& error) {
    return QStringLiteral("✗ Ошибка для '%1' в '%2': %3")
        .arg(pair.user_name, pair.chat_title, error.raw_text());
}

bool BulkActionWorker::_unusable_chat_id(const PairOutcome& pair) const {
    return action_type == QLatin1String("admin") && !chat_peer_id(pair.chat_id);
}

void BulkActionWorker::_emit_progress(int processed) {
    emit progress(processed, total, progress_label(action_type));
}

void BulkActionWorker::_emit_pair(const PairOutcome& pair, std::optional<VkApiError> error,
                                  const QString& line, int processed) {
    emit pair_done({pair.chat_id, pair.chat_title, pair.user_id, pair.user_name, true,
                    std::move(error), line});
    _emit_progress(processed);
}

VkCall BulkActionWorker::_call_for(const PairOutcome& pair) const {
    const QString chat_id = QString::number(pair.chat_id);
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
                {{QStringLiteral("peer_id"), QString::number(*chat_peer_id(pair.chat_id))},
                 {QStringLiteral("member_id"), member},
                 {QStringLiteral("role"), QStringLiteral("admin")}},
                {}};
    throw UnknownAction("Unknown action: " + action_type.toStdString());
}

QString BulkActionWorker::_success_line(const PairOutcome& pair) const {
    if (action_type == QLatin1String("remove"))
        return QStringLiteral("✓ '%1' исключен из '%2'.").arg(pair.user_name, pair.chat_title);
    if (action_type == QLatin1String("add"))
        return QStringLiteral("✓ '%1' приглашен в '%2'.").arg(pair.user_name, pair.chat_title);
    return QStringLiteral("✓ '%1' назначен админом в '%2'.").arg(pair.user_name, pair.chat_title);
}

void BulkActionWorker::run() {
    http::set_thread_cancel_flag(&m_stop_request->abort);
    const bool admin = action_type == QLatin1String("admin");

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
            const PairOutcome& first = pairs.at(next);
            if (_unusable_chat_id(first)) {
                const QString line = QStringLiteral("✗ Ошибка ID чата: %1 (%2)")
                                         .arg(first.chat_id)
                                         .arg(first.user_name);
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
                     index < pairs.size() && !_unusable_chat_id(pairs.at(index)) &&
                     calls.size() < VkBatchCaller::MAX_CALLS;
                     ++index)
                    calls.append(_call_for(pairs.at(index)));
                outcomes = caller.call_some(calls);
            } catch (const VkCallsStopped&) {
                stopped = true;
                break;
            } catch (const UnknownAction&) {
                throw; // nothing was sent
            } catch (const std::exception& error) {
                // What VK made of this request is not known: its pairs end as failed and say
                // so, and the run ends. Nothing is sent again without the operator seeing it.
                const VkApiError unknown = VkApiError::with_own_code(
                    std::nullopt,
                    QStringLiteral("результат неизвестен: ") + vk_failure_text(error));
                const qsizetype sent = caller.batching() ? calls.size() : 1;
                for (qsizetype index = 0; index < sent; ++index) {
                    const PairOutcome& pair = pairs.at(next++);
                    results.append(_failure_line(pair, unknown));
                    _emit_pair(pair, unknown, results.last(), ++processed);
                }
                throw;
            }
            for (const VkCallOutcome& outcome : std::as_const(*outcomes)) {
                const PairOutcome& pair = pairs.at(next++);
                if (!outcome.error) {
                    results.append(_success_line(pair));
                    _emit_pair(pair, std::nullopt, results.last(), ++processed);
                    continue;
                }
                const VkApiError& error = *outcome.error;
                if (VkService::is_auth_error(error)) {
                    // The pair is told before the run's end, so its report keeps it.
                    _emit_pair(pair, error, _failure_line(pair, error), ++processed);
                    if (admin)
                        emit auth_error(QStringLiteral("set_user_admin"), error,
                                        QStringLiteral("назначения администраторов"));
                    else
                        emit auth_error(QStringLiteral("execute_user_action"), error,
                                        QStringLiteral("выполнения операций с пользователями"));
                    auth_stopped = true;
                    break;
                }
                results.append(_failure_line(pair, error));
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
