// Writes a run's report pair by pair for the report's tests, which kill it part-way:
//   run_report_writer DIR PAIR_COUNT WRITTEN
// announces PAIR_COUNT pairs, writes WRITTEN of them (printing "pair N" after each), then
// waits for standard input to close without finishing the report.
#include "run_report.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    QString error;
    std::unique_ptr<RunReport> report =
        RunReport::create(args.at(1), QStringLiteral("remove"), args.at(2).toInt(), &error);
    if (!report)
        return 1;
    QTextStream out(stdout);
    out << "report " << report->path() << Qt::endl;
    for (int pair = 1; pair <= args.at(3).toInt(); ++pair) {
        PairOutcome outcome;
        outcome.chat_id = pair;
        outcome.chat_title = QStringLiteral("QM офис Москва");
        outcome.user_id = 100000 + pair;
        outcome.user_name = QStringLiteral("Иван Петров");
        outcome.tried = true;
        outcome.line = QStringLiteral("✓ 'Иван Петров' исключен из 'QM офис Москва'.");
        report->add(outcome);
        out << "pair " << pair << Qt::endl;
    }
    while (std::fgetc(stdin) != EOF) {
    }
    std::_Exit(0); // as if killed: no end line
}
