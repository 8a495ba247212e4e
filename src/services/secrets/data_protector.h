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

// The system has no store for secrets to keep the token in (no Secret Service running):
// not a fault of this run, so the program says it once and keeps the token for the session.
class SecretStoreUnavailableError : public DataProtectionError {
public:
    using DataProtectionError::DataProtectionError;
};

// Protects bytes for the current user (DPAPI on Windows, the desktop's keyring elsewhere).
class DataProtector {
public:
    virtual ~DataProtector() = default;
    virtual QByteArray protect(const QByteArray& data, const QString& description = {}) const = 0;
    virtual QByteArray unprotect(const QByteArray& data) const = 0;
    // True when protect() keeps the secret itself and returns only the text that names it
    // (stored as it is), false when it returns the protected bytes (stored as Base64).
    virtual bool keeps_secret_elsewhere() const { return false; }
    // What protects the bytes, as the log names it ("DPAPI").
    virtual QString name() const = 0;
};

// DPAPI on Windows; elsewhere the Secret Service through QtKeychain, whose calls throw
// SecretStoreUnavailableError where none runs. `scope` tells apart the keyring entries of
// different data folders (DPAPI needs no such thing).
std::shared_ptr<const DataProtector> platform_data_protector(const QString& scope = {});
