#include "membership_window.h"

#include "csv_text.h"
#include "membership_model.h"
#include "message_boxes.h"
#include "run_results_window.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

namespace {

QString choose_with_dialog(QWidget* parent, const QString& suggested_name) {
    QFileDialog dialog(parent, QStringLiteral("Сохранить таблицу"),
                       QDir::home().filePath(suggested_name + QStringLiteral(".csv")),
                       QStringLiteral("Таблица CSV (*.csv)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

QString summary_of(int shown_chats, int chat_count, const UserPresence& presence, bool stopped) {
    QString text = QStringLiteral("Чатов, где состоят пользователи: %1 из %2.")
                       .arg(shown_chats)
                       .arg(chat_count);
    if (!presence.chats_left.isEmpty())
        text += QStringLiteral(" Аккаунт не состоит в чатах: %1.").arg(presence.chats_left.size());
    if (!presence.chats_unread.isEmpty())
        text += (stopped ? QStringLiteral(" Остановлено, не прочитано чатов: %1.")
                         : QStringLiteral(" Не удалось прочитать чатов: %1."))
                    .arg(presence.chats_unread.size());
    return text;
}

} // namespace

MembershipWindow::MembershipWindow(Options options, QWidget* parent)
    : QDialog(parent), m_options(std::move(options)), m_model(new MembershipModel(this)),
      m_filter(new QSortFilterProxyModel(this)) {
    setObjectName(QStringLiteral("membership_window"));
    setWindowTitle(QStringLiteral("Где состоят пользователи"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);

    auto* progress_row = new QHBoxLayout();
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("membership_status"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    progress_row->addWidget(m_status, 1);
    m_stop = new QPushButton(QStringLiteral("Остановить"), this);
    m_stop->setObjectName(QStringLiteral("membership_stop"));
    m_stop->setAutoDefault(false);
    progress_row->addWidget(m_stop);
    layout->addLayout(progress_row);

    m_filter_field = new QLineEdit(this);
    m_filter_field->setObjectName(QStringLiteral("membership_filter"));
    m_filter_field->setPlaceholderText(QStringLiteral("Фильтр по названию"));
    m_filter_field->setClearButtonEnabled(true);
    layout->addWidget(m_filter_field);

    m_filter->setSourceModel(m_model);
    m_filter->setFilterKeyColumn(MembershipModel::ChatColumn);
    m_filter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("membership_table"));
    m_table->setModel(m_filter);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->setColumnWidth(MembershipModel::ChatColumn, 320);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(MembershipModel::ChatColumn, Qt::AscendingOrder);
    layout->addWidget(m_table, 1);

    auto* buttons = new QDialogButtonBox(this);
    m_tick = buttons->addButton(QStringLiteral("Отметить эти чаты"), QDialogButtonBox::ActionRole);
    m_tick->setObjectName(QStringLiteral("tick_chats"));
    m_save = buttons->addButton(QStringLiteral("Сохранить…"), QDialogButtonBox::ActionRole);
    m_save->setObjectName(QStringLiteral("save_csv"));
    QPushButton* close =
        buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close"));
    layout->addWidget(buttons);

    connect(m_stop, &QPushButton::clicked, this, [this] {
        m_stop->setEnabled(false);
        emit stop_requested();
    });
    connect(m_filter_field, &QLineEdit::textChanged, m_filter,
            &QSortFilterProxyModel::setFilterFixedString);
    connect(m_tick, &QPushButton::clicked, this, [this] {
        QList<qint64> ids;
        for (int row = 0; row < m_filter->rowCount(); ++row)
            ids.append(m_filter->index(row, 0).data(MembershipModel::ChatIdRole).toLongLong());
        emit tick_requested(ids);
    });
    connect(m_save, &QPushButton::clicked, this, &MembershipWindow::save_csv);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    set_reading(true);
    const QRect available = m_options.available_geometry
                                ? m_options.available_geometry()
                                : (parent ? parent->screen() : screen())->availableGeometry();
    QRect wanted(QPoint(), RunResultsWindow::DEFAULT_SIZE);
    wanted.moveCenter(parent ? parent->window()->geometry().center() : available.center());
    setGeometry(RunResultsWindow::fitted(wanted, available));
}

void MembershipWindow::set_reading(bool reading) {
    m_stop->setVisible(reading);
    m_stop->setEnabled(reading);
    m_tick->setEnabled(!reading);
    m_save->setEnabled(!reading);
}

void MembershipWindow::show_progress(int read, int total) {
    m_status->setText(QStringLiteral("Читаю состав чатов: %1 из %2...").arg(read).arg(total));
}

void MembershipWindow::show_presence(const QList<ChatRecord>& chats, const UserInfos& users,
                                     const UserPresence& presence, bool stopped) {
    m_model->set_presence(chats, users, presence);
    m_table->resizeColumnsToContents();
    m_status->setText(summary_of(m_model->rowCount(), int(chats.size()), presence, stopped));
    set_reading(false);
}

void MembershipWindow::save_csv() {
    const QString suggested = QStringLiteral("где состоят пользователи");
    const QString path = m_options.choose_csv_path ? m_options.choose_csv_path(this, suggested)
                                                   : choose_with_dialog(this, suggested);
    if (path.isEmpty())
        return;
    QString csv = QChar(csv_text::BYTE_ORDER_MARK);
    for (const QStringList& row : m_model->table())
        csv += csv_text::row(row);
    const QByteArray bytes = csv.toUtf8();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        ScreenFitBoxes own_boxes;
        MessageBoxes& boxes = m_options.boxes ? *m_options.boxes : own_boxes;
        boxes.inform({BoxMessage::Kind::Warning, QStringLiteral("Ошибка"),
                      QStringLiteral("Не удалось сохранить таблицу: ") + file.errorString()});
        return;
    }
    m_status->setText(m_status->text() + QStringLiteral(" Таблица сохранена: ") +
                      QDir::toNativeSeparators(path));
}
