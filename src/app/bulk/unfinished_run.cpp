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
    m_record = RunReport::read_record(m_report_path, &m_unreadable);
    if (!m_record)
        m_log.log_event(QStringLiteral("run_report"),
                        QStringLiteral("Отчёт прошлого запуска нельзя проверить по VK: ") +
                            m_unreadable + QStringLiteral(" (") + shown + u')',
                        QStringLiteral("WARN"));
}

bool UnfinishedRun::can_check() const {
    return m_record && !m_record->unknown.isEmpty() && !m_checking && !m_checked;
}

void UnfinishedRun::check() {
    if (!can_check())
        return;
    m_checking = true;
    emit changed();
    auto tally = std::make_shared<Tally>();
    m_check.start(
        m_record->action_type, m_record->unknown, m_report_path, this,
        {[tally](const PairOutcome& pair) {
             ++(pair.reconciled->done ? tally->done : tally->not_done);
         },
         [this, tally] {
             m_checking = false;
             // A check that answered nothing (signed out, stopped, VK unreadable)
             // may be asked again.
             if (tally->done + tally->not_done > 0) {
                 tally->unchecked = int(m_record->unknown.size()) - tally->done - tally->not_done;
                 m_checked = *tally;
                 m_log.log_event(QStringLiteral("reconciliation"),
                                 QStringLiteral("Сверка с VK отчёта прошлого запуска: выполнено "
                                                "%1, не выполнено %2, не проверено %3")
                                     .arg(tally->done)
                                     .arg(tally->not_done)
                                     .arg(tally->unchecked));
             }
             emit changed();
         }});
}
