#include "unfinished_run.h"

#include "event_log.h"
#include "reconciliation_check.h"

#include <QDir>

UnfinishedRun::UnfinishedRun(ReconciliationCheck& check, const EventLog& log, const QString& dir,
                             QObject* parent)
    : QObject(parent), m_check(check), m_log(log), m_report_path(RunReport::seal_unfinished(dir)) {
    if (m_report_path.isEmpty())
        return;
    const QString shown = QDir::toNativeSeparators(m_report_path);
    m_log.log_event(QStringLiteral("run_report"),
                    QStringLiteral("Операция прошлого запуска не завершилась: ") + shown,
                    QStringLiteral("WARN"));
    const std::optional<RunReport::Record> record =
        RunReport::read_record(m_report_path, &m_unreadable);
    if (record) {
        m_action_type = record->action_type;
        m_unchecked = record->unknown;
        return;
    }
    m_log.log_event(QStringLiteral("run_report"),
                    QStringLiteral("Отчёт прошлого запуска нельзя проверить по VK: ") +
                        m_unreadable + QStringLiteral(" (") + shown + u')',
                    QStringLiteral("WARN"));
}

bool UnfinishedRun::can_check() const {
    return !m_unchecked.isEmpty() && !m_checking;
}

void UnfinishedRun::check() {
    if (!can_check())
        return;
    m_checking = true;
    emit changed();
    auto answered = std::make_shared<Tally>();
    m_check.start(m_action_type, m_unchecked, m_report_path, this,
                  {[this, answered](const PairOutcome& pair) {
                       ++(pair.reconciled->done ? answered->done : answered->not_done);
                       m_unchecked.removeIf([&pair](const PairOutcome& left) {
                           return left.chat_id == pair.chat_id && left.user_id == pair.user_id;
                       });
                   },
                   [this, answered] {
                       m_checking = false;
                       // A check that answered nothing (signed out, stopped, VK unreadable)
                       // leaves the note as it was.
                       if (answered->done + answered->not_done > 0) {
                           Tally tally = m_checked.value_or(Tally{});
                           tally.done += answered->done;
                           tally.not_done += answered->not_done;
                           tally.unchecked = int(m_unchecked.size());
                           m_checked = tally;
                           m_log.log_event(
                               QStringLiteral("reconciliation"),
                               QStringLiteral("Сверка с VK отчёта прошлого запуска: выполнено "
                                              "%1, не выполнено %2, не проверено %3")
                                   .arg(answered->done)
                                   .arg(answered->not_done)
                                   .arg(tally.unchecked));
                       }
                       emit changed();
                   }});
}
