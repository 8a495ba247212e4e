// Verifying and unpacking an update archive (verify_update_checksum + _safe_extract_zip)
// against `sha256sum` + `unzip -q` of the same file. The benchmark makes the archive itself
// (incompressible members stored, compressible ones deflated), serves the checksum file from
// 127.0.0.1, and runs both sides as child processes in paired, interleaved rounds, so each
// side's peak memory is its own process's.
//
//   bench_update_verify [size-mb=200] [rounds=5]
#include "auto_update_service.h"
#include "safe_zip.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <httplib.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <zip.h>

extern char** environ;

namespace {

constexpr qint64 MiB = 1024 * 1024;

struct Sample {
    double seconds = 0;
    long peak_kib = 0;
};

// Under GNU time, which reports its child's peak: a child started straight from here would
// carry this process's own high-water mark (Linux keeps it across exec) and show that instead.
Sample run_child(const std::vector<std::string>& command, const QString& peak_file) {
    std::vector<std::string> argv = {"time", "-f", "%M", "-o", peak_file.toStdString()};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    QFile peak(peak_file);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !peak.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s failed\n", command[0].c_str());
        std::exit(1);
    }
    return {seconds, peak.readAll().trimmed().toLong()};
}

// Half the bytes random (stored, as zip tools store what does not shrink), half text-like.
qint64 make_archive(const QString& path, const QString& staging, qint64 size_mb) {
    QDir().mkpath(staging);
    zip_t* archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    QRandomGenerator random(42);
    const QList<QByteArray> words = {"chat ", "member ", "Quillmar ", "update ",
                                     "\n",    "token ",  "0123 "};
    int index = 0;
    qint64 made = 0;
    for (; made < size_mb * MiB; ++index) {
        const bool compressible = index % 2 == 1;
        const qint64 size = compressible ? MiB : 8 * MiB;
        QByteArray data(size, Qt::Uninitialized);
        if (compressible) {
            data.clear();
            while (data.size() < size)
                data += words[random.bounded(words.size())];
            data.truncate(size);
        } else {
            random.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
        }
        const QString member = QStringLiteral("Quillmar/%1/part%2.bin").arg(index % 7).arg(index);
        const QString file = QDir(staging).filePath(QString::number(index));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(data);
        out.close();
        zip_source_t* source = zip_source_file(archive, QFile::encodeName(file).constData(), 0, -1);
        const zip_int64_t added = zip_file_add(archive, member.toUtf8().constData(), source, 0);
        zip_set_file_compression(archive, zip_uint64_t(added),
                                 compressible ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        made += size;
    }
    zip_close(archive);
    QDir(staging).removeRecursively();
    return made / MiB;
}

int run_ours(const char* archive, const char* checksum_url, const char* destination) {
    try {
        AutoUpdateService::verify_update_checksum(QString::fromLocal8Bit(archive),
                                                  QString::fromLocal8Bit(checksum_url), {});
        const auto zip = ZipArchive::open(QString::fromLocal8Bit(archive));
        QDir().mkpath(QString::fromLocal8Bit(destination));
        AutoUpdateService::_safe_extract_zip(*zip, QString::fromLocal8Bit(destination));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

void report(const char* name, std::vector<Sample> samples) {
    std::sort(samples.begin(), samples.end(), [](auto a, auto b) { return a.seconds < b.seconds; });
    long peak = 0;
    for (const Sample& s : samples)
        peak = std::max(peak, s.peak_kib);
    std::printf("  %-22s median %.3f s  (min %.3f, max %.3f)  peak RSS %ld KiB\n", name,
                samples[samples.size() / 2].seconds, samples.front().seconds,
                samples.back().seconds, peak);
}

double median_seconds(std::vector<Sample> samples) {
    std::sort(samples.begin(), samples.end(), [](auto a, auto b) { return a.seconds < b.seconds; });
    return samples[samples.size() / 2].seconds;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 5 && std::string(argv[1]) == "--ours")
        return run_ours(argv[2], argv[3], argv[4]);

    QCoreApplication app(argc, argv);
    const qint64 size_mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    const std::string self = QCoreApplication::applicationFilePath().toStdString();

    QTemporaryDir dir;
    httplib::Server server;
    const int port = server.bind_to_any_port("127.0.0.1");
    std::mutex checksum_mutex;
    std::string checksum_text;
    server.Get("/update.zip.sha256", [&](const httplib::Request&, httplib::Response& res) {
        const std::lock_guard lock(checksum_mutex);
        res.set_content(checksum_text, "text/plain");
    });
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string checksum_url =
        "http://127.0.0.1:" + std::to_string(port) + "/update.zip.sha256";

    // A smaller archive too: peak memory must not grow with the archive's size.
    for (const qint64 size : {size_mb / 4, size_mb}) {
        const QString archive = dir.filePath(QStringLiteral("update.zip"));
        const qint64 made_mb = make_archive(archive, dir.filePath(QStringLiteral("staging")), size);
        {
            const std::lock_guard lock(checksum_mutex);
            checksum_text =
                AutoUpdateService::sha256_file(archive).toStdString() + "  update.zip\n";
        }
        std::printf("archive of %lld MB uncompressed, %lld MB on disk, %d rounds\n", made_mb,
                    QFileInfo(archive).size() / MiB, rounds);

        const std::string zip = archive.toStdString();
        const std::string out = dir.filePath(QStringLiteral("out")).toStdString();
        const QString peak_file = dir.filePath(QStringLiteral("peak"));
        std::vector<Sample> ours, theirs;
        for (int round = 0; round < rounds; ++round) {
            const auto run_ours_once = [&] {
                ours.push_back(run_child({self, "--ours", zip, checksum_url, out}, peak_file));
                QDir(QString::fromStdString(out)).removeRecursively();
            };
            const auto run_theirs_once = [&] {
                theirs.push_back(run_child({"sh", "-c",
                                            "sha256sum '" + zip + "' >/dev/null && unzip -q '" +
                                                zip + "' -d '" + out + "'"},
                                           peak_file));
                QDir(QString::fromStdString(out)).removeRecursively();
            };
            // Alternate who goes first, so neither always meets a warm page cache.
            if (round % 2 == 0) {
                run_ours_once();
                run_theirs_once();
            } else {
                run_theirs_once();
                run_ours_once();
            }
        }
        report("ours", ours);
        report("sha256sum + unzip -q", theirs);
        std::printf("  ratio of medians: %.2f\n\n", median_seconds(ours) / median_seconds(theirs));
    }
    server.stop();
    serving.join();
    return 0;
}
