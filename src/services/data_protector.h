#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>

// Raised when protecting or unprotecting fails; carries the system's message.
class DataProtectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Protects bytes for the current user (DPAPI on Windows).
class DataProtector {
public:
    virtual ~DataProtector() = default;
    virtual QByteArray protect(const QByteArray& data, const QString& description = {}) const = 0;
    virtual QByteArray unprotect(const QByteArray& data) const = 0;
};

// DPAPI on Windows; elsewhere every call throws "DPAPI is available only on Windows.".
std::shared_ptr<const DataProtector> platform_data_protector();
