#include "vk_batch.h"

#include "errors.h"
#include "vk_script.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <stdexcept>

namespace {

// Why VK refused a batch as a whole: execute is not to be used for this job.
struct ExecuteRefused {
    QString reason;
};

bool refuses_execute(const VkApiError& error) {
    const std::optional<int> code = VkService::vk_error_code(error);
    return code == 3 || code == 8 || code == 13;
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

// The error entry of each call that failed, in call order; none when the answer cannot be
// paired to the calls. A selected call whose first field is missing takes the next entry;
// when none is left, it counts as answered and its caller judges the fields.
std::optional<QList<std::optional<QJsonObject>>> pair_errors(const QList<VkCall>& calls,
                                                             const VkExecuteAnswer& answer) {
    const QJsonArray elements = answer.response.toArray();
    if (!answer.response.isArray() || elements.size() != calls.size())
        return std::nullopt;
    const QJsonArray errors = errors_of_calls(answer);
    QList<std::optional<QJsonObject>> paired(calls.size());
    qsizetype next_error = 0;
    for (qsizetype slot = 0; slot < calls.size(); ++slot) {
        if (!failed_inside(calls.at(slot), elements.at(slot)))
            continue;
        if (next_error < errors.size())
            paired[slot] = errors.at(next_error++).toObject();
        else if (calls.at(slot).select.isEmpty())
            return std::nullopt;
    }
    return paired;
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

QList<VkCallOutcome> VkBatchCaller::call_one(const VkCall& call) {
    VkCallOutcome outcome;
    try {
        outcome.response =
            selection(VkService::call_with_retry(m_api, call.method, call.params,
                                                 [this](double seconds) { wait_or_stop(seconds); }),
                      call.select);
    } catch (const VkApiError& error) {
        outcome.error = error;
    }
    return {outcome};
}

VkExecuteAnswer VkBatchCaller::execute_with_retry(const QList<VkCall>& calls) {
    if (!m_api)
        throw NotSignedInError("No VK API client: not signed in");
    const QString script = script_of(calls);
    const bool may_resend = std::all_of(calls.cbegin(), calls.cend(), [](const VkCall& call) {
        return VkApiClient::only_reads(call.method);
    });
    for (int attempt = 1;; ++attempt) {
        try {
            return m_api->execute(script, may_resend);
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
    QList<VkCallOutcome> outcomes(calls.size());
    QList<qsizetype> waiting; // calls without their final outcome, in order
    for (qsizetype index = 0; index < calls.size(); ++index)
        waiting.append(index);

    for (int attempt = 1; !waiting.isEmpty(); ++attempt) {
        QList<VkCall> asked;
        for (const qsizetype index : std::as_const(waiting))
            asked.append(calls.at(index));
        VkExecuteAnswer answer;
        QList<std::optional<QJsonObject>> errors;
        try {
            answer = execute_with_retry(asked);
            const auto paired = pair_errors(asked, answer);
            if (!paired)
                throw ExecuteRefused{wrong_shape};
            errors = *paired;
        } catch (const VkApiError& error) {
            for (const qsizetype index : std::as_const(waiting))
                outcomes[index] = {{}, error};
            waiting.clear();
            break;
        } catch (const VkCallsStopped&) {
            if (attempt == 1)
                throw;
            break; // nothing of this request was done
        } catch (const ExecuteRefused& refused) {
            if (attempt == 1)
                throw;
            // Refused on a retry: the calls waiting for it keep their last errors.
            give_up_batching(refused.reason);
            waiting.clear();
            break;
        }

        const QJsonArray elements = answer.response.toArray();
        QList<qsizetype> again;
        std::optional<int> delay_code;
        for (qsizetype slot = 0; slot < asked.size(); ++slot) {
            const qsizetype index = waiting.at(slot);
            if (!errors.at(slot)) {
                outcomes[index] = {elements.at(slot), std::nullopt};
                continue;
            }
            const VkApiError error = VkApiError::from_error_object(*errors.at(slot));
            outcomes[index] = {{}, error};
            if (VkService::is_retryable_error(error) && attempt < VkService::MAX_ATTEMPTS) {
                again.append(index);
                // The longest wait that any of them asks for.
                const double delay =
                    VkService::retry_delay_seconds(attempt, VkService::vk_error_code(error));
                if (!delay_code || delay > VkService::retry_delay_seconds(attempt, delay_code))
                    delay_code = VkService::vk_error_code(error);
            }
        }
        waiting = again;
        if (!waiting.isEmpty() && !m_sleeper(VkService::retry_delay_seconds(attempt, delay_code)))
            break;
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
