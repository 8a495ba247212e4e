// Cold start to the first paint of the main window against a Qt window with one label,
// and the peak memory of each at that moment. Every run is a new process; the probes run
// in turn (paired and interleaved), so that both see the same machine load. A third probe
// is the main window linked as the program was before the sign-in child left it: with
// Qt WebEngine bound at start.
#include "spread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Probe {
    const char* name;
    QString program;
    std::vector<double> start_ms;
    std::vector<double> peak_mb;
};

// Starts the probe and waits for its "painted <KiB>" line; false when it never came.
bool run_once(Probe& probe, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    process.start(probe.program, {});
    QByteArray line;
    while (!line.endsWith('\n')) {
        if (!process.waitForReadyRead(30000))
            return false;
        line += process.readAllStandardOutput();
    }
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    process.waitForFinished(30000);
    const QList<QByteArray> fields = line.trimmed().split(' ');
    if (fields.value(0) != "painted")
        return false;
    probe.start_ms.push_back(elapsed);
    probe.peak_mb.push_back(fields.value(1).toDouble() / 1024.0);
    return true;
}

void print(const Probe& probe, double baseline_ms) {
    const Spread start = spread_of(probe.start_ms), peak = spread_of(probe.peak_mb);
    std::printf("%-34s start %7.1f ms (min %6.1f, max %6.1f)  x%.2f   peak RSS %5.1f MB "
                "(%.1f-%.1f)\n",
                probe.name, start.median, start.min, start.max, start.median / baseline_ms,
                peak.median, peak.min, peak.max);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    const QString dir = QCoreApplication::applicationDirPath();
    std::vector<Probe> probes = {
        {"Qt window with one label", dir + QStringLiteral("/bench_startup_probe_label"), {}, {}},
        {"main window", dir + QStringLiteral("/bench_startup_probe_main_window"), {}, {}},
        {"main window, web engine bound",
         dir + QStringLiteral("/bench_startup_probe_webengine"),
         {},
         {}},
    };

    // A first start in an empty data folder: the window opens signed out.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));

    for (Probe& probe : probes) // warm the page cache: "cold" is a new process, not a cold disk
        run_once(probe, environment);
    for (Probe& probe : probes) {
        probe.start_ms.clear();
        probe.peak_mb.clear();
    }
    for (int run = 0; run < runs; ++run) {
        for (Probe& probe : probes) {
            if (!run_once(probe, environment)) {
                std::fprintf(stderr, "%s did not paint\n", probe.name);
                return 1;
            }
        }
    }

    std::printf("Cold start to first paint, %d paired runs (medians, min-max), platform %s\n", runs,
                qgetenv("QT_QPA_PLATFORM").isEmpty() ? "default"
                                                     : qgetenv("QT_QPA_PLATFORM").constData());
    const double baseline = spread_of(probes.front().start_ms).median;
    for (const Probe& probe : probes)
        print(probe, baseline);
    return 0;
}
