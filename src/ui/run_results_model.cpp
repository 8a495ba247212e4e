#include "run_results_model.h"

#include <QBrush>
#include <QColor>
#include <algorithm>

namespace {

// Where a result stands in the list: what needs the operator first.
int rank(PairResult result) {
    switch (result) {
    case PairResult::Failed:
        return 0;
    case PairResult::Untried:
        return 1;
    case PairResult::Skipped:
        return 2;
    case PairResult::Done:
        break;
    }
    return 3;
}

// Concatenated, not formatted: a title may hold "%1" of its own.
QString named_with_id(const QString& name, qint64 id) {
    return name + QStringLiteral(" (id: ") + QString::number(id) + u')';
}

// Sorts by name, and equal names (titles repeat) by id.
QString sort_key(const QString& name, qint64 id) {
    return name + u'\x1f' + QStringLiteral("%1").arg(id, 20, 10, QLatin1Char('0'));
}

} // namespace

RunResultsModel::RunResultsModel(const QString& action_type, const PairOutcomes& outcomes,
                                 QObject* parent)
    : QAbstractTableModel(parent), m_action_type(action_type) {
    m_rows.reserve(outcomes.size());
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        const PairVerdict verdict = pair_verdict(action_type, outcomes.at(i));
        m_counts.add(verdict.result);
        m_rows.append({outcomes.at(i), verdict, int(i)});
    }
    std::stable_sort(m_rows.begin(), m_rows.end(), [](const Row& a, const Row& b) {
        return rank(a.verdict.result) < rank(b.verdict.result);
    });
}

PairOutcomes RunResultsModel::outcomes_with(PairResult result) const {
    // Each result's rows are in run order already.
    PairOutcomes outcomes;
    for (const Row& row : m_rows) {
        if (row.verdict.result == result)
            outcomes.append(row.outcome);
    }
    return outcomes;
}

QStringList RunResultsModel::result_lines() const {
    QList<const Row*> rows;
    for (const Row& row : m_rows) {
        if (row.outcome.tried)
            rows.append(&row);
    }
    std::sort(rows.begin(), rows.end(),
              [](const Row* a, const Row* b) { return a->run_index < b->run_index; });
    QStringList lines;
    for (const Row* row : rows)
        lines.append(row->outcome.line);
    return lines;
}

PairOutcomes RunResultsModel::unknown_outcomes() const {
    QList<const Row*> rows;
    for (const Row& row : m_rows) {
        if (!row.outcome.unknown.isEmpty() && !row.outcome.reconciled)
            rows.append(&row);
    }
    std::sort(rows.begin(), rows.end(),
              [](const Row* a, const Row* b) { return a->run_index < b->run_index; });
    PairOutcomes outcomes;
    for (const Row* row : rows)
        outcomes.append(row->outcome);
    return outcomes;
}

void RunResultsModel::take_reconciled(const PairOutcome& outcome) {
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        Row& row = m_rows[i];
        if (row.outcome.chat_id != outcome.chat_id || row.outcome.user_id != outcome.user_id)
            continue;
        row.outcome = outcome;
        row.verdict = pair_verdict(m_action_type, outcome);
        m_counts = {};
        for (const Row& counted : std::as_const(m_rows))
            m_counts.add(counted.verdict.result);
        emit dataChanged(index(int(i), 0), index(int(i), COLUMN_COUNT - 1));
        return;
    }
}

int RunResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RunResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant RunResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows.at(index.row());
    const PairOutcome& pair = row.outcome;
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case ChatColumn:
            return named_with_id(pair.chat_title, pair.chat_id);
        case UserColumn:
            return named_with_id(pair.user_name, pair.user_id);
        case ResultColumn:
            return pair_result_name(row.verdict.result);
        case ReasonColumn:
            return row.verdict.reason_text();
        }
        break;
    case Qt::ToolTipRole:
        return pair.line.isEmpty() ? row.verdict.reason_text() : pair.line;
    case Qt::ForegroundRole:
        if (index.column() == ResultColumn && row.verdict.result == PairResult::Failed)
            return QBrush(QColor(0xb0, 0x1c, 0x1c));
        break;
    case SortRole:
        switch (index.column()) {
        case ChatColumn:
            return sort_key(pair.chat_title, pair.chat_id);
        case UserColumn:
            return sort_key(pair.user_name, pair.user_id);
        case ResultColumn:
            return rank(row.verdict.result);
        case ReasonColumn:
            return row.verdict.reason_text();
        }
        break;
    case ResultRole:
        return int(row.verdict.result);
    case LineRole:
        return pair.line;
    }
    return {};
}

QVariant RunResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ChatColumn:
        return QStringLiteral("Чат");
    case UserColumn:
        return QStringLiteral("Пользователь");
    case ResultColumn:
        return QStringLiteral("Итог");
    case ReasonColumn:
        return QStringLiteral("Причина");
    }
    return {};
}
