// What syncing the updater's journal and copies to disk costs: the installer's backup and
// install, and its rollback, on an installation of `size-mb` (three large files and 57 small
// ones, like the program's executables and DLLs), synced against the same steps left in the
// system's cache. Paired rounds, the order flipped every round; the whole system is synced
// before each timed step so that no earlier write is flushed inside it. Give a folder on the
// disk to measure (a tmpfs syncs nothing).
//
//   bench_update_sync [size-mb=600] [rounds=5] [folder=.]
#include "spread.h"
#include "update_installer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr int kSmallFiles = 57;
constexpr qint64 kSmallBytes = 64 * 1024;

void write_random(const QString& path, qint64 bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    QByteArray chunk(qMin(bytes, MiB), Qt::Uninitialized);
    for (qint64 left = bytes; left > 0; left -= chunk.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()),
                                              chunk.size() / 4);
        file.write(chunk.constData(), qMin<qint64>(left, chunk.size()));
    }
}

// An installed version or a package of the same shape: the same names, other bytes.
void make_version(const QString& folder, qint64 total) {
    const qint64 large = (total - kSmallFiles * kSmallBytes) / 3;
    write_random(folder + QStringLiteral("/QuillmarManager.exe"), large);
    write_random(folder + QStringLiteral("/Qt6WebEngineCore.dll"), large);
    write_random(folder + QStringLiteral("/resources/qtwebengine_resources.pak"), large);
    for (int i = 0; i < kSmallFiles; ++i)
        write_random(folder + QStringLiteral("/plugins/plugin%1.dll").arg(i), kSmallBytes);
}

bool copy_folder(const QString& from, const QString& to) {
    QDir(to).removeRecursively();
    for (const QString& name : QDir(from).entryList(QDir::Files)) {
        QDir().mkpath(to);
        if (!QFile::copy(from + u'/' + name, to + u'/' + name))
            return false;
    }
    for (const QString& sub : QDir(from).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!copy_folder(from + u'/' + sub, to + u'/' + sub))
            return false;
    }
    return true;
}

struct Timing {
    double install = 0; // backup, install, marked installed
    double rollback = 0;
};

double seconds_of(QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e9;
}

Timing run(const QString& root, UpdateInstaller::Durability durability) {
    const QString app = root + QStringLiteral("/app");
    const QString work = root + QStringLiteral("/work");
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    if (!copy_folder(root + QStringLiteral("/installed"), app)) {
        std::fprintf(stderr, "cannot reset the installation\n");
        std::exit(1);
    }
    QFile::remove(app + QStringLiteral("/update_pending"));
    ::sync();

    UpdaterArguments arguments{app, root + QStringLiteral("/package"),
                               QStringLiteral("QuillmarManager.exe"), 1, QStringLiteral("2.0.0"),
                               work};
    UpdateInstaller installer(arguments, durability);
    Timing timing;
    QElapsedTimer timer;
    timer.start();
    installer.back_up();
    installer.install();
    installer.mark_installed();
    timing.install = seconds_of(timer);
    ::sync();
    timer.restart();
    const RestoreReport restored = installer.roll_back();
    timing.rollback = seconds_of(timer);
    if (restored.state != RestoreReport::State::Restored) {
        std::fprintf(stderr, "the rollback did not restore the installation\n");
        std::exit(1);
    }
    return timing;
}

void print(const char* what, const std::vector<double>& values) {
    const Spread s = spread_of(values);
    std::printf("  %-28s median %7.2f s   min %7.2f   max %7.2f\n", what, s.median, s.min, s.max);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 size = args.value(1, QStringLiteral("600")).toLongLong() * MiB;
    const int rounds = args.value(2, QStringLiteral("5")).toInt();
    QTemporaryDir root(QDir(args.value(3, QStringLiteral("."))).filePath(
        QStringLiteral("bench_update_sync_XXXXXX")));
    if (!root.isValid() || size <= kSmallFiles * kSmallBytes || rounds < 1) {
        std::fprintf(stderr, "usage: bench_update_sync [size-mb] [rounds] [folder]\n");
        return 2;
    }
    std::printf("installation of %lld MiB (3 large files, %d of 64 KiB) in %s, %d rounds\n",
                size / MiB, kSmallFiles, qPrintable(root.path()), rounds);
    make_version(root.filePath(QStringLiteral("installed")), size);
    make_version(root.filePath(QStringLiteral("package")), size);

    std::vector<double> synced_install, cached_install, synced_rollback, cached_rollback;
    std::vector<double> install_cost, rollback_cost;
    for (int round = 0; round < rounds; ++round) {
        Timing synced, cached;
        if (round % 2 == 0) {
            synced = run(root.path(), UpdateInstaller::Durability::Synced);
            cached = run(root.path(), UpdateInstaller::Durability::CacheOnly);
        } else {
            cached = run(root.path(), UpdateInstaller::Durability::CacheOnly);
            synced = run(root.path(), UpdateInstaller::Durability::Synced);
        }
        synced_install.push_back(synced.install);
        cached_install.push_back(cached.install);
        synced_rollback.push_back(synced.rollback);
        cached_rollback.push_back(cached.rollback);
        install_cost.push_back(synced.install - cached.install);
        rollback_cost.push_back(synced.rollback - cached.rollback);
        std::printf("round %d: install %.2f s synced, %.2f s cached; rollback %.2f s, %.2f s\n",
                    round + 1, synced.install, cached.install, synced.rollback, cached.rollback);
        std::fflush(stdout);
    }
    std::printf("backup + install:\n");
    print("synced", synced_install);
    print("cache only", cached_install);
    print("cost of syncing (per pair)", install_cost);
    std::printf("rollback (restore + check):\n");
    print("synced", synced_rollback);
    print("cache only", cached_rollback);
    print("cost of syncing (per pair)", rollback_cost);
    return 0;
}
