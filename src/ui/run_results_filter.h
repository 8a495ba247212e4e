#pragma once

#include "pair_verdict.h"

#include <QSortFilterProxyModel>
#include <optional>

// The rows of a run's results that ended one way (all rows without a filter), sortable by
// any column.
class RunResultsFilter : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit RunResultsFilter(QObject* parent = nullptr);

    void set_result_filter(std::optional<PairResult> result);

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    std::optional<PairResult> m_result;
};
