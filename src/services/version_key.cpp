#include "version_key.h"

#include <QRegularExpression>
#include <limits>

namespace {

bool is_number(const QString& identifier) {
    for (const QChar c : identifier) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return !identifier.isEmpty();
}

// Numbers of any length, without converting them: fewer digits is smaller.
std::strong_ordering compare_numbers(QString left, QString right) {
    while (left.size() > 1 && left.startsWith(u'0'))
        left.remove(0, 1);
    while (right.size() > 1 && right.startsWith(u'0'))
        right.remove(0, 1);
    if (left.size() != right.size())
        return left.size() <=> right.size();
    return left.compare(right) <=> 0;
}

std::strong_ordering compare_identifiers(const QString& left, const QString& right) {
    const bool left_number = is_number(left);
    const bool right_number = is_number(right);
    if (left_number && right_number)
        return compare_numbers(left, right);
    if (left_number != right_number)
        return left_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return left.compare(right) <=> 0;
}

} // namespace

VersionKey _version_key(const QString& version_text) {
    static const QRegularExpression core(QStringLiteral("[0-9]+(?:\\.[0-9]+)*"));
    static const QRegularExpression leading_separators(QStringLiteral("^[^0-9A-Za-z]+"));
    VersionKey key;
    const QRegularExpressionMatch match = core.match(version_text);
    if (!match.hasMatch())
        return key;
    const QStringList numbers = match.captured().split(u'.');
    for (qsizetype index = 0; index < qsizetype(key.numbers.size()) && index < numbers.size();
         ++index) {
        bool ok = false;
        const quint64 value = numbers[index].toULongLong(&ok);
        key.numbers[size_t(index)] = ok ? value : std::numeric_limits<quint64>::max();
    }
    QString rest = version_text.mid(match.capturedEnd()).section(u'+', 0, 0);
    rest.remove(leading_separators);
    if (!rest.isEmpty())
        key.pre_release = rest.toLower().split(u'.', Qt::SkipEmptyParts);
    return key;
}

std::strong_ordering compare_versions(const VersionKey& left, const VersionKey& right) {
    if (const auto order = left.numbers <=> right.numbers; order != 0)
        return order;
    // A release ranks above its own pre-releases.
    if (left.pre_release.isEmpty() != right.pre_release.isEmpty())
        return left.pre_release.isEmpty() ? std::strong_ordering::greater
                                          : std::strong_ordering::less;
    for (qsizetype index = 0; index < left.pre_release.size() && index < right.pre_release.size();
         ++index) {
        if (const auto order =
                compare_identifiers(left.pre_release[index], right.pre_release[index]);
            order != 0)
            return order;
    }
    return left.pre_release.size() <=> right.pre_release.size();
}

bool _is_newer_version(const QString& latest_version, const QString& current_version) {
    return compare_versions(_version_key(latest_version), _version_key(current_version)) > 0;
}
