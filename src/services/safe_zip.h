#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>
#include <stdexcept>
#include <vector>

// Unpacking of untrusted zip archives. Every member is checked before the first byte is
// written: its name (read from the central directory ourselves, so a NUL or a local header
// that names another file cannot hide), its kind (no symbolic links) and the archive's size.

// The archive cannot be read: not a zip file, damaged, or a member that fails its CRC.
class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The archive is readable but refused: a member path leaving the destination, a link,
// or a zip bomb. Nothing has been written when this is thrown by the checks.
class UnsafeArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ZipLimits {
    qint64 max_total_bytes = qint64(2) * 1024 * 1024 * 1024;
    qint64 max_members = 100000;
};

class ZipArchive {
public:
    struct Member {
        QString name;           // as stored, decoded from UTF-8
        QStringList components; // the checked relative path; empty for a skipped member
        bool is_directory = false;
        qint64 size = 0; // uncompressed, as declared
    };

    // Opens and checks the archive. Throws ZipError or UnsafeArchiveError.
    static std::unique_ptr<ZipArchive> open(const QString& path, const ZipLimits& limits = {});
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    const std::vector<Member>& members() const { return m_members; }

    // Writes every member below destination_dir (which must exist), using the checked
    // components only. Throws ZipError, or FileError when a file cannot be written.
    void extract_to(const QString& destination_dir) const;

private:
    struct Handle;
    explicit ZipArchive(std::unique_ptr<Handle> handle, std::vector<Member> members);

    std::unique_ptr<Handle> m_handle;
    std::vector<Member> m_members;
};

// The relative path a member name stands for: its components between "/" or "\\" (empty
// ones and "." dropped). Unsafe when the name is absolute, has a ".." component, or holds a
// control character (NUL included) or a colon anywhere (drive letters, alternate data
// streams). ZipArchive::open also refuses names that differ only by letter case.
struct MemberPath {
    bool safe = false;
    QStringList components;
};
MemberPath check_member_path(const QString& name);
