#include "bulk_action_worker.h"

#include "failure_text.h"
#include "http_client.h"
#include "pair_calls.h"
#include "reconciliation.h"
#include "run_pairs.h"
#include "stoppable_sleep.h"
#include "vk_throttle.h"

#include <QSet>
#include <algorithm>
#include <optional>
#include <stdexcept>

namespace {

// A caller's mistake, not VK's: its text goes out as it is.
struct UnknownAction : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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

QString BulkActionWorker::_failure_line(const PairOutcome& pair, const QString& why) {
    return QStringLiteral("✗ Ошибка для '%1' в '%2': %3").arg(pair.user_name, pair.chat_title, why);
}

bool BulkActionWorker::_unusable_chat_id(const PairOutcome& pair) const {
    return action_type == QLatin1String("admin") && !chat_peer_id(pair.chat_id);
}

void BulkActionWorker::_emit_progress(int processed) {
    emit progress(processed, total, progress_label(action_type));
}

void BulkActionWorker::_emit_pair(const PairOutcome& pair, int processed) {
    emit pair_done(pair);
    _emit_progress(processed);
}

PairOutcome BulkActionWorker::_with_outcome(const PairOutcome& pair, const VkCallOutcome& outcome,
                                            bool after_captcha) const {
    PairOutcome result = pair;
    result.tried = true;
    if (outcome.is_unknown()) {
        result.unknown = outcome.unknown;
        result.line = _failure_line(pair, UNKNOWN_RESULT + QStringLiteral(": ") + outcome.unknown);
    } else if (outcome.error) {
        result.error = outcome.error;
        result.line = _failure_line(pair, outcome.error->raw_text());
    } else {
        result.answer = outcome.response;
        result.line = carried_out(outcome.response)
                          ? _success_line(pair)
                          : _failure_line(pair, pair_verdict(action_type, result).reason_text());
    }
    if (after_captcha)
        result.line += QStringLiteral(" (запрос отправлен повторно после проверки VK)");
    if (pair.resent_after_unknown)
        result.line += QStringLiteral(" (") + RESENT_AFTER_UNKNOWN + u')';
    return result;
}

VkCall BulkActionWorker::_call_for(const PairOutcome& pair) const {
    if (std::optional<VkCall> call =
            pair_call(action_type, pair.chat_id, pair.user_id, visible_messages))
        return *call;
    throw UnknownAction("Unknown action: " + action_type.toStdString());
}

QString BulkActionWorker::_success_line(const PairOutcome& pair) const {
    if (action_type == QLatin1String("remove"))
        return QStringLiteral("✓ '%1' исключен из '%2'.").arg(pair.user_name, pair.chat_title);
    if (action_type == QLatin1String("add"))
        return QStringLiteral("✓ '%1' приглашен в '%2'.").arg(pair.user_name, pair.chat_title);
    return QStringLiteral("✓ '%1' назначен админом в '%2'.").arg(pair.user_name, pair.chat_title);
}

void BulkActionWorker::_reconcile(const VkBatchCaller::Sleeper& sleeper, bool batching_on,
                                  const PairOutcomes& unknown) {
    if (unknown.isEmpty() || m_stop_request->stop.load())
        return;
    // A caller of its own: its reads are no requests of the run's record.
    VkBatchCaller caller(vk, sleeper, {}, batching_on);
    try {
        for (const PairOutcome& pair : reconciliation::check(caller, action_type, unknown)) {
            if (report)
                report->note(reconciliation::report_line(pair));
            emit pair_reconciled(pair);
        }
    } catch (...) {
        // VK cannot be read either: the pairs stay unknown, as the report says.
    }
}

void BulkActionWorker::run() {
    http::set_thread_cancel_flag(&m_stop_request->abort);
    const bool admin = action_type == QLatin1String("admin");

    VkBatchCaller::Sleeper sleeper = retry_sleeper;
    if (!sleeper) {
        sleeper = [stop_request = m_stop_request](double seconds) {
            return sleep_unless_stopped(seconds, stop_request->stop);
        };
    }
    VkBatchCaller caller(
        vk, sleeper,
        [this](const QString& message) { emit log_line(QStringLiteral("WARN"), message); },
        batching);
    caller.set_captcha_solver(captcha_solver);

    qsizetype next = 0;     // the first pair without its outcome
    qsizetype sent_end = 0; // after the last pair sent
    int requests = 0;
    QSet<qsizetype> resent_after_captcha;
    // Written ahead: a kill while the request is under way leaves these lines behind.
    caller.on_sending([&](const QList<qsizetype>& calls, bool after_captcha) {
        PairOutcomes carried;
        for (const qsizetype call : calls) {
            carried.append(pairs.at(next + call));
            sent_end = std::max(sent_end, next + call + 1);
            if (after_captcha)
                resent_after_captcha.insert(next + call);
        }
        ++requests;
        if (report)
            report->sent(requests, carried, after_captcha);
    });

    QStringList results;
    // Pairs whose request was lost: checked against VK before the run ends.
    PairOutcomes unknown;
    int processed = 0;
    bool stopped = false;
    std::optional<VkApiError> auth;
    VkThrottle throttle = VkThrottle::None;
    // A pair sent that VK refused without carrying it out, where the run ends: untried, for
    // "Продолжить"; the report says so, so that its line sent is not left open.
    const auto untried = [&](qsizetype index, const std::optional<VkApiError>& error) {
        PairOutcome pair = pairs.at(index);
        pair.error = error;
        return pair;
    };
    const auto leave_untried_from = [&](qsizetype first) {
        PairOutcomes left;
        for (qsizetype index = first; index < sent_end; ++index)
            left.append(untried(index, std::nullopt));
        if (report && !left.isEmpty())
            report->add(left);
    };
    // Every outcome VK gave is told, whatever ends the run: a pair VK refused by a throttle,
    // or by a dead token after the first such pair, is left untried. The report gets a
    // request's outcomes in one write, before the window hears of them.
    const auto take = [&](const QList<VkCallOutcome>& outcomes) {
        PairOutcomes recorded;
        PairOutcomes told;
        for (const VkCallOutcome& outcome : outcomes) {
            const qsizetype index = next++;
            if (outcome.error) {
                const VkThrottle met = vk_throttle(*outcome.error);
                const bool auth_again = VkService::is_auth_error(*outcome.error) && auth;
                if (met != VkThrottle::None || auth_again) {
                    if (met != VkThrottle::None)
                        throttle = met;
                    recorded.append(untried(index, outcome.error));
                    continue;
                }
                if (VkService::is_auth_error(*outcome.error))
                    auth = outcome.error;
            }
            told.append(
                _with_outcome(pairs.at(index), outcome, resent_after_captcha.contains(index)));
            recorded.append(told.last());
            if (!told.last().unknown.isEmpty())
                unknown.append(told.last());
        }
        if (report && !recorded.isEmpty())
            report->add(recorded);
        for (const PairOutcome& pair : std::as_const(told)) {
            results.append(pair.line);
            _emit_pair(pair, ++processed);
        }
    };
    try {
        while (next < pairs.size()) {
            const PairOutcome& first = pairs.at(next);
            if (_unusable_chat_id(first)) {
                PairOutcome pair = first;
                pair.line = QStringLiteral("✗ Ошибка ID чата: %1 (%2)")
                                .arg(first.chat_id)
                                .arg(first.user_name);
                pair.error = VkApiError::with_own_code(std::nullopt, pair.line);
                pair.tried = true;
                if (report)
                    report->add(PairOutcomes{pair});
                results.append(pair.line);
                _emit_pair(pair, ++processed);
                ++next;
                continue;
            }
            if (m_stop_request->stop.load()) {
                stopped = true;
                break;
            }
            QList<VkCall> calls;
            for (qsizetype index = next;
                 index < pairs.size() && !_unusable_chat_id(pairs.at(index)) &&
                 calls.size() < VkBatchCaller::MAX_CALLS;
                 ++index)
                calls.append(_call_for(pairs.at(index)));
            try {
                take(caller.call_some(calls));
                // Cut short by a stop: the pairs still waiting for a retry were refused.
                leave_untried_from(next);
            } catch (const VkCallsStopped&) {
                leave_untried_from(next);
                stopped = true;
                break;
            } catch (const VkCallsLost& lost) {
                // What VK made of the lost request is not known: its pairs say so, the others
                // keep what their answers said, and the run ends. Nothing is sent again
                // without the operator seeing it.
                take(lost.outcomes);
                std::rethrow_exception(lost.cause);
            }
            if (auth || throttle != VkThrottle::None)
                break;
        }
        if (auth) {
            if (admin)
                emit auth_error(QStringLiteral("set_user_admin"), *auth,
                                QStringLiteral("назначения администраторов"));
            else
                emit auth_error(QStringLiteral("execute_user_action"), *auth,
                                QStringLiteral("выполнения операций с пользователями"));
        } else {
            emit finished({results, processed, total, stopped || throttle != VkThrottle::None,
                           throttle_stop_text(throttle)});
        }
    } catch (const UnknownAction& error) {
        emit failed(QString::fromStdString(error.what()));
    } catch (const std::exception& error) {
        // The operator reads the Russian words; the log keeps what the transport said.
        emit log_line(QStringLiteral("ERROR"), vk_failure_log_text(error));
        _reconcile(sleeper, caller.batching(), unknown);
        emit failed(vk_failure_text(error));
    }
    emit done();
    http::set_thread_cancel_flag(nullptr);
}
