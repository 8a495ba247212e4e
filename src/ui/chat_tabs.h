#pragma once

#include "chat_record.h"

#include <QList>
#include <QSet>
#include <QWidget>

class ChatListModel;
class ChatTabFilter;
class QLabel;
class QLineEdit;
class QListView;
class QTabWidget;

// The five chat tabs: a list view per tab over one checkable model of the account's group
// chats, a title filter above them and the count of ticked chats below.
class ChatTabs : public QWidget {
    Q_OBJECT

public:
    explicit ChatTabs(QWidget* parent = nullptr);

    // Fills the tabs and writes each tab's count into its caption. A chat ticked before (in
    // the rows shown, or kept by clear_keeping_ticks) stays ticked when it is still there, by
    // its id. Returns how many ticked chats are gone.
    int set_chats(QList<ChatRecord> chats);
    // Empties the tabs and forgets the ticks; the captions keep the counts of the last load.
    void clear();
    // Empties the tabs for a reload: the next set_chats ticks again the chats still there.
    void clear_keeping_ticks();
    const QList<ChatRecord>& chats() const;

    // Ticks or clears the rows of the current tab that the filter shows.
    void set_all_checked_on_current_tab(bool checked);
    // Ticks the chats of these ids, the ticks of others kept; nothing while locked.
    void tick_chats(const QList<qint64>& ids);
    // While locked no tick changes, by mouse, key or the buttons.
    void set_ticks_locked(bool locked);
    // The ticked chats in tab order, each tab in row order.
    QList<ChatRecord> selected_chats() const;

    QTabWidget* tabs() const { return m_tabs; }
    QListView* list_view(int tab) const;
    QLineEdit* filter_field() const { return m_filter; }
    QLabel* selection_label() const { return m_selection; }

signals:
    // The ticks changed: the ticked chats in tab order, each tab in row order.
    void selection_changed(const QList<ChatRecord>& ticked);

private:
    void show_selection_count(int checked, int total);

    ChatListModel* m_model;
    QSet<qint64> m_kept_ticks;
    QList<ChatTabFilter*> m_tab_filters;
    QLineEdit* m_filter;
    QTabWidget* m_tabs;
    QLabel* m_selection;
};
