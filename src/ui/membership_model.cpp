#include "membership_model.h"

namespace {

QString mark_of(const ChatAccess& access, qint64 user_id) {
    if (access.owner_id == user_id)
        return QStringLiteral("владелец");
    if (access.admin_ids.contains(user_id))
        return QStringLiteral("администратор");
    return QStringLiteral("состоит");
}

} // namespace

MembershipModel::MembershipModel(QObject* parent) : QAbstractTableModel(parent) {}

void MembershipModel::set_presence(const QList<ChatRecord>& chats, const UserInfos& users,
                                   const UserPresence& presence) {
    beginResetModel();
    m_users = users;
    m_rows.clear();
    for (const ChatRecord& chat : chats) {
        const auto found = presence.members_by_chat.constFind(chat.id);
        if (found == presence.members_by_chat.cend())
            continue;
        Row row{chat, {}};
        for (const auto& [user_id, name] : users)
            row.marks.append(found->contains(user_id) ? mark_of(chat.access, user_id) : QString());
        m_rows.append(row);
    }
    endResetModel();
}

QList<QStringList> MembershipModel::table() const {
    QList<QStringList> table;
    QStringList header{QStringLiteral("ID чата"), QStringLiteral("Чат")};
    for (const auto& [user_id, name] : m_users)
        header.append(QStringLiteral("%1 (id%2)").arg(name).arg(user_id));
    table.append(header);
    for (const Row& row : m_rows)
        table.append(QStringList{QString::number(row.chat.id), row.chat.title} + row.marks);
    return table;
}

int MembershipModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int MembershipModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : FirstUserColumn + int(m_users.size());
}

QString MembershipModel::cell(const Row& row, int column) const {
    return column == ChatColumn ? row.chat.title : row.marks.value(column - FirstUserColumn);
}

QVariant MembershipModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return cell(row, index.column());
    case Qt::ToolTipRole:
        return index.column() == ChatColumn ? QStringLiteral("ID чата: %1").arg(row.chat.id)
                                            : QVariant();
    case ChatIdRole:
        return row.chat.id;
    default:
        return {};
    }
}

QVariant MembershipModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section == ChatColumn)
        return QStringLiteral("Чат");
    return m_users.value(section - FirstUserColumn).second;
}
