// Writes a run's report pair by pair for the report's tests, which kill it part-way:
//   run_report_writer DIR PAIR_COUNT WRITTEN IN_FLIGHT
// announces PAIR_COUNT pairs, writes WRITTEN of them (printing "pair N" after each), then the
// lines of a request sent with IN_FLIGHT more (printing "sent"), then waits for standard input
// to close without finishing the report.
#include "run_report.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5)
        return 2;
    QString error;
    std::unique_ptr<RunReport> report =
        RunReport::create(args.at(1), QStringLiteral("remove"), args.at(2).toInt(), &error);
    if (!report)
        return 1;
    QTextStream out(stdout);
    out << "report " << report->path() << Qt::endl;
    const auto pair_of = [](int number) {
        PairOutcome outcome;
        outcome.chat_id = number;
        outcome.chat_title = QStringLiteral("QM офис Москва");
        outcome.user_id = 100000 + number;
        outcome.user_name = QStringLiteral("Иван Петров");
        return outcome;
    };
    const int written = args.at(3).toInt();
    for (int pair = 1; pair <= written; ++pair) {
        PairOutcome outcome = pair_of(pair);
        report->sent(1, {outcome});
        outcome.tried = true;
        outcome.line = QStringLiteral("✓ 'Иван Петров' исключен из 'QM офис Москва'.");
        report->add(outcome);
        out << "pair " << pair << Qt::endl;
    }
    PairOutcomes in_flight;
    for (int pair = written + 1; pair <= written + args.at(4).toInt(); ++pair)
        in_flight.append(pair_of(pair));
    report->sent(2, in_flight);
    out << "sent" << Qt::endl;
    while (std::fgetc(stdin) != EOF) {
    }
    std::_Exit(0); // as if killed: no end line
}
