#pragma once

#include "chat_presence.h"
#include "chat_record.h"
#include "user_names.h"

#include <QDialog>
#include <QList>
#include <QRect>
#include <functional>

class MembershipModel;
class QLabel;
class QLineEdit;
class MessageBoxes;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

// "Где состоят пользователи": in which chats of the account some users are, as a table of
// chats and users with owner and admin marks, filtered by title; ticks the chats it shows
// and saves them as CSV. Shows the read's progress until show_presence.
class MembershipWindow : public QDialog {
    Q_OBJECT

public:
    struct Options {
        // Asks where to save the CSV file; empty cancels. None: a file dialog.
        std::function<QString(QWidget* parent, const QString& suggested_name)> choose_csv_path;
        // The screen area to fit into. None: the available area of the parent's screen.
        std::function<QRect()> available_geometry;
        // Where a failed save is said. None: the screen-fitting boxes.
        MessageBoxes* boxes = nullptr;
    };

    explicit MembershipWindow(Options options, QWidget* parent = nullptr);

    MembershipModel* model() const { return m_model; }

    // While the chats are read: how far, and "Остановить" offered.
    void show_progress(int read, int total);
    // The read is over (stopped: by the operator): the table of the users in the chats and
    // what it covers.
    void show_presence(const QList<ChatRecord>& chats, const UserInfos& users,
                       const UserPresence& presence, bool stopped);

signals:
    void stop_requested();
    // The chats the table shows, in its order.
    void tick_requested(const QList<qint64>& chat_ids);

private:
    void save_csv();
    void set_reading(bool reading);

    Options m_options;
    MembershipModel* m_model;
    QSortFilterProxyModel* m_filter;
    QLabel* m_status;
    QLineEdit* m_filter_field;
    QTableView* m_table;
    QPushButton* m_stop;
    QPushButton* m_tick;
    QPushButton* m_save;
};
