#pragma once

#include "chat_presence.h"
#include "chat_record.h"
#include "user_names.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

// Which chats some users are in: a row per chat where any of them is a member, a column per
// user, each cell "владелец", "администратор", "состоит" or empty.
class MembershipModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum { ChatColumn = 0, FirstUserColumn = 1 };
    static constexpr int ChatIdRole = Qt::UserRole;

    explicit MembershipModel(QObject* parent = nullptr);

    // The rows in the order of chats; the owner and admins from each chat's access.
    void set_presence(const QList<ChatRecord>& chats, const UserInfos& users,
                      const UserPresence& presence);

    qint64 chat_id(int row) const { return m_rows.at(row).chat.id; }
    // The cell texts of the header and every row, for a CSV file.
    QList<QStringList> table() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    struct Row {
        ChatRecord chat;
        QStringList marks; // one per user
    };
    QString cell(const Row& row, int column) const;

    UserInfos m_users;
    QList<Row> m_rows;
};
