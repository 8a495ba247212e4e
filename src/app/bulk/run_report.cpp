#include "run_report.h"

#include "app_paths.h"
#include "background_sync.h"
#include "bulk_texts.h"
#include "csv_text.h"
#include "run_report_format.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

const QString TIME_FORMAT = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString LOCK_SUFFIX = QStringLiteral(".lock");

QString end_text(RunReport::End end) {
    switch (end) {
    case RunReport::End::Finished:
        return QStringLiteral("операция завершена.");
    case RunReport::End::Stopped:
        return QStringLiteral("операция остановлена.");
    case RunReport::End::Closed:
        return QStringLiteral("операция прервана: программа закрыта.");
    case RunReport::End::Relogin:
        return QStringLiteral("операция прервана: нужен повторный вход в VK.");
    case RunReport::End::Failed:
        break;
    }
    return QStringLiteral("операция прервана ошибкой.");
}

PairResult result_named(const QString& name) {
    for (PairResult result : {PairResult::Done, PairResult::Skipped, PairResult::Failed}) {
        if (pair_result_name(result) == name)
            return result;
    }
    return PairResult::Untried;
}

// File names carry the action as it is only when it is a plain word.
QString file_name_action(const QString& action_type) {
    static const QRegularExpression plain(QStringLiteral("^[a-z]{1,16}$"));
    return plain.match(action_type).hasMatch() ? action_type : QStringLiteral("run");
}

QString totals_line(const PairCounts& counts) {
    return run_report_format::TOTALS_PREFIX + pair_counts_summary(counts);
}

QStringList pair_fields(const QString& time, const PairOutcome& pair, const QString& result,
                        const QString& reason, const QString& line) {
    return {time,
            QString::number(pair.chat_id),
            pair.chat_title,
            QString::number(pair.user_id),
            pair.user_name,
            result,
            reason,
            line};
}

// The number of the request a sent line names.
QString request_of(const QStringList& sent) {
    static const QRegularExpression number(QStringLiteral("\\d+"));
    return number.match(sent.at(run_report_format::REASON_FIELD)).captured();
}

// The outcome line of a pair whose request got no answer: failed, its result unknown.
QString unanswered_line(QStringList sent, const QString& time, const QString& why) {
    sent[0] = time;
    sent[run_report_format::RESULT_FIELD] = pair_result_name(PairResult::Failed);
    sent[run_report_format::REASON_FIELD] = UNKNOWN_RESULT + QStringLiteral(" (") + why + u')';
    sent[run_report_format::LINE_FIELD] = QString();
    return run_report_format::pair_line(sent);
}

// The pair a report's line names, as far as it names one: ids that are not plain positive
// numbers are no pair of a run.
std::optional<PairOutcome> pair_named(const QStringList& fields) {
    bool chat_ok = false;
    bool user_ok = false;
    PairOutcome pair;
    pair.chat_id = fields.at(1).toLongLong(&chat_ok);
    pair.chat_title = fields.at(2);
    pair.user_id = fields.at(3).toLongLong(&user_ok);
    pair.user_name = fields.at(4);
    if (!chat_ok || !user_ok || pair.chat_id <= 0 || pair.user_id <= 0)
        return std::nullopt;
    pair.tried = true;
    pair.line = fields.at(run_report_format::LINE_FIELD);
    return pair;
}

// Why a pair's result is unknown, from its reason "результат неизвестен (why)"; empty when
// the reason says it is known.
QString unknown_why(const QStringList& fields) {
    const QString& reason = fields.at(run_report_format::REASON_FIELD);
    if (fields.at(run_report_format::RESULT_FIELD) != pair_result_name(PairResult::Failed) ||
        !reason.startsWith(UNKNOWN_RESULT))
        return {};
    const QString why = reason.mid(UNKNOWN_RESULT.size());
    return why.startsWith(QStringLiteral(" (")) && why.endsWith(u')') ? why.mid(2).chopped(1)
                                                                      : reason;
}

QString write_whole(const QString& target, const QByteArray& bytes) {
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return {};
}

} // namespace

QString RunReport::default_dir() {
    return QDir(APP_DATA_DIR()).filePath(QStringLiteral("reports"));
}

RunReport::RunReport(QString action_type, int pair_count, Clock clock)
    : m_action_type(std::move(action_type)), m_pair_count(pair_count),
      m_clock(clock ? std::move(clock) : Clock(&QDateTime::currentDateTime)) {}

std::unique_ptr<RunReport> RunReport::create(const QString& dir, const QString& action_type,
                                             int pair_count, QString* error, Clock clock) {
    std::unique_ptr<RunReport> report(new RunReport(action_type, pair_count, std::move(clock)));
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return nullptr;
    };
    if (!QDir().mkpath(dir))
        return fail(QStringLiteral("не удалось создать папку ") + QDir::toNativeSeparators(dir));

    const QDateTime start = report->m_clock();
    const QString stem = start.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + u'_' +
                         file_name_action(action_type);
    // Two runs in one second get a number; NewOnly never takes over another run's file.
    for (int attempt = 1;; ++attempt) {
        const QString name = attempt == 1 ? stem : stem + u'_' + QString::number(attempt);
        report->m_path = QDir(dir).filePath(name + QStringLiteral(".txt"));
        report->m_file.setFileName(report->m_path);
        if (report->m_file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::NewOnly))
            break;
        if (!report->m_file.exists() || attempt == 100)
            return fail(report->m_file.errorString());
    }
    report->m_sync = std::make_unique<BackgroundSync>(report->m_file.handle());
    report->m_lock = std::make_unique<QLockFile>(report->m_path + LOCK_SUFFIX);
    report->m_lock->tryLock(0);

    const QStringList header{
        run_report_format::TITLE,
        run_report_format::ACTION_PREFIX + bulk_texts::action_label(action_type) +
            QStringLiteral(" (") + action_type + u')',
        QStringLiteral("Начало: ") + start.toString(TIME_FORMAT),
        run_report_format::PAIR_COUNT_PREFIX + QString::number(pair_count),
        run_report_format::column_names().join(u'\t'),
    };
    if (!report->write_line(header.join(u'\n')))
        return fail(report->m_error);
    return report;
}

RunReport::~RunReport() {
    finish(End::Closed);
}

QString RunReport::now() const {
    return m_clock().toString(TIME_FORMAT);
}

bool RunReport::write_line(const QString& line) {
    if (!m_error.isEmpty() || !m_file.isOpen())
        return false;
    const QByteArray bytes = (line + u'\n').toUtf8();
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        m_error = m_file.errorString();
        return false;
    }
    // In the operating system's hands now (a crash of this process loses nothing); on the
    // disk a sync later.
    m_sync->request();
    return true;
}

PairCounts RunReport::counts() const {
    const std::lock_guard lock(m_mutex);
    return m_counts;
}

QString RunReport::error() const {
    const std::lock_guard lock(m_mutex);
    return m_error;
}

void RunReport::sent(int request, const PairOutcomes& pairs, bool after_captcha) {
    const std::lock_guard lock(m_mutex);
    if (m_finished || pairs.isEmpty())
        return;
    const QString time = now();
    QString reason = QStringLiteral("запрос ") + QString::number(request);
    if (after_captcha)
        reason += QStringLiteral(", отправлен повторно после проверки VK");
    QStringList lines;
    for (const PairOutcome& pair : pairs) {
        const QStringList fields = pair_fields(
            time, pair, run_report_format::SENT_RESULT,
            pair.resent_after_unknown ? reason + QStringLiteral(", ") + RESENT_AFTER_UNKNOWN
                                      : reason,
            {});
        m_in_flight.removeIf([&fields](const QStringList& sent) {
            return sent.at(1) == fields.at(1) && sent.at(3) == fields.at(3);
        });
        m_in_flight.append(fields);
        lines.append(run_report_format::pair_line(fields));
    }
    // One write for the whole request: it is what the request waits for.
    write_line(lines.join(u'\n'));
}

void RunReport::add(const PairOutcome& outcome) {
    add(PairOutcomes{outcome});
}

void RunReport::add(const PairOutcomes& outcomes) {
    const std::lock_guard lock(m_mutex);
    if (m_finished || outcomes.isEmpty())
        return;
    const QString time = now();
    QStringList lines;
    for (const PairOutcome& outcome : outcomes) {
        const PairVerdict verdict = pair_verdict(m_action_type, outcome);
        m_counts.add(verdict.result);
        const QString chat_id = QString::number(outcome.chat_id);
        const QString user_id = QString::number(outcome.user_id);
        m_in_flight.removeIf([&](const QStringList& sent) {
            return sent.at(1) == chat_id && sent.at(3) == user_id;
        });
        lines.append(run_report_format::pair_line(pair_fields(
            time, outcome, pair_result_name(verdict.result), verdict.reason_text(), outcome.line)));
    }
    write_line(lines.join(u'\n'));
}

void RunReport::note(const QString& line) {
    const std::lock_guard lock(m_mutex);
    if (!m_finished)
        write_line(line);
}

void RunReport::finish(End end) {
    const std::lock_guard lock(m_mutex);
    if (m_finished)
        return;
    m_finished = true;
    QStringList lines;
    const QString time = now();
    for (const QStringList& sent : std::as_const(m_in_flight)) {
        const QString request = request_of(sent);
        const QString why =
            end == End::Closed
                ? QStringLiteral("программа закрыта до ответа на запрос %1").arg(request)
                : QStringLiteral("ответ на запрос %1 не получен").arg(request);
        lines.append(unanswered_line(sent, time, why));
        m_counts.add(PairResult::Failed);
    }
    m_in_flight.clear();
    m_counts.untried += std::max(0, m_pair_count - m_counts.total());
    lines.append(totals_line(m_counts) + u'\n' + run_report_format::END_PREFIX + time +
                 QStringLiteral(", ") + end_text(end));
    write_line(lines.join(u'\n'));
    m_sync.reset();
    m_file.close();
    if (m_lock)
        m_lock->unlock();
}

QString RunReport::seal_unfinished(const QString& dir, Clock clock) {
    if (!clock)
        clock = &QDateTime::currentDateTime;
    QString newest;
    const QFileInfoList reports =
        QDir(dir).entryInfoList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    for (const QFileInfo& info : reports) {
        // Most of them ended long ago: their tail says so without reading them through.
        if (run_report_format::ended_by_its_tail(info.filePath()))
            continue;
        QLockFile lock(info.filePath() + LOCK_SUFFIX);
        // Only a writer that is gone leaves its lock behind; a live one keeps its report.
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            continue;
        const std::optional<run_report_format::Parsed> parsed =
            run_report_format::read(info.filePath(), nullptr);
        if (!parsed || parsed->ended)
            continue;
        PairCounts counts;
        for (const QStringList& fields : parsed->pairs)
            counts.add(result_named(fields.at(run_report_format::RESULT_FIELD)));
        const QString time = clock().toString(TIME_FORMAT);
        QString ending;
        for (const QStringList& sent : parsed->in_flight) {
            ending += unanswered_line(sent, time,
                                      QStringLiteral("программа прекратила работу до ответа на "
                                                     "запрос ") +
                                          request_of(sent)) +
                      u'\n';
            counts.add(PairResult::Failed);
        }
        counts.untried += std::max(0, parsed->pair_count - counts.total());
        QFile file(info.filePath());
        if (!file.open(QIODevice::Append | QIODevice::Text))
            continue;
        QString how = QStringLiteral("отчёт не был завершён: программа прекратила работу во "
                                     "время операции");
        if (!parsed->in_flight.isEmpty())
            how += QStringLiteral("; результат неизвестен (пар: %1): их запрос был в пути")
                       .arg(parsed->in_flight.size());
        ending += totals_line(counts) + u'\n' + run_report_format::END_PREFIX + time +
                  QStringLiteral(", ") + how + QStringLiteral(".\n");
        file.write(ending.toUtf8());
        newest = info.filePath(); // names sort by start time
    }
    return newest;
}

QString RunReport::append_notes(const QString& path, const QStringList& lines) {
    QFile file(path);
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return file.errorString();
    const QByteArray bytes = (lines.join(u'\n') + u'\n').toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush())
        return file.errorString();
    return {};
}

std::optional<RunReport::Record> RunReport::read_record(const QString& path, QString* error) {
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QString unreadable;
    const std::optional<run_report_format::Parsed> parsed =
        run_report_format::read(path, &unreadable);
    if (!parsed)
        return fail(unreadable);
    static const QStringList actions{QStringLiteral("remove"), QStringLiteral("add"),
                                     QStringLiteral("admin")};
    if (!actions.contains(parsed->action_type))
        return fail(
            parsed->action_type.isEmpty()
                ? QStringLiteral("в отчёте не указано действие")
                : QStringLiteral("в отчёте неизвестное действие «%1»").arg(parsed->action_type));
    // A pair's last line is its outcome: one that leaves it unknown counts only while no
    // later line of the pair follows.
    QList<std::optional<PairOutcome>> unknown;
    QHash<std::pair<qint64, qint64>, qsizetype> unknown_at;
    for (const QStringList& fields : parsed->pairs) {
        std::optional<PairOutcome> pair = pair_named(fields);
        if (!pair)
            return fail(QStringLiteral("в отчёте повреждена строка пары (ID чата «%1», ID "
                                       "пользователя «%2»)")
                            .arg(fields.at(1), fields.at(3)));
        const auto key = std::pair(pair->chat_id, pair->user_id);
        if (const auto seen = unknown_at.constFind(key); seen != unknown_at.cend()) {
            unknown[*seen].reset();
            unknown_at.erase(seen);
        }
        pair->unknown = unknown_why(fields);
        if (pair->unknown.isEmpty())
            continue;
        unknown_at.insert(key, unknown.size());
        unknown.append(std::move(pair));
    }
    Record record{parsed->action_type, {}};
    for (std::optional<PairOutcome>& pair : unknown) {
        if (pair)
            record.unknown.append(std::move(*pair));
    }
    return record;
}

RunReport::Format RunReport::format_for(const QString& target) {
    return target.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive) ? Format::Csv
                                                                        : Format::Text;
}

QString RunReport::export_to(const QString& source, const QString& target, Format format) {
    if (format == Format::Text) {
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly))
            return file.errorString();
        return write_whole(target, file.readAll());
    }
    QString error;
    const std::optional<run_report_format::Parsed> parsed = run_report_format::read(source, &error);
    if (!parsed)
        return error;
    // The byte-order mark tells spreadsheets the file is UTF-8.
    QString csv =
        QChar(csv_text::BYTE_ORDER_MARK) + csv_text::row(run_report_format::column_names());
    for (const QStringList& fields : parsed->pairs)
        csv += csv_text::row(fields);
    return write_whole(target, csv.toUtf8());
}
