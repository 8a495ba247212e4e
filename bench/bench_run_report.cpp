// The run report's cost per pair: RunReport::add (a line written, flushed and synced to disk)
// against a baseline that writes the same lines and only flushes them to the operating system,
// in paired, interleaved rounds in one folder. Prints the time per pair and the longest
// single add, which is what the window waits when a batch's pairs arrive together. Then the
// start's look for unfinished reports in a folder of finished ones (RunReport::seal_unfinished)
// against reading each of them through, in paired rounds.
//
//   bench_run_report [pairs=1000] [rounds=7] [folder=a temporary one]
#include "run_report.h"
#include "run_report_format.h"
#include "spread.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

namespace {

PairOutcome pair(int i) {
    PairOutcome outcome;
    outcome.chat_id = i;
    outcome.chat_title = QStringLiteral("QM офис Москва");
    outcome.user_id = 100000 + i;
    outcome.user_name = QStringLiteral("Иван Петров");
    outcome.tried = true;
    outcome.line = QStringLiteral("✓ 'Иван Петров' исключен из 'QM офис Москва'.");
    return outcome;
}

struct Round {
    double us_per_pair = 0;
    double longest_us = 0;
};

Round report_round(const QString& dir, const QList<PairOutcome>& pairs) {
    std::unique_ptr<RunReport> report =
        RunReport::create(dir, QStringLiteral("remove"), int(pairs.size()));
    QElapsedTimer whole;
    whole.start();
    Round round;
    for (const PairOutcome& outcome : pairs) {
        QElapsedTimer one;
        one.start();
        report->add(outcome);
        round.longest_us = std::max(round.longest_us, one.nsecsElapsed() / 1000.0);
    }
    round.us_per_pair = whole.nsecsElapsed() / 1000.0 / double(pairs.size());
    report->finish(RunReport::End::Finished);
    return round;
}

Round flush_only_round(const QString& path, const QList<PairOutcome>& pairs) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Text);
    QElapsedTimer whole;
    whole.start();
    Round round;
    for (const PairOutcome& outcome : pairs) {
        QElapsedTimer one;
        one.start();
        file.write((QString::number(outcome.chat_id) + u'\t' + outcome.chat_title + u'\t' +
                    QString::number(outcome.user_id) + u'\t' + outcome.user_name + u'\t' +
                    outcome.line + u'\n')
                       .toUtf8());
        file.flush();
        round.longest_us = std::max(round.longest_us, one.nsecsElapsed() / 1000.0);
    }
    round.us_per_pair = whole.nsecsElapsed() / 1000.0 / double(pairs.size());
    return round;
}

void print(const char* name, const std::vector<double>& per_pair,
           const std::vector<double>& longest) {
    const Spread p = spread_of(per_pair);
    const Spread l = spread_of(longest);
    std::printf("%-22s per pair %8.1f us (%.1f–%.1f)   longest add %8.1f us (%.1f–%.1f)\n", name,
                p.median, p.min, p.max, l.median, l.min, l.max);
}

// The start's look at `reports` finished reports of `pairs` pairs each, against a read of
// every one of them.
void start_look(const QList<PairOutcome>& pairs, int reports, int rounds) {
    QTemporaryDir dir;
    const QDateTime first = QDateTime::currentDateTime();
    for (int i = 0; i < reports; ++i) {
        // A second apart: each its own file name.
        std::unique_ptr<RunReport> report =
            RunReport::create(dir.path(), QStringLiteral("remove"), int(pairs.size()), nullptr,
                              [&first, i] { return first.addSecs(i); });
        for (const PairOutcome& outcome : pairs)
            report->add(outcome);
        report->finish(RunReport::End::Finished);
    }
    std::vector<double> look_ms, read_ms;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        if (!RunReport::seal_unfinished(dir.path()).isEmpty())
            std::printf("a finished report was taken for an unfinished one\n");
        look_ms.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        for (const QFileInfo& file : QDir(dir.path()).entryInfoList({QStringLiteral("*.txt")}))
            run_report_format::read(file.filePath(), nullptr);
        read_ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    const Spread look = spread_of(look_ms);
    const Spread read = spread_of(read_ms);
    std::printf("start's look at %d finished reports of %lld pairs: %.1f ms (%.1f–%.1f); "
                "reading each through: %.1f ms (%.1f–%.1f)\n",
                reports, static_cast<long long>(pairs.size()), look.median, look.min, look.max,
                read.median, read.min, read.max);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int pair_count = args.size() > 1 ? args.at(1).toInt() : 1000;
    const int rounds = args.size() > 2 ? args.at(2).toInt() : 7;
    QTemporaryDir temporary;
    const QString dir = args.size() > 3 ? args.at(3) : temporary.path();

    QList<PairOutcome> pairs;
    for (int i = 1; i <= pair_count; ++i)
        pairs.append(pair(i));

    std::vector<double> report_per_pair, report_longest, base_per_pair, base_longest, ratios;
    for (int round = 0; round < rounds; ++round) {
        const Round base = flush_only_round(dir + QStringLiteral("/baseline.txt"), pairs);
        const Round report = report_round(dir, pairs);
        base_per_pair.push_back(base.us_per_pair);
        base_longest.push_back(base.longest_us);
        report_per_pair.push_back(report.us_per_pair);
        report_longest.push_back(report.longest_us);
        ratios.push_back(report.us_per_pair / base.us_per_pair);
    }
    std::printf("%d pairs, %d rounds, folder %s\n", pair_count, rounds, qPrintable(dir));
    print("RunReport::add", report_per_pair, report_longest);
    print("write+flush baseline", base_per_pair, base_longest);
    const Spread ratio = spread_of(ratios);
    std::printf("ratio per pair %.1f× (%.1f–%.1f)\n", ratio.median, ratio.min, ratio.max);
    start_look(pairs, 100, rounds);
    return 0;
}
