#include "safe_zip.h"

#include "errors.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <set>
#include <zip.h>

namespace {

constexpr quint32 kEndOfDirectory = 0x06054b50;
constexpr quint32 kZip64Locator = 0x07064b50;
constexpr quint32 kZip64EndOfDirectory = 0x06064b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kLocalHeader = 0x04034b50;
constexpr int kCentralHeaderSize = 46;
constexpr int kLocalHeaderSize = 30;
constexpr int kEndOfDirectorySize = 22;
constexpr quint32 kUnixFileType = 0170000;
constexpr quint32 kUnixSymlink = 0120000;
constexpr quint32 kUnixDirectory = 0040000;
constexpr quint32 kDosDirectory = 0x10;

bool is_control(QChar c) {
    return c.category() == QChar::Other_Control;
}

// Control characters made visible, so the text names the member unambiguously.
QString unsafe_text(const QString& name) {
    QString shown;
    for (const QChar c : name) {
        if (c == QChar(u'\0'))
            shown += QStringLiteral("\\0");
        else if (is_control(c))
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return QStringLiteral("Unsafe path in update archive: ") + shown;
}

[[noreturn]] void refuse(const QString& text) {
    throw UnsafeArchiveError(text.toStdString());
}

[[noreturn]] void damaged(const QString& path) {
    throw ZipError(QStringLiteral("Damaged zip archive: %1").arg(path).toStdString());
}

quint64 le(const char* p, int bytes) {
    quint64 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<quint8>(p[i]);
    return value;
}

// Reads exactly `size` bytes at `offset`, or fails as a damaged archive.
QByteArray read_at(QFile& file, qint64 offset, qint64 size) {
    if (offset < 0 || size < 0 || offset > file.size() || size > file.size() - offset ||
        !file.seek(offset))
        damaged(file.fileName());
    QByteArray bytes = file.read(size);
    if (bytes.size() != size)
        damaged(file.fileName());
    return bytes;
}

struct Directory {
    qint64 offset = 0;
    qint64 size = 0;
    quint64 entries = 0;
};

Directory find_directory(QFile& file) {
    const qint64 tail_size = qMin<qint64>(file.size(), kEndOfDirectorySize + 0xFFFF);
    const QByteArray tail = read_at(file, file.size() - tail_size, tail_size);
    qint64 at = tail.size() - kEndOfDirectorySize;
    while (at >= 0 && le(tail.constData() + at, 4) != kEndOfDirectory)
        --at;
    if (at < 0)
        damaged(file.fileName());
    const char* end = tail.constData() + at;
    Directory dir{qint64(le(end + 16, 4)), qint64(le(end + 12, 4)), le(end + 10, 2)};
    const bool zip64 = dir.entries == 0xFFFF || dir.size == 0xFFFFFFFF || dir.offset == 0xFFFFFFFF;
    if (!zip64)
        return dir;
    const qint64 end_offset = file.size() - tail_size + at;
    const QByteArray locator = read_at(file, end_offset - 20, 20);
    if (le(locator.constData(), 4) != kZip64Locator)
        damaged(file.fileName());
    const QByteArray end64 = read_at(file, qint64(le(locator.constData() + 8, 8)), 56);
    if (le(end64.constData(), 4) != kZip64EndOfDirectory)
        damaged(file.fileName());
    return {qint64(le(end64.constData() + 48, 8)), qint64(le(end64.constData() + 40, 8)),
            le(end64.constData() + 32, 8)};
}

// A central header field of 0xFFFFFFFF is given in the zip64 extra field instead, in the
// order uncompressed size, compressed size, local header offset.
void apply_zip64_extra(const char* extra, int length, quint64& size, quint64& compressed,
                       quint64& offset) {
    for (int at = 0; at + 4 <= length;) {
        const int id = int(le(extra + at, 2));
        const int field_length = int(le(extra + at + 2, 2));
        const char* field = extra + at + 4;
        at += 4 + field_length;
        if (id != 0x0001 || at > length)
            continue;
        int used = 0;
        for (quint64* value : {&size, &compressed, &offset}) {
            if (*value != 0xFFFFFFFF)
                continue;
            if (used + 8 > field_length)
                return;
            *value = le(field + used, 8);
            used += 8;
        }
    }
}

struct RawMember {
    QByteArray name;
    quint32 external_attributes = 0;
    quint64 size = 0;
    quint64 local_offset = 0;
};

std::vector<RawMember> read_directory(QFile& file, const ZipLimits& limits) {
    const Directory dir = find_directory(file);
    if (dir.entries > quint64(limits.max_members))
        refuse(QStringLiteral("В архиве обновления больше %1 файлов.").arg(limits.max_members));
    const QByteArray bytes = read_at(file, dir.offset, dir.size);
    std::vector<RawMember> members;
    members.reserve(dir.entries);
    qint64 at = 0;
    for (quint64 i = 0; i < dir.entries; ++i) {
        if (at + kCentralHeaderSize > bytes.size())
            damaged(file.fileName());
        const char* header = bytes.constData() + at;
        if (le(header, 4) != kCentralHeader)
            damaged(file.fileName());
        const int name_length = int(le(header + 28, 2));
        const int extra_length = int(le(header + 30, 2));
        const int comment_length = int(le(header + 32, 2));
        const qint64 record_size = kCentralHeaderSize + name_length + extra_length + comment_length;
        if (at + record_size > bytes.size())
            damaged(file.fileName());
        RawMember member;
        member.name = QByteArray(header + kCentralHeaderSize, name_length);
        member.external_attributes = quint32(le(header + 38, 4));
        member.size = le(header + 24, 4);
        quint64 compressed = le(header + 20, 4);
        member.local_offset = le(header + 42, 4);
        apply_zip64_extra(header + kCentralHeaderSize + name_length, extra_length, member.size,
                          compressed, member.local_offset);
        members.push_back(std::move(member));
        at += record_size;
    }
    return members;
}

QByteArray local_name(QFile& file, quint64 offset) {
    const QByteArray header = read_at(file, qint64(offset), kLocalHeaderSize);
    if (le(header.constData(), 4) != kLocalHeader)
        damaged(file.fileName());
    return read_at(file, qint64(offset) + kLocalHeaderSize, qint64(le(header.constData() + 26, 2)));
}

void check_total_size(const std::vector<RawMember>& members, const ZipLimits& limits) {
    quint64 total = 0;
    for (const RawMember& member : members) {
        total += member.size;
        if (member.size > quint64(limits.max_total_bytes) ||
            total > quint64(limits.max_total_bytes))
            refuse(QStringLiteral("Архив обновления слишком велик: больше %1 МБ после распаковки.")
                       .arg(limits.max_total_bytes / (1024 * 1024)));
    }
}

// On Windows names that differ only by letter case are one file: the later member would
// silently replace the earlier one, or land in a folder spelled another way. Every folder
// and file must keep one spelling, and no file may come twice.
class SpellingCheck {
public:
    void add(const ZipArchive::Member& member) {
        if (member.components.isEmpty())
            return;
        for (qsizetype length = 1; length <= member.components.size(); ++length) {
            const QString path = member.components.mid(0, length).join(u'/');
            const auto [it, inserted] = m_spellings.try_emplace(path.toCaseFolded(), path);
            if (!inserted && it->second != path)
                refuse(unsafe_text(member.name));
        }
        if (!member.is_directory &&
            !m_files.insert(member.components.join(u'/').toCaseFolded()).second)
            refuse(unsafe_text(member.name));
    }

private:
    std::map<QString, QString> m_spellings; // case-folded path -> its first spelling
    std::set<QString> m_files;
};

QString zip_error_text(zip_error_t* error) {
    return QString::fromUtf8(zip_error_strerror(error));
}

} // namespace

MemberPath check_member_path(const QString& name) {
    if (std::any_of(name.cbegin(), name.cend(), is_control) || name.contains(u':') ||
        name.startsWith(u'/') || name.startsWith(u'\\'))
        return {};
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    MemberPath path{true, {}};
    for (const QString& component : name.split(separators, Qt::SkipEmptyParts)) {
        if (component == u"..")
            return {};
        if (component != u".")
            path.components.append(component);
    }
    return path;
}

struct ZipArchive::Handle {
    zip_t* archive = nullptr;
    ~Handle() {
        if (archive)
            zip_discard(archive);
    }
};

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle, std::vector<Member> members)
    : m_handle(std::move(handle)), m_members(std::move(members)) {}

ZipArchive::~ZipArchive() = default;

std::unique_ptr<ZipArchive> ZipArchive::open(const QString& path, const ZipLimits& limits) {
    auto handle = std::make_unique<Handle>();
    int code = 0;
    handle->archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!handle->archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = zip_error_text(&error);
        zip_error_fini(&error);
        throw ZipError(text.toStdString());
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ZipError(file.errorString().toStdString());
    const std::vector<RawMember> raw = read_directory(file, limits);
    if (qint64(raw.size()) != zip_get_num_entries(handle->archive, 0))
        damaged(path);

    std::vector<Member> members;
    members.reserve(raw.size());
    SpellingCheck spelling;
    for (const RawMember& entry : raw) {
        Member member;
        member.name = QString::fromUtf8(entry.name);
        member.size = qint64(entry.size);
        if (member.name.isEmpty()) {
            members.push_back(std::move(member));
            continue;
        }
        const MemberPath checked = check_member_path(member.name);
        const quint32 unix_mode = entry.external_attributes >> 16;
        if (!checked.safe || (unix_mode & kUnixFileType) == kUnixSymlink)
            refuse(unsafe_text(member.name));
        const QByteArray local = local_name(file, entry.local_offset);
        if (local != entry.name)
            refuse(unsafe_text(member.name) +
                   QStringLiteral(" (local header: %1)").arg(QString::fromUtf8(local)));
        member.components = checked.components;
        member.is_directory = entry.name.endsWith('/') || entry.name.endsWith('\\') ||
                              (unix_mode & kUnixFileType) == kUnixDirectory ||
                              (entry.external_attributes & kDosDirectory);
        spelling.add(member);
        members.push_back(std::move(member));
    }
    check_total_size(raw, limits);
    return std::unique_ptr<ZipArchive>(new ZipArchive(std::move(handle), std::move(members)));
}

void ZipArchive::extract_to(const QString& destination_dir) const {
    const QDir destination(destination_dir);
    std::vector<char> buffer(1 << 20);
    for (std::size_t index = 0; index < m_members.size(); ++index) {
        const Member& member = m_members[index];
        if (member.components.isEmpty())
            continue;
        const QString target = destination.filePath(member.components.join(u'/'));
        if (member.is_directory) {
            if (!QDir().mkpath(target))
                throw FileError("Could not create " + target.toStdString());
            continue;
        }
        if (member.components.size() > 1 && !QDir().mkpath(QFileInfo(target).path()))
            throw FileError("Could not create " + QFileInfo(target).path().toStdString());

        zip_file_t* entry = zip_fopen_index(m_handle->archive, index, 0);
        if (!entry)
            throw ZipError(zip_error_text(zip_get_error(m_handle->archive)).toStdString());
        const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(entry, zip_fclose);
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw FileError("Could not write " + target.toStdString() + ": " +
                            out.errorString().toStdString());
        qint64 written = 0;
        for (;;) {
            const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
            if (got < 0)
                throw ZipError(zip_error_text(zip_file_get_error(entry)).toStdString());
            if (got == 0)
                break;
            written += got;
            // The declared sizes were checked against the limit; more data than declared
            // would slip past it.
            if (written > member.size)
                throw ZipError("Member larger than declared: " + member.name.toStdString());
            if (out.write(buffer.data(), got) != got)
                throw FileError("Could not write " + target.toStdString() + ": " +
                                out.errorString().toStdString());
        }
    }
}
