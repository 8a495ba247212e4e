#include "chat_tab_filter.h"

#include "chat_list_model.h"

ChatTabFilter::ChatTabFilter(ChatListModel* chats, int tab, QObject* parent)
    : QSortFilterProxyModel(parent), m_chats(chats), m_tab(tab) {
    // Rows never change tab or title, only their tick: no filtering again on every tick.
    setDynamicSortFilter(false);
    setSourceModel(chats);
}

void ChatTabFilter::set_title_filter(const QString& text) {
    if (text == m_title_filter)
        return;
    m_title_filter = text;
    invalidateFilter();
}

QList<int> ChatTabFilter::shown_chat_rows() const {
    QList<int> rows;
    rows.reserve(rowCount());
    for (int row = 0; row < rowCount(); ++row)
        rows.append(mapToSource(index(row, 0)).row());
    return rows;
}

bool ChatTabFilter::filterAcceptsRow(int source_row, const QModelIndex&) const {
    return m_chats->tab_of_row(source_row) == m_tab &&
           (m_title_filter.isEmpty() ||
            m_chats->chats().at(source_row).title.contains(m_title_filter, Qt::CaseInsensitive));
}
