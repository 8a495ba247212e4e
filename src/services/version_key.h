#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <array>
#include <compare>

// How release versions order, as semantic versioning orders them: the first three numbers
// first, then a release above any of its pre-releases, pre-releases compared identifier by
// identifier (numbers as numbers, below words). Text before the first digit and build
// metadata after "+" do not count; a text without digits is 0.0.0.
struct VersionKey {
    std::array<quint64, 3> numbers{}; // saturate when too large to hold
    QStringList pre_release;          // lower-cased identifiers; empty for a release
};

VersionKey _version_key(const QString& version_text);
std::strong_ordering compare_versions(const VersionKey& left, const VersionKey& right);
bool _is_newer_version(const QString& latest_version, const QString& current_version);
