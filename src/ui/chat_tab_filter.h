#pragma once

#include <QSortFilterProxyModel>

class ChatListModel;

// The rows of one tab whose title contains the filter text, case-insensitively.
class ChatTabFilter : public QSortFilterProxyModel {
    Q_OBJECT

public:
    ChatTabFilter(ChatListModel* chats, int tab, QObject* parent = nullptr);

    void set_title_filter(const QString& text);
    // The rows of the chat model that this tab shows, top to bottom.
    QList<int> shown_chat_rows() const;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    ChatListModel* m_chats;
    int m_tab;
    QString m_title_filter;
};
