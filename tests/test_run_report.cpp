#include "run_report.h"
#include "test_support.h"

#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using test_support::read_lines;

namespace {

const QString COLUMNS = QStringLiteral(
    "Время\tID чата\tЧат\tID пользователя\tПользователь\tИтог\tПричина\tСтрока результата");

// Starts at 2026-12-15 10:00:00 and goes one second on at every reading.
RunReport::Clock ticking_clock() {
    auto now = std::make_shared<QDateTime>(QDate(2026, 12, 15), QTime(10, 0));
    return [now] {
        const QDateTime current = *now;
        *now = now->addSecs(1);
        return current;
    };
}

PairOutcome pair(qint64 chat_id, const QString& title, qint64 user_id, int error_code = 0,
                 const QString& error_msg = {}) {
    PairOutcome outcome;
    outcome.chat_id = chat_id;
    outcome.chat_title = title;
    outcome.user_id = user_id;
    outcome.user_name = QStringLiteral("Иван Петров");
    outcome.tried = true;
    if (error_code) {
        outcome.error = VkApiError::from_error_object(
            {{QStringLiteral("error_code"), error_code}, {QStringLiteral("error_msg"), error_msg}});
        outcome.line = QStringLiteral("✗ Ошибка для 'Иван Петров' в '%1': %2")
                           .arg(title, outcome.error->raw_text());
    } else {
        outcome.line = QStringLiteral("✓ 'Иван Петров' исключен из '%1'.").arg(title);
    }
    return outcome;
}

// Three pairs of a removal: one done, one harmless, one refused.
const QList<PairOutcome> THREE_PAIRS{
    pair(1, QStringLiteral("QM офис Москва"), 100001),
    pair(145, QStringLiteral("QM офис Москва"), 100001, 935,
         QStringLiteral("User not found in chat")),
    pair(289, QStringLiteral("QM офис Москва"), 100001, 925,
         QStringLiteral("You are not admin of this chat")),
};

const QStringList THREE_PAIR_LINES{
    QStringLiteral("2026-12-15 10:00:01\t1\tQM офис Москва\t100001\tИван Петров\tвыполнено\t\t"
                   "✓ 'Иван Петров' исключен из 'QM офис Москва'."),
    QStringLiteral("2026-12-15 10:00:02\t145\tQM офис Москва\t100001\tИван Петров\tпропущено\t"
                   "не состоит в чате ([935] User not found in chat)\t"
                   "✗ Ошибка для 'Иван Петров' в 'QM офис Москва': [935] User not found in chat"),
    QStringLiteral("2026-12-15 10:00:03\t289\tQM офис Москва\t100001\tИван Петров\tошибка\t"
                   "нет прав администратора в этом чате ([925] You are not admin of this chat)\t"
                   "✗ Ошибка для 'Иван Петров' в 'QM офис Москва': [925] You are not admin of "
                   "this chat"),
};

QStringList header_lines(int pair_count) {
    return {QStringLiteral("Отчёт о массовой операции"),
            QStringLiteral("Действие: исключение (remove)"),
            QStringLiteral("Начало: 2026-12-15 10:00:00"),
            QStringLiteral("Пар: ") + QString::number(pair_count), COLUMNS};
}

} // namespace

class TestRunReport : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString reports_dir() const { return m_dir->filePath(QStringLiteral("reports")); }

private slots:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void written_line_by_line_as_the_run_goes() {
        std::unique_ptr<RunReport> report =
            RunReport::create(reports_dir(), QStringLiteral("remove"), 3, nullptr, ticking_clock());
        QVERIFY(report);
        QCOMPARE(report->path(),
                 QDir(reports_dir()).filePath(QStringLiteral("2026-12-15_10-00-00_remove.txt")));
        QCOMPARE(read_lines(report->path()), header_lines(3));
        report->add(THREE_PAIRS.at(0));
        // On disk before the next pair, not at the end.
        QCOMPARE(read_lines(report->path()), header_lines(3) << THREE_PAIR_LINES.at(0));
    }

    // Before a request leaves, a line per pair it carries; its answer then gives each pair's
    // outcome. Pairs whose answer never came end with their result unknown, counted as failed;
    // the export lists outcomes only.
    void written_ahead_of_each_request() {
        std::unique_ptr<RunReport> report =
            RunReport::create(reports_dir(), QStringLiteral("remove"), 3, nullptr, ticking_clock());
        QVERIFY(report);
        report->sent(1, THREE_PAIRS.mid(0, 2));
        const QString sent_1 =
            QStringLiteral("2026-12-15 10:00:01\t1\tQM офис Москва\t100001\tИван "
                           "Петров\tотправлено\tзапрос 1\t");
        const QString sent_2 =
            QStringLiteral("2026-12-15 10:00:01\t145\tQM офис Москва\t100001\tИван "
                           "Петров\tотправлено\tзапрос 1\t");
        // On disk before the request leaves.
        QCOMPARE(read_lines(report->path()), header_lines(3) << sent_1 << sent_2);
        report->add(THREE_PAIRS.at(0));
        report->sent(2, THREE_PAIRS.mid(2, 1), true);
        report->finish(RunReport::End::Closed);
        QCOMPARE(
            read_lines(report->path()).mid(7),
            QStringList({QStringLiteral("2026-12-15 10:00:02\t1\tQM офис Москва\t100001\tИван "
                                        "Петров\tвыполнено\t\t✓ 'Иван Петров' исключен из "
                                        "'QM офис Москва'."),
                         QStringLiteral("2026-12-15 10:00:03\t289\tQM офис Москва\t100001\tИван "
                                        "Петров\tотправлено\tзапрос 2, отправлен повторно "
                                        "после проверки VK\t"),
                         QStringLiteral("2026-12-15 10:00:04\t145\tQM офис Москва\t100001\tИван "
                                        "Петров\tошибка\tрезультат неизвестен (программа "
                                        "закрыта до ответа на запрос 1)\t"),
                         QStringLiteral("2026-12-15 10:00:04\t289\tQM офис Москва\t100001\tИван "
                                        "Петров\tошибка\tрезультат неизвестен (программа "
                                        "закрыта до ответа на запрос 2)\t"),
                         QStringLiteral("Итого: Выполнено: 1, пропущено: 0, ошибок: 2, не "
                                        "выполнено: 0, всего: 3."),
                         QStringLiteral("Конец: 2026-12-15 10:00:04, операция прервана: "
                                        "программа закрыта.")}));
        const QString csv = m_dir->filePath(QStringLiteral("copy.csv"));
        QCOMPARE(RunReport::export_to(report->path(), csv, RunReport::Format::Csv), QString());
        const QString exported = QString::fromUtf8(test_support::read_file(csv));
        QCOMPARE(exported.count(QStringLiteral("\r\n")), 1 + 3);
        QVERIFY(!exported.contains(QStringLiteral("отправлено")));
    }

    void ends_with_totals_and_how_the_run_ended_data() {
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("pairs_added");
        QTest::addColumn<QString>("totals");
        QTest::addColumn<QString>("end_line");
        const auto row = [](const char* name, RunReport::End end, int added, const char* totals,
                            const char* how) {
            QTest::newRow(name) << int(end) << added << QString::fromUtf8(totals)
                                << QStringLiteral("Конец: 2026-12-15 10:00:0%1, ").arg(added + 1) +
                                       QString::fromUtf8(how);
        };
        row("finished", RunReport::End::Finished, 3,
            "Итого: Выполнено: 1, пропущено: 1, ошибок: 1, не выполнено: 0, всего: 3.",
            "операция завершена.");
        row("stopped", RunReport::End::Stopped, 1,
            "Итого: Выполнено: 1, пропущено: 0, ошибок: 0, не выполнено: 2, всего: 3.",
            "операция остановлена.");
        row("window closed", RunReport::End::Closed, 2,
            "Итого: Выполнено: 1, пропущено: 1, ошибок: 0, не выполнено: 1, всего: 3.",
            "операция прервана: программа закрыта.");
        row("forced re-login", RunReport::End::Relogin, 2,
            "Итого: Выполнено: 1, пропущено: 1, ошибок: 0, не выполнено: 1, всего: 3.",
            "операция прервана: нужен повторный вход в VK.");
        row("failed", RunReport::End::Failed, 0,
            "Итого: Выполнено: 0, пропущено: 0, ошибок: 0, не выполнено: 3, всего: 3.",
            "операция прервана ошибкой.");
    }

    void ends_with_totals_and_how_the_run_ended() {
        QFETCH(int, end);
        QFETCH(int, pairs_added);
        QFETCH(QString, totals);
        QFETCH(QString, end_line);

        std::unique_ptr<RunReport> report =
            RunReport::create(reports_dir(), QStringLiteral("remove"), 3, nullptr, ticking_clock());
        QVERIFY(report);
        for (int i = 0; i < pairs_added; ++i)
            report->add(THREE_PAIRS.at(i));
        report->finish(RunReport::End(end));
        report->add(THREE_PAIRS.at(0)); // nothing after the end

        QCOMPARE(read_lines(report->path()),
                 header_lines(3) << THREE_PAIR_LINES.mid(0, pairs_added) << totals << end_line);
        QVERIFY(!QFile::exists(report->path() + QStringLiteral(".lock")));
        QCOMPARE(RunReport::seal_unfinished(reports_dir()), QString());
    }

    void dropped_unfinished_counts_as_closed() {
        QString path;
        {
            std::unique_ptr<RunReport> report = RunReport::create(
                reports_dir(), QStringLiteral("remove"), 3, nullptr, ticking_clock());
            report->add(THREE_PAIRS.at(0));
            path = report->path();
        }
        QCOMPARE(
            read_lines(path).last(),
            QStringLiteral("Конец: 2026-12-15 10:00:02, операция прервана: программа закрыта."));
    }

    void two_runs_in_one_second_keep_both_reports() {
        const auto fixed = [] {
            return QDateTime(QDate(2026, 12, 15), QTime(10, 0));
        };
        auto first = RunReport::create(reports_dir(), QStringLiteral("add"), 1, nullptr, fixed);
        auto second = RunReport::create(reports_dir(), QStringLiteral("add"), 1, nullptr, fixed);
        QVERIFY(first && second);
        QCOMPARE(QFileInfo(first->path()).fileName(),
                 QStringLiteral("2026-12-15_10-00-00_add.txt"));
        QCOMPARE(QFileInfo(second->path()).fileName(),
                 QStringLiteral("2026-12-15_10-00-00_add_2.txt"));
    }

    void a_folder_that_cannot_be_made_is_reported() {
        QVERIFY(test_support::write_file(reports_dir(), "a file, not a folder"));
        QString error;
        QVERIFY(!RunReport::create(reports_dir(), QStringLiteral("remove"), 1, &error));
        QVERIFY2(error.startsWith(QStringLiteral("не удалось создать папку ")), qPrintable(error));
    }

    void exported_as_text_and_as_csv() {
        std::unique_ptr<RunReport> report =
            RunReport::create(reports_dir(), QStringLiteral("remove"), 3, nullptr, ticking_clock());
        report->add(THREE_PAIRS.at(0));
        // Titles come from VK: separators, quotes, line breaks and formula starts survive as text.
        report->add(pair(2, QStringLiteral("=HYPERLINK(\"x\";1)\tзал\\2\nэтаж"), 100002));
        report->finish(RunReport::End::Finished);

        const QString text_copy = m_dir->filePath(QStringLiteral("copy.txt"));
        QCOMPARE(RunReport::format_for(text_copy), RunReport::Format::Text);
        QCOMPARE(RunReport::export_to(report->path(), text_copy, RunReport::Format::Text),
                 QString());
        QCOMPARE(test_support::read_file(text_copy), test_support::read_file(report->path()));

        const QString csv = m_dir->filePath(QStringLiteral("copy.CSV"));
        QCOMPARE(RunReport::format_for(csv), RunReport::Format::Csv);
        QCOMPARE(RunReport::export_to(report->path(), csv, RunReport::Format::Csv), QString());
        const QByteArray bytes = test_support::read_file(csv);
        // A byte-order mark first: spreadsheets then read the file as UTF-8.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QCOMPARE(
            QString::fromUtf8(bytes.mid(3)),
            QStringLiteral(
                "Время;ID чата;Чат;ID пользователя;Пользователь;Итог;Причина;Строка "
                "результата\r\n"
                "2026-12-15 10:00:01;1;QM офис Москва;100001;Иван Петров;выполнено;;"
                "✓ 'Иван Петров' исключен из 'QM офис Москва'.\r\n"
                "2026-12-15 10:00:02;2;\"'=HYPERLINK(\"\"x\"\";1)\tзал\\2\nэтаж\";100002;"
                "Иван Петров;выполнено;;"
                "\"✓ 'Иван Петров' исключен из '=HYPERLINK(\"\"x\"\";1)\tзал\\2\nэтаж'.\"\r\n"));
    }

    void export_of_a_missing_report_says_why() {
        QVERIFY(!RunReport::export_to(m_dir->filePath(QStringLiteral("none.txt")),
                                      m_dir->filePath(QStringLiteral("out.csv")),
                                      RunReport::Format::Csv)
                     .isEmpty());
    }

    void killed_writer_leaves_its_pairs_and_the_next_start_finds_them() {
        QProcess writer;
        writer.setProgram(QStringLiteral(RUN_REPORT_WRITER));
        writer.setArguments(
            {reports_dir(), QStringLiteral("10"), QStringLiteral("4"), QStringLiteral("3")});
        writer.start();
        QVERIFY(writer.waitForStarted());
        QString path;
        QStringList said;
        while (!said.contains(QStringLiteral("sent"))) {
            QVERIFY2(writer.waitForReadyRead(20000), "the writer printed nothing");
            while (writer.canReadLine()) {
                const QString line = QString::fromUtf8(writer.readLine()).trimmed();
                if (line.startsWith(QStringLiteral("report ")))
                    path = line.mid(7);
                said.append(line);
            }
        }
        // A run still going is left alone.
        QCOMPARE(RunReport::seal_unfinished(reports_dir()), QString());

        writer.kill();
        QVERIFY(writer.waitForFinished());
        // Each pair's line sent, then its outcome; the last request's lines sent alone.
        const QStringList lines = read_lines(path);
        QCOMPARE(lines.size(), 5 + 4 * 2 + 3);
        for (int pair = 1; pair <= 4; ++pair) {
            const QString which = QStringLiteral("\t%1\tQM офис Москва\t%2\tИван Петров\t")
                                      .arg(pair)
                                      .arg(100000 + pair);
            QVERIFY2(
                lines.at(3 + 2 * pair).contains(which + QStringLiteral("отправлено\tзапрос 1\t")),
                qPrintable(lines.at(3 + 2 * pair)));
            QVERIFY2(lines.at(4 + 2 * pair).contains(which + QStringLiteral("выполнено\t")),
                     qPrintable(lines.at(4 + 2 * pair)));
        }
        for (int pair = 5; pair <= 7; ++pair)
            QVERIFY2(
                lines.at(8 + pair).endsWith(
                    QStringLiteral("\t%1\tИван Петров\tотправлено\tзапрос 2\t").arg(100000 + pair)),
                qPrintable(lines.at(8 + pair)));

        const auto later = [] {
            return QDateTime(QDate(2026, 12, 16), QTime(9, 0));
        };
        QCOMPARE(RunReport::seal_unfinished(reports_dir(), later), path);
        QStringList sealed;
        for (int pair = 5; pair <= 7; ++pair)
            sealed.append(QStringLiteral("2026-12-16 09:00:00\t%1\tQM офис Москва\t%2\tИван "
                                         "Петров\tошибка\tрезультат неизвестен (программа "
                                         "прекратила работу до ответа на запрос 2)\t")
                              .arg(pair)
                              .arg(100000 + pair));
        QCOMPARE(read_lines(path).mid(16),
                 sealed + QStringList({QStringLiteral("Итого: Выполнено: 4, пропущено: 0, ошибок: "
                                                      "3, не выполнено: 3, всего: 10."),
                                       QStringLiteral("Конец: 2026-12-16 09:00:00, отчёт не был "
                                                      "завершён: программа прекратила работу во "
                                                      "время операции; результат неизвестен (пар: "
                                                      "3): их запрос был в пути.")}));
        // Mentioned once: the next start finds nothing.
        QCOMPARE(RunReport::seal_unfinished(reports_dir(), later), QString());

        // Read back for a check against VK: the action and the three pairs left unknown.
        QString error;
        const std::optional<RunReport::Record> record = RunReport::read_record(path, &error);
        QVERIFY2(record, qPrintable(error));
        QCOMPARE(record->action_type, QStringLiteral("remove"));
        QStringList unknown;
        for (const PairOutcome& pair : record->unknown)
            unknown.append(QStringLiteral("%1 %2 %3 %4: %5")
                               .arg(pair.chat_id)
                               .arg(pair.chat_title)
                               .arg(pair.user_id)
                               .arg(pair.user_name, pair.unknown));
        const QString why = QStringLiteral("программа прекратила работу до ответа на запрос 2");
        QCOMPARE(unknown,
                 (QStringList{QStringLiteral("5 QM офис Москва 100005 Иван Петров: ") + why,
                              QStringLiteral("6 QM офис Москва 100006 Иван Петров: ") + why,
                              QStringLiteral("7 QM офис Москва 100007 Иван Петров: ") + why}));
    }

    // The pairs a report leaves unknown are those whose last line says so: a lost request's as
    // the run wrote them, and those its sealing ended; a pair answered later is known.
    void read_back_for_a_check() {
        std::unique_ptr<RunReport> report =
            RunReport::create(reports_dir(), QStringLiteral("admin"), 5, nullptr, ticking_clock());
        QVERIFY(report);
        PairOutcome lost = pair(2, QStringLiteral("QM склад\tДва"), 100002);
        lost.line.clear();
        lost.unknown = QStringLiteral("ответ на запрос 1 не получен");
        report->sent(1, {THREE_PAIRS.at(0), lost});
        report->add({THREE_PAIRS.at(0), lost});
        PairOutcome answered_later = pair(3, QStringLiteral("QM склад 3"), 100003);
        report->sent(2, {answered_later});
        answered_later.unknown = QStringLiteral("ответ на запрос 2 не получен");
        report->add(answered_later);
        answered_later.unknown.clear();
        report->add(answered_later);
        report->sent(3, {pair(4, QStringLiteral("QM склад 4"), 100004)});
        report->finish(RunReport::End::Closed);

        QString error;
        const std::optional<RunReport::Record> record =
            RunReport::read_record(report->path(), &error);
        QVERIFY2(record, qPrintable(error));
        QCOMPARE(record->action_type, QStringLiteral("admin"));
        QCOMPARE(record->unknown.size(), 2);
        QCOMPARE(record->unknown.at(0).chat_title, QStringLiteral("QM склад\tДва"));
        QCOMPARE(record->unknown.at(0).unknown, QStringLiteral("ответ на запрос 1 не получен"));
        QCOMPARE(record->unknown.at(1).chat_id, 4);
        QCOMPARE(record->unknown.at(1).unknown,
                 QStringLiteral("программа закрыта до ответа на запрос 3"));
    }

    // A file this program did not write as a report is read back as nothing, with why.
    void bad_files_read_back_as_nothing_data() {
        QTest::addColumn<QByteArray>("text"); // "-": no file at all
        QTest::addColumn<QString>("why");     // the start of the error

        const QByteArray title = "Отчёт о массовой операции\n";
        const QByteArray action = "Действие: исключение (remove)\n";
        const QByteArray columns = COLUMNS.toUtf8() + '\n';
        const QByteArray sent =
            "2026-12-15 10:00:01\t2\tQM\t100002\tИван Петров\tотправлено\tзапрос 1\t\n";
        QTest::newRow("missing") << QByteArray("-") << QStringLiteral("файл не открывается (");
        QTest::newRow("empty") << QByteArray()
                               << QStringLiteral("это не отчёт о массовой операции");
        QTest::newRow("foreign text") << QByteArray("Список дел\n" + columns)
                                      << QStringLiteral("это не отчёт о массовой операции");
        QTest::newRow("binary") << QByteArray("\x00\x01\xff\xfe\x89PNG\r\n", 10)
                                << QStringLiteral("это не отчёт о массовой операции");
        QTest::newRow("one endless line")
            << QByteArray(4 << 20, 'x') << QStringLiteral("это не отчёт о массовой операции");
        QTest::newRow("header never ends")
            << title + action + QByteArray("строка\n").repeated(20) + columns + sent
            << QStringLiteral("в отчёте нет строки с названиями столбцов");
        QTest::newRow("cut in its header")
            << title + action << QStringLiteral("в отчёте нет строки с названиями столбцов");
        QTest::newRow("no action")
            << title + columns + sent << QStringLiteral("в отчёте не указано действие");
        QTest::newRow("action without its type")
            << title + "Действие: исключение\n" + columns + sent
            << QStringLiteral("в отчёте не указано действие");
        QTest::newRow("unknown action") << title + "Действие: снос (wipe)\n" + columns + sent
                                        << QStringLiteral("в отчёте неизвестное действие «wipe»");
        QTest::newRow("chat id not a number")
            << title + action + columns +
                   "2026-12-15 10:00:01\tдва\tQM\t100002\tИван\tошибка\tрезультат неизвестен\t\n"
            << QStringLiteral("в отчёте повреждена строка пары (ID чата «два», ID пользователя "
                              "«100002»)");
        QTest::newRow("user id negative")
            << title + action + columns + "2026-12-15 10:00:01\t2\tQM\t-5\tИван\tвыполнено\t\t\n"
            << QStringLiteral("в отчёте повреждена строка пары (ID чата «2», ID пользователя "
                              "«-5»)");
    }

    void bad_files_read_back_as_nothing() {
        QFETCH(QByteArray, text);
        QFETCH(QString, why);
        const QString path = m_dir->filePath(QStringLiteral("2026-12-15_10-00-00_remove.txt"));
        if (text != "-")
            QVERIFY(test_support::write_file(path, text));
        QString error;
        QVERIFY(!RunReport::read_record(path, &error));
        QVERIFY2(error.startsWith(why), qPrintable(error));
        if (text != "-")
            QCOMPARE(test_support::read_file(path), text);
    }

    // Sealing ends only reports: another file in the folder is left exactly as it was.
    void sealing_leaves_other_files_alone() {
        QVERIFY(QDir().mkpath(reports_dir()));
        const QDir dir(reports_dir());
        const QByteArray notes = "Заметки оператора\nбез конца\n";
        const QByteArray binary("\x00\x01\xff\xfe", 4);
        QVERIFY(test_support::write_file(dir.filePath(QStringLiteral("notes.txt")), notes));
        QVERIFY(test_support::write_file(dir.filePath(QStringLiteral("zz.txt")), binary));
        QCOMPARE(RunReport::seal_unfinished(reports_dir()), QString());
        QCOMPARE(test_support::read_file(dir.filePath(QStringLiteral("notes.txt"))), notes);
        QCOMPARE(test_support::read_file(dir.filePath(QStringLiteral("zz.txt"))), binary);
    }
};

QTEST_GUILESS_MAIN(TestRunReport)
#include "test_run_report.moc"
