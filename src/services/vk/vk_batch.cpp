#include "vk_batch.h"

#include "errors.h"
#include "failure_text.h"
#include "vk_script.h"
#include "vk_throttle.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// Why VK refused a batch as a whole before running any of it: execute is not to be used for
// this job.
struct ExecuteRefused {
    QString reason;
};

// Unknown method, invalid request, compile error, run-time error. Our scripts hold nothing
// that can fail at run time but a call, and a failed call answers false: so a 13 comes before
// any call ran, as the others do.
bool refuses_execute(const VkApiError& error) {
    const std::optional<int> code = VkService::vk_error_code(error);
    return code == 3 || code == 8 || code == 12 || code == 13;
}

bool only_reads(const QList<VkCall>& calls) {
    return std::all_of(calls.cbegin(), calls.cend(),
                       [](const VkCall& call) { return VkApiClient::only_reads(call.method); });
}

QString variable(qsizetype index) {
    return QStringLiteral("a") + QString::number(index);
}

void check_path(const QString& path) {
    static const QRegularExpression pattern(
        QStringLiteral("\\A[A-Za-z_][A-Za-z0-9_]*((\\.|@\\.)[A-Za-z_][A-Za-z0-9_]*)*\\z"));
    if (!pattern.match(path).hasMatch())
        throw std::invalid_argument("Not a field path: " + path.toStdString());
}

QJsonValue selection(const QJsonValue& answer, const QStringList& paths) {
    if (paths.isEmpty())
        return answer;
    QJsonArray values;
    for (const QString& path : paths)
        values.append(select_path(answer, path));
    return values;
}

// A failed call inside execute answers false; a selection of it finds nothing.
bool failed_inside(const VkCall& call, const QJsonValue& element) {
    if (call.select.isEmpty())
        return element.isBool() && !element.toBool();
    return element.toArray().at(0).isNull();
}

// The entries of execute_errors that belong to calls of the script, in order.
QJsonArray errors_of_calls(const VkExecuteAnswer& answer) {
    QJsonArray errors;
    for (const QJsonValue& error : answer.execute_errors) {
        if (error.toObject().value(QLatin1String("method")).toString() != QLatin1String("execute"))
            errors.append(error);
    }
    return errors;
}

// Each call's outcome from a batch's answer, the n-th failed call paired with the n-th error
// entry; none when the answer cannot be paired to the calls. A selected call whose first field
// is missing takes the next entry; when none is left, it counts as answered and its caller
// judges the fields.
std::optional<QList<VkCallOutcome>> paired_outcomes(const QList<VkCall>& calls,
                                                    const QJsonArray& elements,
                                                    const VkExecuteAnswer& answer) {
    if (elements.size() != calls.size())
        return std::nullopt;
    const QJsonArray errors = errors_of_calls(answer);
    QList<VkCallOutcome> outcomes;
    qsizetype next_error = 0;
    for (qsizetype slot = 0; slot < calls.size(); ++slot) {
        const VkCall& call = calls.at(slot);
        if (!failed_inside(call, elements.at(slot))) {
            outcomes.append({elements.at(slot), std::nullopt, {}});
        } else if (next_error < errors.size()) {
            outcomes.append(
                {{}, VkApiError::from_error_object(errors.at(next_error++).toObject()), {}});
        } else if (!call.select.isEmpty()) {
            outcomes.append({elements.at(slot), std::nullopt, {}});
        } else {
            return std::nullopt;
        }
    }
    // More entries than failed calls: which entry is whose cannot be told.
    if (next_error != errors.size())
        return std::nullopt;
    return outcomes;
}

// An answer that cannot be paired to calls that change something: each element is still its
// own call's value (the script returns them in call order), but a false one failed for a
// reason VK did not say, or said where it cannot be told apart.
QList<VkCallOutcome> unpaired_outcomes(const QList<VkCall>& calls, const QJsonArray& elements) {
    QList<VkCallOutcome> outcomes;
    if (elements.size() != calls.size()) {
        for (qsizetype slot = 0; slot < calls.size(); ++slot)
            outcomes.append(
                {{}, std::nullopt, QStringLiteral("ответ VK не сопоставить с вызовами")});
        return outcomes;
    }
    for (qsizetype slot = 0; slot < calls.size(); ++slot) {
        if (failed_inside(calls.at(slot), elements.at(slot)))
            outcomes.append(
                {{}, std::nullopt, QStringLiteral("VK не сообщил, чем закончился вызов")});
        else
            outcomes.append({elements.at(slot), std::nullopt, {}});
    }
    return outcomes;
}

} // namespace

QJsonValue select_path(const QJsonValue& answer, const QString& path) {
    static const QRegularExpression step(QStringLiteral("(@?)\\.?([A-Za-z0-9_]+)"));
    QJsonValue value = answer;
    for (auto it = step.globalMatch(path); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(2);
        if (match.captured(1).isEmpty()) {
            value = value.isObject() ? value.toObject().value(name) : QJsonValue();
        } else if (value.isArray()) {
            QJsonArray each;
            for (const QJsonValue& element : value.toArray())
                each.append(element.isObject() ? element.toObject().value(name) : QJsonValue());
            value = each;
        } else {
            value = QJsonValue();
        }
        if (value.isUndefined())
            value = QJsonValue();
    }
    return value;
}

VkBatchCaller::VkBatchCaller(VkApiHandle api, Sleeper sleeper, Warn warn, bool batching)
    : m_api(std::move(api)), m_sleeper(std::move(sleeper)), m_warn(std::move(warn)),
      m_batching(batching) {}

bool VkBatchCaller::configured_batching() {
    return qEnvironmentVariable("QUILLMAR_VK_BATCH").trimmed() != QLatin1String("0");
}

QString VkBatchCaller::script_of(const QList<VkCall>& calls) {
    QString script;
    QStringList answers;
    for (qsizetype index = 0; index < calls.size(); ++index) {
        const VkCall& call = calls.at(index);
        const QString name = variable(index);
        script += QStringLiteral("var ") + name + QLatin1Char('=') +
                  vk_script::api_call(call.method, call.params) + QLatin1Char(';');
        if (call.select.isEmpty()) {
            answers.append(name);
            continue;
        }
        QStringList fields;
        for (const QString& path : call.select) {
            check_path(path);
            fields.append(name + QLatin1Char('.') + path);
        }
        answers.append(QLatin1Char('[') + fields.join(QLatin1Char(',')) + QLatin1Char(']'));
    }
    return script + QStringLiteral("return [") + answers.join(QLatin1Char(',')) +
           QStringLiteral("];");
}

QList<VkCallOutcome> VkBatchCaller::call_some(const QList<VkCall>& calls) {
    if (calls.isEmpty())
        return {};
    if (!m_batching)
        return call_one(calls.first());
    try {
        return call_batched(calls.mid(0, MAX_CALLS));
    } catch (const ExecuteRefused& refused) {
        give_up_batching(refused.reason);
        return call_one(calls.first());
    }
}

void VkBatchCaller::wait_or_stop(double seconds) {
    if (!m_sleeper(seconds))
        throw VkCallsStopped{};
}

void VkBatchCaller::sending(const QList<qsizetype>& calls, bool after_captcha) {
    ++m_requests_sent;
    if (m_sending)
        m_sending(calls, after_captcha);
}

std::optional<VkParams> VkBatchCaller::solve(const VkApiError& error) {
    const std::optional<VkCaptcha> captcha = VkCaptcha::of(error);
    if (!captcha || !m_solve_captcha)
        return std::nullopt;
    std::optional<VkParams> answer = m_solve_captcha(error);
    if (!answer)
        throw VkCallsStopped{};
    return answer;
}

QList<VkCallOutcome> VkBatchCaller::call_one(const VkCall& call) {
    VkParams extra;
    bool after_captcha = false;
    const quint64 sent_before = m_requests_sent;
    for (;;) {
        try {
            const QJsonValue answer = VkService::call_with_retry(
                m_api, call.method, call.params + extra,
                [this](double seconds) { wait_or_stop(seconds); },
                [&] { sending({0}, std::exchange(after_captcha, false)); });
            return {{selection(answer, call.select), std::nullopt, {}}};
        } catch (const VkApiError& error) {
            if (std::optional<VkParams> answer = solve(error)) {
                extra = *answer;
                after_captcha = true;
                continue;
            }
            return {{{}, error, {}}};
        } catch (const std::exception& error) {
            if (m_requests_sent == sent_before || VkApiClient::only_reads(call.method))
                throw;
            throw VkCallsLost{{{{}, std::nullopt, vk_failure_text(error)}},
                              std::current_exception()};
        }
    }
}

VkExecuteAnswer VkBatchCaller::execute_with_retry(const QList<VkCall>& calls,
                                                  const QList<qsizetype>& asked,
                                                  const VkParams& extra, bool after_captcha) {
    if (!m_api)
        throw NotSignedInError("No VK API client: not signed in");
    const QString script = script_of(calls);
    const bool may_resend = only_reads(calls);
    for (int attempt = 1;; ++attempt) {
        try {
            sending(asked, after_captcha && attempt == 1);
            return m_api->execute(script, may_resend, extra);
        } catch (const VkApiError& error) {
            if (refuses_execute(error))
                throw ExecuteRefused{VkService::format_error(error)};
            if (!VkService::is_retryable_error(error) || attempt == VkService::MAX_ATTEMPTS)
                throw;
            wait_or_stop(VkService::retry_delay_seconds(attempt, VkService::vk_error_code(error)));
        }
    }
}

QList<VkCallOutcome> VkBatchCaller::call_batched(const QList<VkCall>& calls) {
    const QString wrong_shape = QStringLiteral("ответ неверного вида");
    const bool reads = only_reads(calls);
    QList<VkCallOutcome> outcomes(calls.size());
    QList<qsizetype> waiting; // calls without their final outcome, in order
    for (qsizetype index = 0; index < calls.size(); ++index)
        waiting.append(index);
    VkParams extra; // a captcha's answer, for the next request alone
    bool after_captcha = false;
    bool answered = false; // some call has its final outcome
    const quint64 sent_before = m_requests_sent;

    for (int attempt = 1; !waiting.isEmpty();) {
        QList<VkCall> asked;
        for (const qsizetype index : std::as_const(waiting))
            asked.append(calls.at(index));
        QList<VkCallOutcome> answers;
        try {
            const VkExecuteAnswer answer = execute_with_retry(
                asked, waiting, std::exchange(extra, {}), std::exchange(after_captcha, false));
            // The script returns an array; anything else is no answer of it.
            if (!answer.response.isArray())
                throw ExecuteRefused{wrong_shape};
            const QJsonArray elements = answer.response.toArray();
            std::optional<QList<VkCallOutcome>> paired = paired_outcomes(asked, elements, answer);
            if (!paired && reads)
                throw ExecuteRefused{wrong_shape};
            answers = paired ? *paired : unpaired_outcomes(asked, elements);
        } catch (const VkApiError& error) {
            // Refused as a whole: none of it ran, so it goes again as it was.
            std::optional<VkParams> answer;
            try {
                answer = solve(error);
            } catch (const VkCallsStopped&) {
                if (!answered)
                    throw;
                break;
            }
            if (answer) {
                extra = *answer;
                after_captcha = true;
                continue;
            }
            for (const qsizetype index : std::as_const(waiting))
                outcomes[index] = {{}, error, {}};
            waiting.clear();
            break;
        } catch (const VkCallsStopped&) {
            if (!answered)
                throw;
            break; // nothing of this request was done
        } catch (const ExecuteRefused& refused) {
            if (!answered)
                throw;
            // Refused on a retry: the calls waiting for it keep their last errors.
            give_up_batching(refused.reason);
            waiting.clear();
            break;
        } catch (const std::exception& error) {
            if (reads || m_requests_sent == sent_before)
                throw;
            for (const qsizetype index : std::as_const(waiting))
                outcomes[index] = {{}, std::nullopt, vk_failure_text(error)};
            throw VkCallsLost{outcomes, std::current_exception()};
        }

        answered = true;
        QList<qsizetype> again;
        std::optional<int> delay_code;
        std::optional<VkApiError> captcha;
        for (qsizetype slot = 0; slot < asked.size(); ++slot) {
            const qsizetype index = waiting.at(slot);
            outcomes[index] = answers.at(slot);
            if (!answers.at(slot).error)
                continue;
            const VkApiError& error = *answers.at(slot).error;
            if (VkCaptcha::of(error) && m_solve_captcha) {
                again.append(index);
                if (!captcha)
                    captcha = error;
            } else if (VkService::is_retryable_error(error) && attempt < VkService::MAX_ATTEMPTS) {
                again.append(index);
                // The longest wait that any of them asks for.
                const double delay =
                    VkService::retry_delay_seconds(attempt, VkService::vk_error_code(error));
                if (!delay_code || delay > VkService::retry_delay_seconds(attempt, delay_code))
                    delay_code = VkService::vk_error_code(error);
            }
        }
        waiting = again;
        if (waiting.isEmpty())
            break;
        // One captcha at a time: its answer goes with the next request, which carries every
        // call that met one.
        if (captcha) {
            try {
                extra = *solve(*captcha);
                after_captcha = true;
            } catch (const VkCallsStopped&) {
                break;
            }
            continue;
        }
        if (!m_sleeper(VkService::retry_delay_seconds(attempt, delay_code)))
            break;
        ++attempt;
    }

    // Cut short by a stop: the outcomes up to the last final one; a call still waiting before
    // it keeps its last error.
    qsizetype kept = calls.size();
    while (kept > 0 && waiting.contains(kept - 1))
        --kept;
    if (kept == 0)
        throw VkCallsStopped{};
    return outcomes.mid(0, kept);
}

void VkBatchCaller::give_up_batching(const QString& reason) {
    if (!m_batching)
        return;
    m_batching = false;
    if (m_warn)
        m_warn(QStringLiteral("VK не принял пакетный вызов execute (%1); дальше по одному "
                              "вызову на запрос")
                   .arg(reason));
}
