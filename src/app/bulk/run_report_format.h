#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The layout of a run's report file: a few header lines, one tab-separated line per pair
// (tabs, line breaks and backslashes inside a field escaped), then the totals and an end line.
// Before each request leaves, every pair it carries has a line whose result is SENT_RESULT
// and whose reason names the request; the pair's outcome line follows once its answer is in.
namespace run_report_format {

inline constexpr int FIELD_COUNT = 8;

// The column line that ends the header, and the headings of the CSV export.
QStringList column_names();

inline const QString TITLE = QStringLiteral("Отчёт о массовой операции");
// "Действие: {label} ({action_type})"
inline const QString ACTION_PREFIX = QStringLiteral("Действие: ");
inline const QString TOTALS_PREFIX = QStringLiteral("Итого: ");
inline const QString END_PREFIX = QStringLiteral("Конец: ");
inline const QString PAIR_COUNT_PREFIX = QStringLiteral("Пар: ");
inline const QString SENT_RESULT = QStringLiteral("отправлено");
// The fields of a pair's line that hold its result, reason and result line.
inline constexpr int RESULT_FIELD = 5;
inline constexpr int REASON_FIELD = 6;
inline constexpr int LINE_FIELD = 7;

// One pair's line from its FIELD_COUNT fields.
QString pair_line(const QStringList& fields);
// The fields of a pair's line; none when the line is not one.
std::optional<QStringList> pair_fields(const QString& line);

// What a report file holds.
struct Parsed {
    QString action_type;      // as its header named it; empty when it named none
    int pair_count = 0;       // as its header announced
    QList<QStringList> pairs; // the fields of each pair's outcome line, in order
    // The sent lines of pairs that have no outcome line after them: their request was under
    // way when the writing stopped.
    QList<QStringList> in_flight;
    bool ended = false; // its end line is there
};

// Whether the report at path shows its end line among its last lines, where only notes follow
// it: a look at the file's tail, not a read of it. False when the tail cannot tell.
bool ended_by_its_tail(const QString& path);

// Reads the report at path; none (and *error, in Russian) when it cannot be read or is not a
// report: one begins with TITLE and ends its header with the column line.
std::optional<Parsed> read(const QString& path, QString* error);

} // namespace run_report_format
