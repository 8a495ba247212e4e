#pragma once

#include "pair_outcome.h"

#include <QByteArray>
#include <QDialog>
#include <QRect>
#include <functional>

class MessageBoxes;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class RunResultsFilter;
class RunResultsModel;

// The results of one bulk run: the counts, a table of its pairs (failures first, sortable,
// filtered by result), and what the operator can do next: run the failed pairs again, go on
// with the pairs a stop left, save the run's report. Sized to fit the screen it opens on.
class RunResultsWindow : public QDialog {
    Q_OBJECT

public:
    struct Options {
        QString title = QStringLiteral("Результаты");
        // Above the counts: how the run ended, when not by going through its pairs.
        QString note;
        // What geometry_to_keep gave last time; empty the first time.
        QByteArray geometry;
        // Writes the run's report to the path the operator chose, as CSV for a ".csv" path and
        // as text otherwise. Empty on success, else why not. None: there is no report.
        std::function<QString(const QString& path)> save_report;
        // The report's file name without folder, offered in the save dialog.
        QString report_name = QStringLiteral("отчёт");
        // Asks where to save; empty cancels. None: a file dialog.
        std::function<QString(QWidget* parent, const QString& suggested_name)> choose_report_path;
        // The screen area to fit into. None: the available area of the parent's screen.
        std::function<QRect()> available_geometry;
        // Where a failed save is said. None: the screen-fitting boxes.
        MessageBoxes* boxes = nullptr;
    };

    RunResultsWindow(const QString& action_type, const PairOutcomes& outcomes, Options options,
                     QWidget* parent = nullptr);

    RunResultsModel* model() const { return m_model; }

    // wanted moved and shrunk into available, leaving room for the window frame.
    static QRect fitted(const QRect& wanted, const QRect& available);
    static constexpr QSize DEFAULT_SIZE{960, 640};

    // A pair whose result was unknown, as VK's membership shows it now.
    void show_reconciled(const PairOutcome& outcome);
    // The check against VK is over; what is still unknown can be checked again.
    void reconciliation_over();

    void done(int result) override;

signals:
    // The failed pairs, in run order, for a new run of just them.
    void retry_failed_requested(const PairOutcomes& failed);
    // The pairs the run never tried, in run order, to go on with.
    void continue_requested(const PairOutcomes& untried);
    // The pairs whose result is unknown, in run order, to check against VK's membership.
    void check_requested(const PairOutcomes& unknown);
    // The window's geometry as it closes, for the next time.
    void geometry_to_keep(const QByteArray& geometry);

private:
    void place(const QByteArray& saved_geometry);
    void save_report();
    // The result lines of the selected rows (of every row when none is selected).
    void copy_lines(bool selected_only);
    // The summary, the filter's counts and what they allow, as the rows are now.
    void show_counts();

    Options m_options;
    RunResultsModel* m_model;
    RunResultsFilter* m_filter;
    QComboBox* m_filter_choice;
    QTableView* m_table;
    QLabel* m_note;
    QLabel* m_summary;
    QPushButton* m_retry;
    QPushButton* m_check;
};
