#pragma once

#include "chat_record.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <array>
#include <vector>

// The account's group chats of the last load, one checkable row each in the order received.
// Every row belongs to one of five tabs, chosen by a marker in its title.
class ChatListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { ChatIdRole = Qt::UserRole + 1 };
    static constexpr int TAB_COUNT = 5;

    using QAbstractListModel::QAbstractListModel;

    // The first tab whose marker the title contains (case-sensitive, in tab order); the last
    // tab takes every other title.
    static int tab_of(const QString& title);
    // The tab's caption without a count.
    static QString tab_name(int tab);

    // Replaces every row at once; a row is ticked when its chat id is in ticked_ids. Returns
    // how many of ticked_ids name no chat any more.
    int set_chats(QList<ChatRecord> chats, const QSet<qint64>& ticked_ids = {});
    void clear();

    const QList<ChatRecord>& chats() const { return m_chats; }
    int tab_of_row(int row) const { return m_tabs[size_t(row)]; }
    int chats_in_tab(int tab) const { return m_tab_sizes[size_t(tab)]; }
    QSet<qint64> checked_ids() const;
    // Ticks or clears the rows with one change notice.
    void set_checked(const QList<int>& rows, bool checked);
    // The ticked chats tab by tab, each tab in row order.
    QList<ChatRecord> checked_chats_in_tab_order() const;

    // While locked the operator cannot tick or clear a row (a command acts on the ticks).
    void set_ticks_locked(bool locked);
    bool ticks_locked() const { return m_ticks_locked; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void checked_count_changed(int checked, int total);

private:
    QList<ChatRecord> m_chats;
    std::vector<quint8> m_tabs;
    std::vector<bool> m_checked;
    std::array<int, TAB_COUNT> m_tab_sizes{};
    int m_checked_count = 0;
    bool m_ticks_locked = false;
};
