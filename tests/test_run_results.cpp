#include "run_results_filter.h"
#include "run_results_model.h"
#include "run_results_window.h"
#include "scripted_boxes.h"
#include "test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// "1:ok 2:935 5:-" → one pair per item: chat id, then "ok" (done), "-" (not tried), "?"
// (sent, its result unknown), "15+" (15 worded as already in chat) or a VK error code. User
// 100000 + chat id.
PairOutcomes pairs_of(const QString& text) {
    PairOutcomes outcomes;
    for (const QString& item : text.split(u' ', Qt::SkipEmptyParts)) {
        PairOutcome pair;
        pair.chat_id = item.section(u':', 0, 0).toLongLong();
        pair.chat_title = QStringLiteral("QM офис Москва");
        pair.user_id = 100000 + pair.chat_id;
        pair.user_name = QStringLiteral("Пользователь %1").arg(pair.user_id);
        const QString how = item.section(u':', 1);
        pair.tried = how != QLatin1String("-");
        if (how == QLatin1String("?")) {
            pair.unknown = QStringLiteral("ответ на запрос 1 не получен");
        } else if (how == QLatin1String("ok")) {
            pair.line = QStringLiteral("✓ '%1' исключен из 'QM офис Москва'.").arg(pair.user_name);
        } else if (pair.tried) {
            const bool already = how.endsWith(u'+');
            pair.error = VkApiError::from_error_object(
                {{QStringLiteral("error_code"), how.chopped(already ? 1 : 0).toInt()},
                 {QStringLiteral("error_msg"), already ? QStringLiteral("Access denied: user "
                                                                        "already in chat")
                                                       : QStringLiteral("Refused")}});
            pair.line = QStringLiteral("✗ Ошибка для '%1' в 'QM офис Москва': %2")
                            .arg(pair.user_name, pair.error->raw_text());
        }
        outcomes.append(pair);
    }
    return outcomes;
}

QList<qint64> chat_ids(const PairOutcomes& outcomes) {
    QList<qint64> ids;
    for (const PairOutcome& pair : outcomes)
        ids.append(pair.chat_id);
    return ids;
}

// The chat ids of the rows as shown, from the "title (id: N)" of the chat column.
QList<qint64> shown_chat_ids(const QAbstractItemModel& rows) {
    QList<qint64> ids;
    for (int row = 0; row < rows.rowCount(); ++row)
        ids.append(rows.index(row, RunResultsModel::ChatColumn)
                       .data()
                       .toString()
                       .section(QStringLiteral("(id: "), 1)
                       .chopped(1)
                       .toLongLong());
    return ids;
}

PairOutcomes many_pairs(int count) {
    QString text;
    for (int i = 1; i <= count; ++i)
        text += QStringLiteral("%1:%2 ").arg(i).arg(i % 7 == 0   ? QStringLiteral("925")
                                                    : i % 3 == 0 ? QStringLiteral("935")
                                                                 : QStringLiteral("ok"));
    return pairs_of(text);
}

template <typename Widget> Widget* child(QWidget& parent, const char* name) {
    auto* widget = parent.findChild<Widget*>(QLatin1String(name));
    if (!widget)
        qFatal("no widget named %s", name);
    return widget;
}

// A window's options on a screen whose free area is available.
RunResultsWindow::Options on_screen(const QRect& available, const QByteArray& geometry = {}) {
    RunResultsWindow::Options options;
    options.geometry = geometry;
    options.available_geometry = [available] {
        return available;
    };
    return options;
}

// The rectangle of widget on the screen.
QRect global_rect(const QWidget* widget) {
    return {widget->mapToGlobal(QPoint(0, 0)), widget->size()};
}

} // namespace

class TestRunResults : public QObject {
    Q_OBJECT

private slots:
    void counts_and_order_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("pairs");
        QTest::addColumn<QList<int>>("counts"); // done, skipped, failed, not tried
        QTest::addColumn<QList<qint64>>("order");

        QTest::newRow("remove") << QStringLiteral("remove")
                                << QStringLiteral("1:ok 2:935 3:925 4:ok 5:- 6:113 7:-")
                                << QList<int>{2, 1, 2, 2} << QList<qint64>{3, 6, 5, 7, 2, 1, 4};
        QTest::newRow("add") << QStringLiteral("add") << QStringLiteral("1:15+ 2:15 3:935 4:ok")
                             << QList<int>{1, 1, 2, 0} << QList<qint64>{2, 3, 1, 4};
        QTest::newRow("admin") << QStringLiteral("admin")
                               << QStringLiteral("1:ok 0:ok 2:935 3:6 4:-")
                               << QList<int>{1, 0, 3, 1} << QList<qint64>{0, 2, 3, 4, 1};
        QTest::newRow("all done") << QStringLiteral("remove") << QStringLiteral("9:ok 8:ok")
                                  << QList<int>{2, 0, 0, 0} << QList<qint64>{9, 8};
        QTest::newRow("nothing") << QStringLiteral("remove") << QString() << QList<int>{0, 0, 0, 0}
                                 << QList<qint64>{};
    }

    void counts_and_order() {
        QFETCH(QString, action);
        QFETCH(QString, pairs);
        QFETCH(QList<int>, counts);
        QFETCH(QList<qint64>, order);

        RunResultsModel model(action, pairs_of(pairs));
        const PairCounts& got = model.counts();
        QCOMPARE((QList<int>{got.done, got.skipped, got.failed, got.untried}), counts);
        QCOMPARE(shown_chat_ids(model), order);
    }

    void window_shows_the_counts_and_the_reason_beside_the_chat_and_user() {
        RunResultsWindow window(QStringLiteral("remove"),
                                pairs_of(QStringLiteral("1:ok 145:935 289:925 4:-")), {});
        QCOMPARE(
            child<QLabel>(window, "summary")->text(),
            QStringLiteral("Выполнено: 1, пропущено: 1, ошибок: 1, не выполнено: 1, всего: 4."));
        const QAbstractItemModel* rows = child<QTableView>(window, "results_table")->model();
        QStringList first_row;
        for (int column = 0; column < RunResultsModel::COLUMN_COUNT; ++column)
            first_row.append(rows->index(0, column).data().toString());
        QCOMPARE(first_row, (QStringList{QStringLiteral("QM офис Москва (id: 289)"),
                                         QStringLiteral("Пользователь 100289 (id: 100289)"),
                                         QStringLiteral("ошибка"),
                                         QStringLiteral("нет прав администратора в этом чате "
                                                        "([925] Refused)")}));
    }

    void retry_and_continue_hand_over_exactly_their_pairs_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("pairs");
        QTest::addColumn<QList<qint64>>("handed_over"); // chat ids, in run order

        QTest::newRow("retry the failed")
            << QStringLiteral("retry_failed") << QStringLiteral("5:925 1:ok 3:935 2:113 4:- 6:-")
            << QList<qint64>{5, 2};
        QTest::newRow("continue after a stop")
            << QStringLiteral("continue") << QStringLiteral("5:925 1:ok 3:935 2:113 4:- 6:-")
            << QList<qint64>{4, 6};
        QTest::newRow("nothing failed") << QStringLiteral("retry_failed")
                                        << QStringLiteral("1:ok 3:935 4:-") << QList<qint64>{};
        QTest::newRow("nothing left")
            << QStringLiteral("continue") << QStringLiteral("1:ok 3:935 5:925") << QList<qint64>{};
    }

    void retry_and_continue_hand_over_exactly_their_pairs() {
        QFETCH(QString, button);
        QFETCH(QString, pairs);
        QFETCH(QList<qint64>, handed_over);

        const PairOutcomes outcomes = pairs_of(pairs);
        RunResultsWindow window(QStringLiteral("remove"), outcomes, {});
        QSignalSpy retried(&window, &RunResultsWindow::retry_failed_requested);
        QSignalSpy continued(&window, &RunResultsWindow::continue_requested);
        window.show();
        auto* pressed = child<QPushButton>(window, button.toLatin1().constData());
        QCOMPARE(pressed->isEnabled(), !handed_over.isEmpty());
        if (handed_over.isEmpty())
            return;
        QTest::mouseClick(pressed, Qt::LeftButton);

        QSignalSpy& spy = button == QLatin1String("continue") ? continued : retried;
        QCOMPARE(retried.size() + continued.size(), 1);
        QCOMPARE(spy.size(), 1);
        const PairOutcomes got = spy.first().first().value<PairOutcomes>();
        QCOMPARE(chat_ids(got), handed_over);
        for (const PairOutcome& pair : got)
            QCOMPARE(pair.user_id, 100000 + pair.chat_id);
        QVERIFY(!window.isVisible());
        QCOMPARE(window.result(), int(QDialog::Accepted));
    }

    // A check against VK changes rows: the summary, the filter's counts and the retry follow
    // the model, whichever way the rows were changed.
    void counts_follow_the_rows_after_a_check_data() {
        QTest::addColumn<bool>("through_window");
        QTest::addColumn<bool>("third_done");
        QTest::addColumn<QStringList>("choices");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QList<qint64>>("failed_shown");

        const QString some_done =
            QStringLiteral("Выполнено: 2, пропущено: 1, ошибок: 1, не выполнено: 0, всего: 4.");
        const QStringList some_choices{u"все (4)"_s, u"ошибки (1)"_s, u"не выполнено (0)"_s,
                                       u"пропущено (1)"_s, u"выполнено (2)"_s};
        QTest::newRow("shown by the window")
            << true << false << some_choices << some_done << QList<qint64>{3};
        QTest::newRow("the model changed")
            << false << false << some_choices << some_done << QList<qint64>{3};
        QTest::newRow("nothing failed left")
            << true << true
            << QStringList{u"все (4)"_s, u"ошибки (0)"_s, u"не выполнено (0)"_s, u"пропущено (1)"_s,
                           u"выполнено (3)"_s}
            << QStringLiteral("Выполнено: 3, пропущено: 1, ошибок: 0, не выполнено: 0, всего: 4.")
            << QList<qint64>{};
    }

    void counts_follow_the_rows_after_a_check() {
        QFETCH(bool, through_window);
        QFETCH(bool, third_done);
        QFETCH(QStringList, choices);
        QFETCH(QString, summary);
        QFETCH(QList<qint64>, failed_shown);

        const PairOutcomes outcomes = pairs_of(QStringLiteral("1:ok 2:? 3:? 4:935"));
        RunResultsWindow window(QStringLiteral("remove"), outcomes, {});
        auto* choice = child<QComboBox>(window, "result_filter");
        const auto shown_choices = [choice] {
            QStringList texts;
            for (int item = 0; item < choice->count(); ++item)
                texts.append(choice->itemText(item));
            return texts;
        };
        QCOMPARE(shown_choices(), (QStringList{u"все (4)"_s, u"ошибки (2)"_s, u"не выполнено (0)"_s,
                                               u"пропущено (1)"_s, u"выполнено (1)"_s}));
        auto* retry = child<QPushButton>(window, "retry_failed");
        QVERIFY(retry->isEnabled());
        choice->setCurrentIndex(1);
        QTableView* table = child<QTableView>(window, "results_table");
        const auto shown_sorted = [table] {
            QList<qint64> ids = shown_chat_ids(*table->model());
            std::sort(ids.begin(), ids.end());
            return ids;
        };
        QCOMPARE(shown_sorted(), (QList<qint64>{2, 3}));

        for (PairOutcome pair : outcomes.mid(1, 2)) {
            pair.reconciled =
                Reconciled{pair.chat_id == 2 || third_done, QStringLiteral("сверено")};
            if (through_window)
                window.show_reconciled(pair);
            else
                window.model()->take_reconciled(pair);
        }
        QCOMPARE(shown_choices(), choices);
        QCOMPARE(child<QLabel>(window, "summary")->text(), summary);
        QCOMPARE(retry->isEnabled(), !failed_shown.isEmpty());
        QCOMPARE(shown_sorted(), failed_shown);
    }

    void filtered_by_result_and_sorted() {
        RunResultsWindow window(QStringLiteral("remove"),
                                pairs_of(QStringLiteral("289:935 1:ok 145:935 7:925 2:935")), {});
        auto* choice = child<QComboBox>(window, "result_filter");
        QCOMPARE(choice->itemText(3), QStringLiteral("пропущено (3)"));
        choice->setCurrentIndex(3);
        QTableView* table = child<QTableView>(window, "results_table");
        QCOMPARE(shown_chat_ids(*table->model()), (QList<qint64>{289, 145, 2}));
        // Same titles: the ids decide.
        table->sortByColumn(RunResultsModel::ChatColumn, Qt::AscendingOrder);
        QCOMPARE(shown_chat_ids(*table->model()), (QList<qint64>{2, 145, 289}));
        choice->setCurrentIndex(0);
        QCOMPARE(shown_chat_ids(*table->model()), (QList<qint64>{1, 2, 7, 145, 289}));
    }

    void result_lines_copied_exactly_as_written() {
        const PairOutcomes outcomes = pairs_of(QStringLiteral("1:ok 2:925 3:- 4:935"));
        RunResultsWindow window(QStringLiteral("remove"), outcomes, {});
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTableView* table = child<QTableView>(window, "results_table");
        table->setFocus();
        // Nothing selected: every line, in run order; a pair never tried has none.
        QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(),
                 QStringList({outcomes[0].line, outcomes[1].line, outcomes[3].line}).join(u'\n'));
        table->selectRow(0); // the failure, first
        QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), outcomes[1].line);
    }

    void report_saved_where_the_operator_chose() {
        QStringList saved_to;
        QString failure;
        RunResultsWindow::Options options;
        options.report_name = QStringLiteral("2026-12-15_10-00-00_remove");
        QString offered;
        options.choose_report_path = [&](QWidget*, const QString& suggested) {
            offered = suggested;
            return QStringLiteral("/somewhere/report.csv");
        };
        options.save_report = [&](const QString& path) {
            saved_to.append(path);
            return failure;
        };
        test_support::ScriptedBoxes boxes;
        options.boxes = &boxes;
        test_support::CaptionAnswerer answerer;
        RunResultsWindow window(QStringLiteral("remove"), pairs_of(QStringLiteral("1:ok")),
                                options);
        window.show();
        auto* save = child<QPushButton>(window, "save_report");
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(offered, QStringLiteral("2026-12-15_10-00-00_remove"));
        QCOMPARE(saved_to, QStringList{QStringLiteral("/somewhere/report.csv")});
        QCOMPARE(child<QLabel>(window, "note")->text(),
                 QStringLiteral("Отчёт сохранён: ") +
                     QDir::toNativeSeparators(QStringLiteral("/somewhere/report.csv")));

        failure = QStringLiteral("Permission denied");
        QTest::mouseClick(save, Qt::LeftButton);
        QVERIFY(!answerer.seen.isEmpty());
        QCOMPARE(answerer.seen.first().text,
                 QStringLiteral("Не удалось сохранить отчёт: Permission denied"));
        QVERIFY(window.isVisible());
    }

    void without_a_report_nothing_to_save() {
        RunResultsWindow window(QStringLiteral("remove"), pairs_of(QStringLiteral("1:ok")), {});
        QVERIFY(!child<QPushButton>(window, "save_report")->isEnabled());
    }

    void fits_the_screen_with_2000_lines_data() {
        QTest::addColumn<QRect>("available"); // empty: the screen's own
        QTest::addColumn<QRect>("saved_on");  // where it was kept last time; empty: never
        QTest::newRow("1366×768") << QRect() << QRect();
        QTest::newRow("1366×768 with a taskbar") << QRect(0, 0, 1366, 728) << QRect();
        QTest::newRow("kept at its size on a large screen")
            << QRect() << QRect(200, 100, 1700, 950);
        QTest::newRow("second screen to the right")
            << QRect(1366, 0, 1280, 1024) << QRect(20, 20, 1300, 740);
    }

    void fits_the_screen_with_2000_lines() {
        QFETCH(QRect, available);
        QFETCH(QRect, saved_on);
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1366, 768));
        const QRect area =
            available.isEmpty() ? QGuiApplication::primaryScreen()->availableGeometry() : available;

        RunResultsWindow::Options options;
        if (!available.isEmpty())
            options = on_screen(available);
        if (!saved_on.isEmpty()) {
            RunResultsWindow earlier(QStringLiteral("remove"), {},
                                     on_screen(QRect(0, 0, 1920, 1080)));
            earlier.setGeometry(saved_on);
            QSignalSpy kept(&earlier, &RunResultsWindow::geometry_to_keep);
            earlier.reject();
            QCOMPARE(kept.size(), 1);
            options.geometry = kept.first().first().toByteArray();
        }
        RunResultsWindow window(QStringLiteral("remove"), many_pairs(2000), options);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QVERIFY2(area.contains(window.frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3×%4")
                                .arg(window.frameGeometry().x())
                                .arg(window.frameGeometry().y())
                                .arg(window.frameGeometry().width())
                                .arg(window.frameGeometry().height())));
        for (const char* name : {"retry_failed", "continue", "save_report", "close"}) {
            QPushButton* button = child<QPushButton>(window, name);
            QVERIFY2(button->isVisible() && area.contains(global_rect(button)), name);
        }
        QVERIFY(area.contains(global_rect(child<QLabel>(window, "summary"))));
        QTableView* table = child<QTableView>(window, "results_table");
        QCOMPARE(table->model()->rowCount(), 2000);
        // A useful part of the list shows, not a sliver.
        QVERIFY(table->viewport()->height() >= 15 * table->verticalHeader()->defaultSectionSize());
    }

    void opens_at_its_own_size_where_it_fits_and_keeps_the_operators() {
        RunResultsWindow first(QStringLiteral("remove"), many_pairs(10),
                               on_screen(QRect(0, 0, 1920, 1080)));
        QCOMPARE(first.size(), RunResultsWindow::DEFAULT_SIZE);
        first.resize(1100, 700);
        QSignalSpy kept(&first, &RunResultsWindow::geometry_to_keep);
        first.reject();
        QCOMPARE(kept.size(), 1);

        RunResultsWindow again(
            QStringLiteral("remove"), many_pairs(10),
            on_screen(QRect(0, 0, 1920, 1080), kept.first().first().toByteArray()));
        QCOMPARE(again.size(), QSize(1100, 700));
    }

    void fitted_data() {
        QTest::addColumn<QRect>("wanted");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("result");
        QTest::newRow("fits as it is")
            << QRect(100, 100, 960, 640) << QRect(0, 0, 1920, 1080) << QRect(100, 100, 960, 640);
        QTest::newRow("too tall and wide")
            << QRect(0, 0, 2000, 1200) << QRect(0, 0, 1366, 768) << QRect(8, 32, 1350, 728);
        QTest::newRow("below the screen's edge")
            << QRect(300, 500, 960, 640) << QRect(0, 0, 1366, 768) << QRect(300, 120, 960, 640);
        QTest::newRow("left of a second screen")
            << QRect(0, 0, 960, 640) << QRect(1366, 0, 1280, 1024) << QRect(1374, 32, 960, 640);
    }

    void fitted() {
        QFETCH(QRect, wanted);
        QFETCH(QRect, available);
        QFETCH(QRect, result);
        QCOMPARE(RunResultsWindow::fitted(wanted, available), result);
    }
};

// The offscreen platform with one 1366×768 screen, a common laptop's.
int main(int argc, char** argv) {
    QTemporaryDir dir;
    if (!test_support::use_offscreen_screen(dir.path(), {1366, 768}))
        return 2;
    QApplication app(argc, argv);
    TestRunResults test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_run_results.moc"
