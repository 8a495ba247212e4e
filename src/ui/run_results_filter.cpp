#include "run_results_filter.h"

#include "run_results_model.h"

RunResultsFilter::RunResultsFilter(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(RunResultsModel::SortRole);
    setSortLocaleAware(true);
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

void RunResultsFilter::set_result_filter(std::optional<PairResult> result) {
    m_result = result;
    invalidateRowsFilter();
}

bool RunResultsFilter::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
    if (!m_result)
        return true;
    const QModelIndex index = sourceModel()->index(source_row, 0, source_parent);
    return index.data(RunResultsModel::ResultRole).toInt() == int(*m_result);
}
