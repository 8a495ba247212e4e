#pragma once

#include "pair_outcome.h"
#include "pair_verdict.h"

#include <QDateTime>
#include <QFile>
#include <QLockFile>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class BackgroundSync;
// The record of one bulk run in reports/ of the data folder, written ahead of the run: before
// a request leaves, each pair it carries gets a line that names the request, and once its
// answer is in, the pair's outcome line. Every line is handed to the operating system before
// the call that writes it returns, and synced to the disk right after on a thread of its own,
// so a crash loses nothing written and a power cut at most the lines of the request in flight.
// A report without its end line belongs to a run that never ended (or to one still running:
// its lock file says which). The run's worker writes the lines while the window finishes the
// report: safe to use from two threads.
class RunReport {
public:
    using Clock = std::function<QDateTime()>;
    enum class End { Finished, Stopped, Closed, Relogin, Failed };
    enum class Format { Text, Csv };

    // reports/ in the data folder.
    static QString default_dir();

    // Starts the report of a run of action_type over pair_count pairs, in dir (made if
    // missing), named by the start time and the action. Null, with *error, when it cannot.
    static std::unique_ptr<RunReport> create(const QString& dir, const QString& action_type,
                                             int pair_count, QString* error = nullptr,
                                             Clock clock = {});
    // A report never finished is finished as closed.
    ~RunReport();
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    // Just before request number `request` leaves: a line for each pair it carries, saying
    // too when it goes again with a captcha's answer, and of a pair resent after an unknown
    // result that an earlier request may have carried it out.
    void sent(int request, const PairOutcomes& pairs, bool after_captcha = false);
    // One pair's line, tried or not.
    void add(const PairOutcome& outcome);
    // The lines of several pairs (a request's), in one write.
    void add(const PairOutcomes& outcomes);
    // A line of its own that counts no pair (a reconciliation with VK).
    void note(const QString& line);
    // The totals and the end line; pairs whose request had no answer yet end with their result
    // unknown, pairs never added count as not tried. Once.
    void finish(End end);

    const QString& path() const { return m_path; }
    PairCounts counts() const;
    // Why the report could not be written on, if it could not; the run goes on regardless.
    QString error() const;

    // Ends every report in dir that a process now gone left without its end line (the pairs
    // of a request it left under way with their result unknown), and returns the newest of
    // them (empty if none), for the start-up to mention.
    static QString seal_unfinished(const QString& dir, Clock clock = {});

    // What a finished report says of its run, read back for a later check against VK.
    struct Record {
        QString action_type;
        // Its pairs whose result is unknown, as it names them (chat, user, why), in its order.
        PairOutcomes unknown;
    };
    // None, with *error in Russian, when the file cannot be read or is not such a report.
    static std::optional<Record> read_record(const QString& path, QString* error = nullptr);

    // Lines of their own added to a report already finished (a later reconciliation with VK).
    // Empty on success, else why not.
    static QString append_notes(const QString& path, const QStringList& lines);
    // Writes the report at source to target, as it is or as CSV. Empty on success, else why not.
    static QString export_to(const QString& source, const QString& target, Format format);
    // CSV for a ".csv" target, text otherwise.
    static Format format_for(const QString& target);

private:
    RunReport(QString action_type, int pair_count, Clock clock);
    bool write_line(const QString& line);
    QString now() const;

    const QString m_action_type;
    const int m_pair_count;
    const Clock m_clock;
    QString m_path;
    QFile m_file;
    std::unique_ptr<BackgroundSync> m_sync;
    std::unique_ptr<QLockFile> m_lock;
    mutable std::mutex m_mutex;
    PairCounts m_counts;
    // The sent lines of the pairs whose answer is not in yet.
    QList<QStringList> m_in_flight;
    QString m_error;
    bool m_finished = false;
};
