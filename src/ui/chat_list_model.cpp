#include "chat_list_model.h"

#include <algorithm>

namespace {

struct TabMarker {
    const char16_t* marker; // looked for in the title, case-sensitive
    const char16_t* name;
};

// In the order a title is tested; the last tab takes every other chat.
constexpr std::array<TabMarker, ChatListModel::TAB_COUNT> TABS{{
    {u"QM офис", u"QM Офис"},
    {u"QM розница", u"QM Розница"},
    {u"QM склад", u"QM Склад"},
    {u"QM кофейни", u"QM Кофейни"},
    {nullptr, u"Прочие"},
}};

} // namespace

int ChatListModel::tab_of(const QString& title) {
    for (int tab = 0; tab < TAB_COUNT - 1; ++tab) {
        if (title.contains(QString::fromUtf16(TABS[size_t(tab)].marker)))
            return tab;
    }
    return TAB_COUNT - 1;
}

QString ChatListModel::tab_name(int tab) {
    return QString::fromUtf16(TABS[size_t(tab)].name);
}

int ChatListModel::set_chats(QList<ChatRecord> chats, const QSet<qint64>& ticked_ids) {
    beginResetModel();
    m_chats = std::move(chats);
    m_tabs.assign(size_t(m_chats.size()), 0);
    m_checked.assign(size_t(m_chats.size()), false);
    m_tab_sizes.fill(0);
    m_checked_count = 0;
    QSet<qint64> found;
    for (qsizetype row = 0; row < m_chats.size(); ++row) {
        const int tab = tab_of(m_chats.at(row).title);
        m_tabs[size_t(row)] = quint8(tab);
        ++m_tab_sizes[size_t(tab)];
        const qint64 id = m_chats.at(row).id;
        if (ticked_ids.contains(id)) {
            m_checked[size_t(row)] = true;
            ++m_checked_count;
            found.insert(id);
        }
    }
    endResetModel();
    emit checked_count_changed(m_checked_count, int(m_chats.size()));
    return int(ticked_ids.size() - found.size());
}

QSet<qint64> ChatListModel::checked_ids() const {
    QSet<qint64> ids;
    for (qsizetype row = 0; row < m_chats.size(); ++row) {
        if (m_checked[size_t(row)])
            ids.insert(m_chats.at(row).id);
    }
    return ids;
}

void ChatListModel::clear() {
    set_chats({});
}

void ChatListModel::set_checked(const QList<int>& rows, bool checked) {
    if (rows.isEmpty())
        return;
    for (int row : rows) {
        if (m_checked[size_t(row)] != checked) {
            m_checked[size_t(row)] = checked;
            m_checked_count += checked ? 1 : -1;
        }
    }
    const auto [first, last] = std::minmax_element(rows.cbegin(), rows.cend());
    emit dataChanged(index(*first), index(*last), {Qt::CheckStateRole});
    emit checked_count_changed(m_checked_count, int(m_chats.size()));
}

QList<ChatRecord> ChatListModel::checked_chats_in_tab_order() const {
    QList<ChatRecord> result;
    for (int tab = 0; tab < TAB_COUNT; ++tab) {
        for (qsizetype row = 0; row < m_chats.size(); ++row) {
            if (m_checked[size_t(row)] && m_tabs[size_t(row)] == tab)
                result.append(m_chats.at(row));
        }
    }
    return result;
}

namespace {

// A title as one row shows it: a line break (VK keeps them in titles) would double the row and
// push the id out of sight, so each becomes a blank.
QString on_one_line(const QString& title) {
    const auto is_break = [](QChar c) {
        return c == u'\n' || c == u'\r' || c == QChar::LineSeparator ||
               c == QChar::ParagraphSeparator;
    };
    if (std::none_of(title.begin(), title.end(), is_break))
        return title;
    QString line = title;
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    std::replace_if(line.begin(), line.end(), is_break, QLatin1Char(' '));
    return line;
}

} // namespace

int ChatListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_chats.size());
}

QVariant ChatListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_chats.size())
        return {};
    const ChatRecord& chat = m_chats.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        // Concatenated, not formatted: a title may hold "%1" of its own.
        return QString(on_one_line(chat.title) + QStringLiteral(" (id: ") +
                       QString::number(chat.id) + QLatin1Char(')'));
    case Qt::CheckStateRole:
        return m_checked[size_t(index.row())] ? Qt::Checked : Qt::Unchecked;
    case ChatIdRole:
        return chat.id;
    default:
        return {};
    }
}

bool ChatListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= m_chats.size() ||
        m_ticks_locked)
        return false;
    set_checked({index.row()}, value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags ChatListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    return m_ticks_locked ? flags : flags | Qt::ItemIsUserCheckable;
}

void ChatListModel::set_ticks_locked(bool locked) {
    if (m_ticks_locked == locked)
        return;
    m_ticks_locked = locked;
    if (!m_chats.isEmpty())
        emit dataChanged(index(0), index(int(m_chats.size()) - 1));
}
