#include "chat_tabs.h"

#include "chat_list_model.h"
#include "chat_tab_filter.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTabWidget>
#include <QVBoxLayout>
#include <utility>

namespace {

QListView* make_list_view(QAbstractItemModel* rows) {
    auto* view = new QListView();
    view->setModel(rows);
    // Only the rows on screen are laid out and painted.
    view->setUniformItemSizes(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setTextElideMode(Qt::ElideRight);
    return view;
}

} // namespace

ChatTabs::ChatTabs(QWidget* parent) : QWidget(parent), m_model(new ChatListModel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);

    m_filter = new QLineEdit(this);
    m_filter->setPlaceholderText(QStringLiteral("Фильтр по названию"));
    m_filter->setClearButtonEnabled(true);
    layout->addWidget(m_filter);

    m_tabs = new QTabWidget(this);
    for (int tab = 0; tab < ChatListModel::TAB_COUNT; ++tab) {
        auto* rows = new ChatTabFilter(m_model, tab, this);
        m_tab_filters.append(rows);
        QListView* view = make_list_view(rows);
        auto* tick_all = new QAction(view);
        tick_all->setShortcut(QKeySequence::SelectAll);
        tick_all->setShortcutContext(Qt::WidgetShortcut);
        connect(tick_all, &QAction::triggered, this,
                [this] { set_all_checked_on_current_tab(true); });
        view->addAction(tick_all);
        m_tabs->addTab(view, ChatListModel::tab_name(tab));
    }
    layout->addWidget(m_tabs, 1);

    m_selection = new QLabel(this);
    layout->addWidget(m_selection);

    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
        for (ChatTabFilter* rows : std::as_const(m_tab_filters))
            rows->set_title_filter(text);
    });
    connect(m_model, &ChatListModel::checked_count_changed, this, [this](int checked, int total) {
        show_selection_count(checked, total);
        emit selection_changed(selected_chats());
    });
    show_selection_count(0, 0);
}

int ChatTabs::set_chats(QList<ChatRecord> chats) {
    const int gone = m_model->set_chats(std::move(chats), m_kept_ticks | m_model->checked_ids());
    m_kept_ticks.clear();
    for (int tab = 0; tab < ChatListModel::TAB_COUNT; ++tab)
        m_tabs->setTabText(tab, ChatListModel::tab_name(tab) + QStringLiteral(" (") +
                                    QString::number(m_model->chats_in_tab(tab)) + QLatin1Char(')'));
    return gone;
}

void ChatTabs::clear() {
    m_kept_ticks.clear();
    m_model->clear();
}

void ChatTabs::clear_keeping_ticks() {
    m_kept_ticks |= m_model->checked_ids();
    m_model->clear();
}

const QList<ChatRecord>& ChatTabs::chats() const {
    return m_model->chats();
}

void ChatTabs::set_all_checked_on_current_tab(bool checked) {
    const int tab = m_tabs->currentIndex();
    if (tab >= 0 && tab < m_tab_filters.size() && !m_model->ticks_locked())
        m_model->set_checked(m_tab_filters.at(tab)->shown_chat_rows(), checked);
}

void ChatTabs::tick_chats(const QList<qint64>& ids) {
    if (m_model->ticks_locked())
        return;
    const QSet<qint64> wanted(ids.cbegin(), ids.cend());
    QList<int> rows;
    for (int row = 0; row < m_model->chats().size(); ++row) {
        if (wanted.contains(m_model->chats().at(row).id))
            rows.append(row);
    }
    m_model->set_checked(rows, true);
}

void ChatTabs::set_ticks_locked(bool locked) {
    m_model->set_ticks_locked(locked);
}

QList<ChatRecord> ChatTabs::selected_chats() const {
    return m_model->checked_chats_in_tab_order();
}

QListView* ChatTabs::list_view(int tab) const {
    return qobject_cast<QListView*>(m_tabs->widget(tab));
}

void ChatTabs::show_selection_count(int checked, int total) {
    m_selection->setText(QStringLiteral("Выбрано чатов: ") + QString::number(checked) +
                         QStringLiteral(" из ") + QString::number(total));
}
