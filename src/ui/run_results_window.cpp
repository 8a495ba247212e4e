#include "run_results_window.h"

#include "message_boxes.h"
#include "run_results_filter.h"
#include "run_results_model.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Room for the window manager's frame: a title bar above, borders on the other sides.
constexpr int FRAME_TOP = 32;
constexpr int FRAME_SIDE = 8;

QPushButton* add_button(QHBoxLayout* row, const QString& text, const char* name) {
    auto* button = new QPushButton(text);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
}

QString choose_with_dialog(QWidget* parent, const QString& suggested_name) {
    const QString csv = QStringLiteral("Таблица CSV (*.csv)");
    const QString text = QStringLiteral("Текст (*.txt)");
    QString chosen_filter = csv;
    QString path =
        QFileDialog::getSaveFileName(parent, QStringLiteral("Сохранить отчёт"),
                                     QDir::home().filePath(suggested_name + QStringLiteral(".csv")),
                                     csv + QStringLiteral(";;") + text, &chosen_filter);
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += chosen_filter == text ? QStringLiteral(".txt") : QStringLiteral(".csv");
    return path;
}

// The filter's choices in order: a name, and the result it shows (every result: -1).
struct FilterChoice {
    QString name;
    int result;
};

const FilterChoice FILTER_CHOICES[] = {
    {QStringLiteral("все"), -1},
    {QStringLiteral("ошибки"), int(PairResult::Failed)},
    {QStringLiteral("не выполнено"), int(PairResult::Untried)},
    {QStringLiteral("пропущено"), int(PairResult::Skipped)},
    {QStringLiteral("выполнено"), int(PairResult::Done)},
};

int count_of(const PairCounts& counts, int result) {
    switch (result) {
    case int(PairResult::Failed):
        return counts.failed;
    case int(PairResult::Untried):
        return counts.untried;
    case int(PairResult::Skipped):
        return counts.skipped;
    case int(PairResult::Done):
        return counts.done;
    }
    return counts.total();
}

} // namespace

RunResultsWindow::RunResultsWindow(const QString& action_type, const PairOutcomes& outcomes,
                                   Options options, QWidget* parent)
    : QDialog(parent), m_options(std::move(options)),
      m_model(new RunResultsModel(action_type, outcomes, this)),
      m_filter(new RunResultsFilter(this)) {
    setWindowTitle(m_options.title);
    setSizeGripEnabled(true);

    auto* layout = new QVBoxLayout(this);
    if (!m_options.note.isEmpty()) {
        auto* run_note = new QLabel(m_options.note, this);
        run_note->setObjectName(QStringLiteral("run_note"));
        run_note->setWordWrap(true);
        run_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(run_note);
    }
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setWordWrap(true);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_summary);

    auto* filter_row = new QHBoxLayout();
    filter_row->addWidget(new QLabel(QStringLiteral("Показать:"), this));
    m_filter_choice = new QComboBox(this);
    m_filter_choice->setObjectName(QStringLiteral("result_filter"));
    // Their counts come with show_counts().
    for (const FilterChoice& choice : FILTER_CHOICES)
        m_filter_choice->addItem(choice.name, choice.result);
    filter_row->addWidget(m_filter_choice);
    filter_row->addStretch(1);
    layout->addLayout(filter_row);

    m_filter->setSourceModel(m_model);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("results_table"));
    m_table->setModel(m_filter);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    // One row height for all: thousands of rows are never measured one by one.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(RunResultsModel::ChatColumn, 260);
    m_table->setColumnWidth(RunResultsModel::UserColumn, 220);
    m_table->setColumnWidth(RunResultsModel::ResultColumn, 110);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(RunResultsModel::ResultColumn, Qt::AscendingOrder);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_table, 1);

    auto* copy_selected = new QAction(QStringLiteral("Копировать строки"), m_table);
    copy_selected->setShortcut(QKeySequence::Copy);
    copy_selected->setShortcutContext(Qt::WidgetShortcut);
    m_table->addAction(copy_selected);
    auto* copy_all = new QAction(QStringLiteral("Копировать все строки"), m_table);
    connect(copy_selected, &QAction::triggered, this, [this] { copy_lines(true); });
    connect(copy_all, &QAction::triggered, this, [this] { copy_lines(false); });
    connect(m_table, &QWidget::customContextMenuRequested, this,
            [this, copy_selected, copy_all](const QPoint& at) {
                QMenu menu(this);
                menu.addAction(copy_selected);
                menu.addAction(copy_all);
                menu.exec(m_table->viewport()->mapToGlobal(at));
            });

    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("note"));
    m_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_note->hide();
    layout->addWidget(m_note);

    auto* buttons = new QHBoxLayout();
    m_retry = add_button(buttons, QStringLiteral("Повторить неудачные"), "retry_failed");
    QPushButton* go_on = add_button(buttons, QStringLiteral("Продолжить"), "continue");
    m_check = add_button(buttons, QStringLiteral("Проверить по VK"), "check_with_vk");
    QPushButton* save = add_button(buttons, QStringLiteral("Сохранить отчёт…"), "save_report");
    buttons->addStretch(1);
    QPushButton* close = add_button(buttons, QStringLiteral("Закрыть"), "close");
    close->setDefault(true);
    layout->addLayout(buttons);

    go_on->setEnabled(m_model->counts().untried > 0);
    m_check->setVisible(!m_model->unknown_outcomes().isEmpty());
    save->setEnabled(bool(m_options.save_report));
    show_counts();
    // Rows that change (a check against VK) change the counts, wherever the change came from.
    connect(m_model, &QAbstractItemModel::dataChanged, this, &RunResultsWindow::show_counts);
    connect(m_retry, &QPushButton::clicked, this, [this] {
        emit retry_failed_requested(m_model->outcomes_with(PairResult::Failed));
        accept();
    });
    connect(go_on, &QPushButton::clicked, this, [this] {
        emit continue_requested(m_model->outcomes_with(PairResult::Untried));
        accept();
    });
    connect(m_check, &QPushButton::clicked, this, [this] {
        // One check at a time; the button comes back once it is over.
        m_check->setEnabled(false);
        emit check_requested(m_model->unknown_outcomes());
    });
    connect(save, &QPushButton::clicked, this, &RunResultsWindow::save_report);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_filter_choice, &QComboBox::currentIndexChanged, this, [this] {
        const int result = m_filter_choice->currentData().toInt();
        m_filter->set_result_filter(result < 0 ? std::nullopt
                                               : std::optional<PairResult>(PairResult(result)));
    });

    place(m_options.geometry);
}

QRect RunResultsWindow::fitted(const QRect& wanted, const QRect& available) {
    const QRect usable = available.adjusted(FRAME_SIDE, FRAME_TOP, -FRAME_SIDE, -FRAME_SIDE);
    const QSize size = wanted.size().boundedTo(usable.size());
    const int x = std::clamp(wanted.x(), usable.left(), usable.right() + 1 - size.width());
    const int y = std::clamp(wanted.y(), usable.top(), usable.bottom() + 1 - size.height());
    return {QPoint(x, y), size};
}

void RunResultsWindow::place(const QByteArray& saved_geometry) {
    QRect available;
    if (m_options.available_geometry) {
        available = m_options.available_geometry();
    } else {
        const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
        available = screen->availableGeometry();
    }
    QRect wanted;
    if (!saved_geometry.isEmpty() && restoreGeometry(saved_geometry)) {
        wanted = geometry();
    } else {
        wanted = QRect(QPoint(), DEFAULT_SIZE);
        const QPoint centre =
            parentWidget() ? parentWidget()->window()->geometry().center() : available.center();
        wanted.moveCenter(centre);
    }
    setGeometry(fitted(wanted, available));
}

void RunResultsWindow::done(int result) {
    emit geometry_to_keep(saveGeometry());
    QDialog::done(result);
}

void RunResultsWindow::show_reconciled(const PairOutcome& outcome) {
    m_model->take_reconciled(outcome);
}

void RunResultsWindow::reconciliation_over() {
    const bool unknown_left = !m_model->unknown_outcomes().isEmpty();
    m_check->setVisible(unknown_left);
    m_check->setEnabled(unknown_left);
}

void RunResultsWindow::show_counts() {
    const PairCounts& counts = m_model->counts();
    m_summary->setText(pair_counts_summary(counts));
    for (int item = 0; item < m_filter_choice->count(); ++item) {
        const FilterChoice& choice = FILTER_CHOICES[item];
        m_filter_choice->setItemText(item, choice.name + QStringLiteral(" (") +
                                               QString::number(count_of(counts, choice.result)) +
                                               u')');
    }
    m_retry->setEnabled(counts.failed > 0);
}

void RunResultsWindow::save_report() {
    const QString path = m_options.choose_report_path
                             ? m_options.choose_report_path(this, m_options.report_name)
                             : choose_with_dialog(this, m_options.report_name);
    if (path.isEmpty())
        return;
    if (const QString error = m_options.save_report(path); !error.isEmpty()) {
        ScreenFitBoxes own_boxes;
        MessageBoxes& boxes = m_options.boxes ? *m_options.boxes : own_boxes;
        boxes.inform({BoxMessage::Kind::Warning, QStringLiteral("Ошибка"),
                      QStringLiteral("Не удалось сохранить отчёт: ") + error});
        return;
    }
    m_note->setText(QStringLiteral("Отчёт сохранён: ") + QDir::toNativeSeparators(path));
    m_note->show();
}

void RunResultsWindow::copy_lines(bool selected_only) {
    QStringList lines;
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (!selected_only || rows.isEmpty()) {
        lines = m_model->result_lines();
    } else {
        QList<int> view_rows;
        for (const QModelIndex& row : rows)
            view_rows.append(row.row());
        std::sort(view_rows.begin(), view_rows.end());
        for (int row : view_rows) {
            const QString line = m_filter->index(row, 0).data(RunResultsModel::LineRole).toString();
            if (!line.isEmpty())
                lines.append(line);
        }
    }
    QApplication::clipboard()->setText(lines.join(u'\n'));
}
