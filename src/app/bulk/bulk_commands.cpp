#include "bulk_commands.h"

#include "event_log.h"
#include "job_gate.h"
#include "message_boxes.h"
#include "pair_plan.h"
#include "preview_question.h"
#include "run_estimate.h"
#include "run_pairs.h"
#include "sign_in_controller.h"
#include "vk_batch.h"

#include <QSet>
#include <algorithm>

namespace {

bool is_admin(const QString& action_type) {
    return action_type == QLatin1String("admin");
}

QString run_context(const QString& action_type) {
    return is_admin(action_type) ? QStringLiteral("set_user_admin")
                                 : QStringLiteral("execute_user_action");
}

QString confirmation_title(const QString& action_type) {
    return is_admin(action_type) ? QStringLiteral("Подтверждение прав")
                                 : QStringLiteral("Подтверждение действия");
}

// How much work a run of pair_count pairs is, and about how long it takes at VK's pace.
QString estimate_of(const VkApiHandle& api, int pair_count) {
    return run_estimate::confirmation_text(
        pair_count, VkBatchCaller::configured_batching() ? VkBatchCaller::MAX_CALLS : 1,
        api ? api->pacer().calls_per_second() : 0);
}

BoxMessage error_box(const QString& text) {
    return {BoxMessage::Kind::Warning, QStringLiteral("Ошибка"), text};
}

QString close_question(int processed, int total) {
    return QStringLiteral("Идёт операция (%1/%2). Остановить её и закрыть программу?")
        .arg(processed)
        .arg(total);
}

} // namespace

BulkCommands::BulkCommands(MessageBoxes& boxes, const SignInController& sign_in, JobGate& gate,
                           const EventLog& log, WebViewCommand captcha_command, QObject* parent)
    : QObject(parent), m_boxes(boxes), m_sign_in(sign_in), m_gate(gate), m_log(log),
      m_run(new BulkRun(this)), m_captcha_page(new CaptchaPage(std::move(captcha_command), this)) {
    connect(m_run, &BulkRun::progress, this, &BulkCommands::_on_bulk_action_progress);
    connect(m_run, &BulkRun::finished, this, &BulkCommands::_on_bulk_action_finished);
    connect(m_run, &BulkRun::auth_error, this, &BulkCommands::_on_bulk_action_auth_error);
    connect(m_run, &BulkRun::failed, this, &BulkCommands::_on_bulk_action_failed);
    connect(m_run, &BulkRun::done, this, &BulkCommands::_on_bulk_action_done);
    connect(m_run, &BulkRun::log_line, this, [this](const QString& level, const QString& message) {
        m_log.log(level, run_context(m_run->request().action_type), message);
    });
    connect(m_run, &BulkRun::check_progress, this, [this](int done, int total) {
        emit status_text(
            QStringLiteral("Статус: проверяю состав чатов (%1/%2)...").arg(done).arg(total));
    });
    // A pair checked against VK after the run replaces the outcome it had.
    for (const auto signal : {&BulkRun::pair_done, &BulkRun::pair_reconciled})
        connect(m_run, signal, this,
                [this](const PairOutcome& outcome) { m_reported.append(outcome); });
    const QString captcha_status =
        QStringLiteral("Статус: VK просит пройти проверку, операция ждёт...");
    connect(m_run, &BulkRun::captcha_needed, this,
            [this, captcha_status](const QByteArray& picture, const QString& why_no_picture) {
                emit status_text(captcha_status);
                emit captcha_needed(picture, why_no_picture);
            });
    connect(m_run, &BulkRun::captcha_page_needed, this,
            [this, captcha_status](const QString& page_url) {
                emit status_text(captcha_status);
                m_captcha_page->open(page_url);
            });
    connect(m_captcha_page, &CaptchaPage::solved, m_run, &BulkRun::answer_captcha_page);
    // Closed without passing the check: a stop, as "Остановить операцию" is for the picture.
    connect(m_captcha_page, &CaptchaPage::closed, this, &BulkCommands::request_stop);
    connect(m_captcha_page, &CaptchaPage::failed, this, [this](const QString& reason) {
        m_captcha_failure = reason;
        m_log.log_event(run_context(m_run->request().action_type), reason, QStringLiteral("WARN"));
        request_stop();
    });
}

bool BulkCommands::_refuse_while_busy() {
    if (!m_gate.busy())
        return false;
    m_boxes.inform(
        {BoxMessage::Kind::Information, QStringLiteral("Информация"), JobGate::busy_text()});
    return true;
}

void BulkCommands::start(const QString& action_type, const QList<ChatRecord>& chats,
                         const QList<qint64>& user_ids, const CommandOptions& options) {
    if (_refuse_while_busy())
        return;
    if (user_ids.isEmpty()) {
        m_boxes.inform(error_box(QStringLiteral("Нет ID пользователей для операции.")));
        return;
    }
    if (chats.isEmpty()) {
        m_boxes.inform(error_box(QStringLiteral("Выберите хотя бы один чат.")));
        return;
    }
    if (!m_gate.try_begin(JobGate::Job::BulkCommand))
        return;
    // From here to the run's end the ticks cannot change: the run acts on what was confirmed.
    emit ticks_locked(true);
    const auto distinct = QSet<qint64>(user_ids.cbegin(), user_ids.cend()).size();
    emit status_text(QStringLiteral("Статус: получаю имена пользователей (%1)...").arg(distinct));
    emit stoppable(true);
    std::optional<MembershipCheckRequest> check;
    if (pair_plan::configured_preview()) {
        check = MembershipCheckRequest{action_type, {}};
        for (const ChatRecord& chat : chats)
            check->chat_ids.append(chat.id);
    }
    m_run->look_up_names(
        m_sign_in.api(), user_ids,
        [this, action_type, chats, options](const UserInfos& infos,
                                            const std::optional<ChatMemberships>& memberships) {
            _ask_and_start(action_type, chats, infos, options, memberships);
        },
        check);
}

void BulkCommands::_ask_and_start(const QString& action_type, const QList<ChatRecord>& chats,
                                  const UserInfos& user_infos, const CommandOptions& options,
                                  const std::optional<ChatMemberships>& memberships) {
    emit stoppable(false);
    if (!m_sign_in.api()) { // signed out meanwhile
        _end_job();
        return;
    }
    // The ticks are locked: what the question counts is what the run acts on.
    const int chat_count = int(chats.size());
    if (memberships) {
        _ask_and_start_checked(action_type, chats, user_infos, options, *memberships);
        return;
    }
    if (!_confirmed(action_type,
                    bulk_texts::confirmation_question(action_type, user_infos, chat_count),
                    chat_count * int(user_infos.size())))
        return;
    _start_bulk_action_worker({action_type, chats, user_infos, options.visible_messages});
}

void BulkCommands::_ask_and_start_checked(const QString& action_type,
                                          const QList<ChatRecord>& chats,
                                          const UserInfos& user_infos,
                                          const CommandOptions& options,
                                          const ChatMemberships& memberships) {
    const PairPlan plan = pair_plan::plan(action_type, chats, user_infos, memberships);
    BoxMessage question = preview_question::text(action_type, user_infos, int(chats.size()), plan);
    if (plan.to_send.isEmpty()) {
        question.kind = BoxMessage::Kind::Information;
        question.title = confirmation_title(action_type);
        m_boxes.inform(question);
        emit status_text(QStringLiteral("Статус: делать нечего."));
        _end_job();
        return;
    }
    if (!_confirmed(action_type, question, int(plan.to_send.size())))
        return;
    BulkRunRequest request{action_type, chats, user_infos, options.visible_messages};
    request.held_back = plan.not_sent;
    _start_bulk_action_worker(request);
}

bool BulkCommands::_confirmed(const QString& action_type, BoxMessage question, int pair_count) {
    return _chosen(action_type, std::move(question), pair_count, {}) == 0;
}

int BulkCommands::_chosen(const QString& action_type, BoxMessage question, int pair_count,
                          const QStringList& also_offered) {
    question.kind = BoxMessage::Kind::Question;
    question.title = confirmation_title(action_type);
    question.note = estimate_of(m_sign_in.api(), pair_count);
    const QStringList buttons =
        QStringList{QStringLiteral("Да")} + also_offered + QStringList{QStringLiteral("Нет")};
    const int no = int(buttons.size()) - 1;
    const int chosen = m_boxes.choose(question, buttons, also_offered.isEmpty() ? no : 1, no);
    if (chosen != no && m_sign_in.api())
        return chosen;
    emit status_text(QStringLiteral("Статус: операция отменена."));
    _end_job();
    return -1;
}

void BulkCommands::run_again(const RunResults& from, bulk_texts::RerunKind kind,
                             const PairOutcomes& pairs) {
    if (pairs.isEmpty())
        return;
    // What VK said before the run the account may not do is not sent now either.
    PairOutcomes sendable = pairs;
    sendable.removeIf([](const PairOutcome& pair) { return pair.unsent.has_value(); });
    if (sendable.isEmpty()) {
        m_boxes.inform({BoxMessage::Kind::Information, QStringLiteral("Информация"),
                        QStringLiteral("Повторять нечего: на эти действия у аккаунта нет прав "
                                       "(по данным VK перед запуском).")});
        return;
    }
    m_rerun = Rerun{from.action_type, kind, sendable, from.visible_messages, from.report_path};
    // The results window may close before its run has said its last: the rerun waits for it.
    if (!m_run->running())
        QMetaObject::invokeMethod(this, &BulkCommands::_start_rerun, Qt::QueuedConnection);
}

void BulkCommands::_start_rerun() {
    if (!m_rerun || m_run->running())
        return;
    const Rerun rerun = *std::exchange(m_rerun, std::nullopt);
    // Signed out since the results came: say what is missing rather than do nothing.
    if (!m_sign_in.api()) {
        m_boxes.inform({BoxMessage::Kind::Information, QStringLiteral("Нужен вход в VK"),
                        bulk_texts::rerun_needs_sign_in(rerun.kind)});
        return;
    }
    if (_refuse_while_busy() || !m_gate.try_begin(JobGate::Job::BulkCommand))
        return;
    // VK may have carried out the pairs whose result is unknown: a check first tells.
    const PairOutcomes unknown = run_pairs::unknown_of(rerun.pairs);
    const int chosen = _chosen(
        rerun.action_type, bulk_texts::rerun_question(rerun.action_type, rerun.kind, rerun.pairs),
        int(rerun.pairs.size()),
        unknown.isEmpty() ? QStringList() : QStringList{bulk_texts::CHECK_WITH_VK});
    if (chosen < 0)
        return;
    if (chosen == 1) {
        // The check is a job of its own.
        _end_job();
        m_checked_rerun = rerun;
        emit check_requested(rerun.action_type, unknown, rerun.report_path);
        return;
    }
    BulkRunRequest request{rerun.action_type, run_pairs::chats_of(rerun.pairs),
                           run_pairs::users_of(rerun.pairs), rerun.visible_messages};
    request.only_pairs = rerun.pairs;
    _start_bulk_action_worker(request);
}

void BulkCommands::take_reconciled(const PairOutcome& outcome) {
    if (!m_checked_rerun)
        return;
    for (PairOutcome& pair : m_checked_rerun->pairs) {
        if (pair.chat_id == outcome.chat_id && pair.user_id == outcome.user_id)
            pair = outcome;
    }
}

void BulkCommands::check_over() {
    if (!m_checked_rerun)
        return;
    Rerun rerun = *std::exchange(m_checked_rerun, std::nullopt);
    // Signed out meanwhile: the check has said so already.
    if (!m_sign_in.api())
        return;
    // What VK shows done is not sent again.
    rerun.pairs.removeIf(
        [](const PairOutcome& pair) { return pair.reconciled && pair.reconciled->done; });
    if (rerun.pairs.isEmpty()) {
        m_boxes.inform({BoxMessage::Kind::Information, QStringLiteral("Информация"),
                        QStringLiteral("Повторять нечего: по сверке с VK эти действия уже "
                                       "выполнены.")});
        return;
    }
    m_rerun = std::move(rerun);
    QMetaObject::invokeMethod(this, &BulkCommands::_start_rerun, Qt::QueuedConnection);
}

void BulkCommands::_start_bulk_action_worker(const BulkRunRequest& request) {
    const QString& action_type = request.action_type;
    m_run_end.reset();
    m_reported.clear();
    // Before the run: its worker writes into the report from its first request on.
    _start_report(action_type, std::max(1, int(request.planned().size())));
    // Pairs held back are in the results and the report from the start, as they are.
    for (const PairOutcome& pair : request.held_back) {
        m_reported.append(pair);
        if (m_report)
            m_report->add(pair);
    }
    // The worker's signals come queued: none arrives before this is done.
    m_run->start(m_sign_in.api(), request, m_report);
    const int total = std::max(1, m_run->total());
    const QString label = bulk_texts::action_label(action_type);
    emit status_text(QStringLiteral("Статус: выполняется %1 (0/%2)...").arg(label).arg(total));
    emit progress_started(total, label, action_type);
    emit stoppable(true);
    m_pace.start(total);
    m_log.log_event(
        run_context(action_type),
        QStringLiteral("start action=%1; chats=%2; users=%3; total=%4%5")
            .arg(action_type)
            .arg(request.chats.size())
            .arg(request.users.size())
            .arg(m_run->total())
            .arg(request.only_pairs.isEmpty() ? QString() : QStringLiteral("; only_given_pairs")));
}

void BulkCommands::_on_bulk_action_progress(int processed, int total, const QString& label) {
    if (m_close_question)
        m_close_question->set_text(close_question(processed, total));
    const QString label_text = bulk_texts::action_label(label);
    m_pace.record(processed);
    emit pace_text(m_pace.status_text());
    emit progress_changed(processed, total, label_text);
    emit status_text(QStringLiteral("Статус: выполняется %1 (%2/%3)...")
                         .arg(label_text)
                         .arg(processed)
                         .arg(std::max(1, total)));
}

void BulkCommands::_on_bulk_action_finished(const BulkActionResult& payload) {
    _close_question();
    const QString action_type = m_run->request().action_type;
    const auto count = [&](QChar mark) {
        return std::count_if(payload.results.cbegin(), payload.results.cend(),
                             [mark](const QString& line) { return line.startsWith(mark); });
    };
    m_run_end = RunEnd{
        payload.stopped ? QStringLiteral("stopped") : QStringLiteral("finished"),
        QStringLiteral("; ok=%1; errors=%2").arg(count(QChar(0x2713))).arg(count(QChar(0x2717)))};
    const QString report =
        _finish_report(payload.stopped ? RunReport::End::Stopped : RunReport::End::Finished);
    // A sign-out stops the run it finds: the status then says which of the two ended it.
    const bulk_texts::RunEnd end = !payload.stopped           ? bulk_texts::RunEnd::Finished
                                   : m_sign_in.is_signed_in() ? bulk_texts::RunEnd::Stopped
                                                              : bulk_texts::RunEnd::SignedOut;
    _show_end_status(end);
    QString note =
        payload.stopped ? bulk_texts::stop_note(payload.processed, payload.total) : QString();
    if (!m_captcha_failure.isEmpty())
        note = std::exchange(m_captcha_failure, QString()) + u'\n' + note;
    // VK's throttle ended it: the operator learns why, and that "Продолжить" takes it up.
    if (!payload.throttle_text.isEmpty()) {
        note = payload.throttle_text + u'\n' + note;
        m_log.log_event(run_context(action_type), payload.throttle_text, QStringLiteral("WARN"));
    }
    _show_results(note, report);
    // A stopped run keeps its targets, so the operator can take it up again.
    if (!payload.stopped)
        emit targets_spent();
}

void BulkCommands::_show_results(const QString& note, const QString& report_path) {
    const QString action_type = m_run->request().action_type;
    emit results_ready({action_type,
                        is_admin(action_type) ? QStringLiteral("Результаты назначения")
                                              : QStringLiteral("Результаты"),
                        note, run_pairs::with_reported(m_run->planned(), m_reported), report_path,
                        m_run->request().visible_messages});
}

void BulkCommands::_on_bulk_action_auth_error(const QString& context, const VkApiError& error,
                                              const QString& action_name) {
    _close_question();
    m_run_end = RunEnd{QStringLiteral("auth_stop"), {}};
    _finish_report(RunReport::End::Relogin);
    QString log_context = context;
    if (log_context.isEmpty())
        log_context = run_context(m_run->request().action_type);
    emit relogin_needed(log_context, error, action_name);
    _show_end_status(bulk_texts::RunEnd::Relogin);
}

void BulkCommands::_on_bulk_action_failed(const QString& error_text) {
    _close_question();
    m_run_end = RunEnd{QStringLiteral("failed"), QStringLiteral("; error=") + error_text};
    const QString report = _finish_report(RunReport::End::Failed);
    _show_end_status(bulk_texts::RunEnd::Failed, error_text);
    _show_results(QStringLiteral("Не удалось выполнить операцию: ") + error_text, report);
}

void BulkCommands::_show_end_status(bulk_texts::RunEnd end, const QString& error_text) {
    const QString& action_type = m_run->request().action_type;
    emit status_text(bulk_texts::run_end_status(
        action_type, end,
        run_pairs::counts(action_type, run_pairs::with_reported(m_run->planned(), m_reported)),
        error_text));
}

void BulkCommands::answer_captcha(const QString& key) {
    m_run->answer_captcha(key);
}

void BulkCommands::_on_bulk_action_done() {
    _close_question();
    m_captcha_page->close();
    m_captcha_failure.clear();
    emit captcha_over();
    const RunEnd end = m_run_end.value_or(RunEnd{QStringLiteral("finished"), {}});
    _log_run_end(end.result, end.extra);
    // A run's end always closes its report, also when the worker said nothing of how.
    _finish_report(RunReport::End::Finished);
    emit progress_finished();
    emit pace_text(QString());
    emit stoppable(false);
    _end_job();
    if (m_rerun)
        QMetaObject::invokeMethod(this, &BulkCommands::_start_rerun, Qt::QueuedConnection);
}

void BulkCommands::_start_report(const QString& action_type, int total) {
    QString error;
    m_report = RunReport::create(RunReport::default_dir(), action_type, total, &error);
    if (!m_report)
        m_log.log_event(QStringLiteral("run_report"),
                        QStringLiteral("Отчёт операции не записывается: ") + error,
                        QStringLiteral("WARN"));
}

QString BulkCommands::_finish_report(RunReport::End end) {
    if (!m_report)
        return {};
    m_report->finish(end);
    const QString path = m_report->path();
    m_log.log_event(QStringLiteral("run_report"), path);
    m_report.reset();
    return path;
}

// One end line per run, with the counts the window showed last.
void BulkCommands::_log_run_end(const QString& result, const QString& extra) {
    m_log.log_event(run_context(m_run->request().action_type),
                    QStringLiteral("end result=%1; processed=%2; total=%3%4")
                        .arg(result)
                        .arg(m_run->processed())
                        .arg(m_run->total())
                        .arg(extra));
}

// A run that ends under the closing question takes the question with it: it asked about
// a run that is over.
void BulkCommands::_close_question() {
    if (m_close_question)
        m_close_question->withdraw();
}

void BulkCommands::_end_job() {
    emit ticks_locked(false);
    m_gate.end(JobGate::Job::BulkCommand);
}

void BulkCommands::request_stop() {
    if (m_run->looking_up()) {
        m_run->cancel_look_up();
        emit stoppable(false);
        emit status_text(QStringLiteral("Статус: операция отменена."));
        _end_job();
        return;
    }
    m_run->request_stop();
}

QString BulkCommands::sign_out_note() const {
    if (!m_run->running())
        return {};
    return bulk_texts::sign_out_during_run_note(m_run->request().action_type, m_run->processed(),
                                                m_run->total());
}

bool BulkCommands::end_for_close(bool ask) {
    if (!m_run->busy()) {
        // Asked for from the results window, not started yet: never now.
        m_rerun.reset();
        m_checked_rerun.reset();
        return true;
    }
    const bool running = m_run->running();
    if (running && ask) {
        // The question follows the run: its count moves on, and it goes away with the run.
        OpenBox question;
        m_close_question = &question;
        const bool yes =
            m_boxes.ask({BoxMessage::Kind::Question, QStringLiteral("Операция выполняется"),
                         close_question(m_run->processed(), m_run->total())},
                        &question);
        m_close_question = nullptr;
        if (!yes || !m_run->busy())
            return false;
    }
    if (running)
        _log_run_end(QStringLiteral("closed"));
    emit captcha_over();
    m_captcha_page->shut_down();
    m_run->shut_down();
    _finish_report(RunReport::End::Closed);
    // The run's own end never comes now: leave its job here.
    if (running)
        emit progress_finished();
    emit stoppable(false);
    _end_job();
    m_rerun.reset();
    m_checked_rerun.reset();
    return true;
}
