#pragma once

#include "pair_outcome.h"
#include "run_report.h"

#include <QObject>
#include <QString>
#include <optional>

class EventLog;
class ReconciliationCheck;

// A run of an earlier start that never ended (a kill, a crash): its report, sealed at this
// start, and "Проверить по VK" for the pairs it left with their result unknown, through the
// same check as a results window's, until VK has answered for each of them.
class UnfinishedRun : public QObject {
    Q_OBJECT

public:
    // What the checks so far found: pairs VK shows carried out, not carried out, and not
    // checked yet (their chat could not be read, or a stop came first).
    struct Tally {
        int done = 0;
        int not_done = 0;
        int unchecked = 0;
    };

    // Seals the reports in dir that an earlier start left unfinished and keeps the newest.
    UnfinishedRun(ReconciliationCheck& check, const EventLog& log, const QString& dir,
                  QObject* parent = nullptr);

    // The sealed report; empty when there is none.
    const QString& report_path() const { return m_report_path; }
    // Why its pairs cannot be checked, when its record cannot be read back; empty otherwise.
    const QString& unreadable() const { return m_unreadable; }
    // How many of its pairs of unknown result VK has not answered for yet.
    qsizetype unknown_pairs() const { return m_unchecked.size(); }
    // Such pairs are left, and no check of them is under way.
    bool can_check() const;
    bool checking() const { return m_checking; }
    // Once a check has answered for some of them.
    const std::optional<Tally>& checked() const { return m_checked; }

    // "Проверить по VK": their chats' membership read, the report given its reconciliation
    // lines. Signed out or while another job runs, the check says so and can be asked again.
    void check();

signals:
    // What the note about it says has changed.
    void changed();

private:
    ReconciliationCheck& m_check;
    const EventLog& m_log;
    QString m_report_path;
    QString m_unreadable;
    QString m_action_type;
    PairOutcomes m_unchecked;
    bool m_checking = false;
    std::optional<Tally> m_checked;
};
