#pragma once

#include "pair_outcome.h"
#include "pair_verdict.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

// The pairs of one finished or stopped run, one row each, failures first (then the pairs not
// tried, the skipped ones and the done ones), each group in run order.
class RunResultsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { ChatColumn, UserColumn, ResultColumn, ReasonColumn, COLUMN_COUNT };
    enum Role {
        SortRole = Qt::UserRole + 1,
        ResultRole, // the row's PairResult as an int
        LineRole,   // the pair's result line as the run wrote it; empty if not tried
    };

    RunResultsModel(const QString& action_type, const PairOutcomes& outcomes,
                    QObject* parent = nullptr);

    const PairCounts& counts() const { return m_counts; }
    // The pairs that ended this way, in run order.
    PairOutcomes outcomes_with(PairResult result) const;
    // The result lines of the tried pairs in run order, exactly as the run wrote them.
    QStringList result_lines() const;
    // The pairs whose result is unknown and not yet checked against VK, in run order.
    PairOutcomes unknown_outcomes() const;
    // The row of this pair takes what VK's membership said of it.
    void take_reconciled(const PairOutcome& outcome);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    struct Row {
        PairOutcome outcome;
        PairVerdict verdict;
        int run_index;
    };
    QString m_action_type;
    QList<Row> m_rows;
    PairCounts m_counts;
};
