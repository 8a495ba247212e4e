#pragma once

#include <QByteArray>
#include <QList>
#include <QtEndian>
#include <optional>

namespace test_support {

// One member of a hand-made zip archive. The fields let a test forge what real tools
// never write: a local header naming another file, a link, a size that lies.
struct ZipEntry {
    ZipEntry(QByteArray name_, QByteArray data_ = {}, quint32 unix_mode_ = 0100644,
             std::optional<QByteArray> local_name_ = {}, std::optional<quint32> declared_size_ = {})
        : name(std::move(name_)), data(std::move(data_)), local_name(std::move(local_name_)),
          unix_mode(unix_mode_), declared_size(declared_size_) {}

    QByteArray name;
    QByteArray data;
    std::optional<QByteArray> local_name; // unset: the same as name
    quint32 unix_mode = 0100644;          // stored in the external attributes
    std::optional<quint32> declared_size; // unset: data's real size
};

inline quint32 crc32_of(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A zip archive of stored (uncompressed) members, made by Unix version 3.0.
inline QByteArray build_zip(const QList<ZipEntry>& entries) {
    const auto put16 = [](QByteArray& out, quint32 value) {
        out.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
    };
    const auto put32 = [&](QByteArray& out, quint32 value) {
        put16(out, value & 0xFFFF);
        put16(out, value >> 16);
    };
    QByteArray archive;
    QByteArray directory;
    for (const ZipEntry& entry : entries) {
        const quint32 offset = quint32(archive.size());
        const quint32 crc = crc32_of(entry.data);
        const quint32 size = entry.declared_size.value_or(quint32(entry.data.size()));
        const QByteArray local_name = entry.local_name.value_or(entry.name);
        const quint32 utf8_flag = 0x0800;

        put32(archive, 0x04034b50);
        put16(archive, 20);
        put16(archive, utf8_flag);
        put16(archive, 0); // stored
        put32(archive, 0); // time and date
        put32(archive, crc);
        put32(archive, quint32(entry.data.size()));
        put32(archive, size);
        put16(archive, quint32(local_name.size()));
        put16(archive, 0);
        archive += local_name;
        archive += entry.data;

        put32(directory, 0x02014b50);
        put16(directory, 0x031E);
        put16(directory, 20);
        put16(directory, utf8_flag);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, quint32(entry.data.size()));
        put32(directory, size);
        put16(directory, quint32(entry.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, entry.unix_mode << 16);
        put32(directory, offset);
        directory += entry.name;
    }
    const quint32 directory_offset = quint32(archive.size());
    archive += directory;
    const quint32 count = quint32(qMin<qsizetype>(entries.size(), 0xFFFF));
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, count);
    put16(archive, count);
    put32(archive, quint32(directory.size()));
    put32(archive, directory_offset);
    put16(archive, 0);
    return archive;
}

} // namespace test_support
