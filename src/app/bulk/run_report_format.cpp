#include "run_report_format.h"

#include <QFile>
#include <QTextStream>
#include <algorithm>

namespace run_report_format {

QStringList column_names() {
    return {QStringLiteral("Время"),        QStringLiteral("ID чата"),
            QStringLiteral("Чат"),          QStringLiteral("ID пользователя"),
            QStringLiteral("Пользователь"), QStringLiteral("Итог"),
            QStringLiteral("Причина"),      QStringLiteral("Строка результата")};
}

namespace {

QString escaped(const QString& field) {
    QString result;
    result.reserve(field.size());
    for (const QChar c : field) {
        switch (c.unicode()) {
        case u'\\':
            result += QStringLiteral("\\\\");
            break;
        case u'\t':
            result += QStringLiteral("\\t");
            break;
        case u'\n':
            result += QStringLiteral("\\n");
            break;
        case u'\r':
            result += QStringLiteral("\\r");
            break;
        default:
            result += c;
        }
    }
    return result;
}

QString unescaped(const QString& field) {
    // Most fields hold nothing escaped: they are taken as they are.
    if (!field.contains(u'\\'))
        return field;
    QString result;
    result.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const QChar c = field.at(i);
        if (c != u'\\' || i + 1 == field.size()) {
            result += c;
            continue;
        }
        const QChar next = field.at(++i);
        if (next == u't')
            result += u'\t';
        else if (next == u'n')
            result += u'\n';
        else if (next == u'r')
            result += u'\r';
        else
            result += next;
    }
    return result;
}

} // namespace

QString pair_line(const QStringList& fields) {
    QStringList parts;
    parts.reserve(fields.size());
    for (const QString& field : fields)
        parts.append(escaped(field));
    return parts.join(u'\t');
}

std::optional<QStringList> pair_fields(const QString& line) {
    const QStringList parts = line.split(u'\t');
    if (parts.size() != FIELD_COUNT)
        return std::nullopt;
    QStringList fields;
    fields.reserve(FIELD_COUNT);
    for (const QString& part : parts)
        fields.append(unescaped(part));
    return fields;
}

// The action type of an action line, "Действие: Исключение (remove)".
QString action_type_of(const QString& line) {
    if (!line.endsWith(u')'))
        return {};
    const qsizetype open = line.lastIndexOf(QStringLiteral(" ("));
    return open < ACTION_PREFIX.size() ? QString() : line.mid(open + 2).chopped(1);
}

bool ended_by_its_tail(const QString& path) {
    constexpr qint64 TAIL_BYTES = 64 * 1024;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 from = std::max<qint64>(0, file.size() - TAIL_BYTES);
    if (!file.seek(from))
        return false;
    QList<QByteArray> lines = file.readAll().split('\n');
    if (from > 0 && !lines.isEmpty())
        lines.removeFirst(); // begun before the tail
    const QByteArray end = END_PREFIX.toUtf8();
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (it->startsWith(end))
            return true;
        // A pair's line after any end line: the run went on writing.
        if (it->count('\t') == FIELD_COUNT - 1)
            return false;
    }
    return false;
}

std::optional<Parsed> read(const QString& path, QString* error) {
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(QStringLiteral("файл не открывается (") + file.errorString() + u')');
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    const QString columns = column_names().join(u'\t');
    // The header is a few short lines: a file that has not ended it by then is not a report,
    // and is not read on (however long its lines).
    constexpr int HEADER_LINES = 8;
    constexpr qint64 HEADER_LINE_LENGTH = 1024;
    Parsed parsed;
    QString line;
    if (!in.readLineInto(&line, HEADER_LINE_LENGTH) || line != TITLE)
        return fail(QStringLiteral("это не отчёт о массовой операции"));
    for (int header_line = 1;; ++header_line) {
        if (header_line == HEADER_LINES || !in.readLineInto(&line, HEADER_LINE_LENGTH))
            return fail(QStringLiteral("в отчёте нет строки с названиями столбцов"));
        if (line == columns)
            break;
        if (line.startsWith(PAIR_COUNT_PREFIX))
            parsed.pair_count = line.mid(PAIR_COUNT_PREFIX.size()).toInt();
        else if (line.startsWith(ACTION_PREFIX))
            parsed.action_type = action_type_of(line);
    }
    while (in.readLineInto(&line)) {
        if (line.startsWith(END_PREFIX)) {
            parsed.ended = true;
            continue;
        }
        std::optional<QStringList> fields = pair_fields(line);
        if (!fields)
            continue;
        // Chat and user name the pair.
        parsed.in_flight.removeIf([&fields](const QStringList& sent) {
            return sent.at(1) == fields->at(1) && sent.at(3) == fields->at(3);
        });
        if (fields->at(RESULT_FIELD) == SENT_RESULT)
            parsed.in_flight.append(*fields);
        else
            parsed.pairs.append(*fields);
    }
    return parsed;
}

} // namespace run_report_format
