#pragma once

#include <stdexcept>
#include <string>

// Failures that are not answers of the VK API. Messages are UTF-8 and technical: callers
// that show them to the operator word them in Russian from kind() / status().

// The request never got a usable HTTP answer: refused connection, DNS, TLS, time-out,
// aborted, a refused redirect or a body over its limit.
class NetworkError : public std::runtime_error {
public:
    enum class Kind { Connect, Timeout, Tls, Aborted, Redirect, TooLarge, Other };

    explicit NetworkError(const std::string& message, Kind kind = Kind::Other)
        : std::runtime_error(message), m_kind(kind) {}
    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

// The server answered with a status outside 2xx.
class HttpStatusError : public std::runtime_error {
public:
    HttpStatusError(long status, const std::string& message)
        : std::runtime_error(message), m_status(status) {}
    long status() const noexcept { return m_status; }

private:
    long m_status;
};

// The server answered 2xx with a body we cannot use (not JSON, unexpected shape).
class BadResponseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A VK call was asked for while no VK API client exists (signed out).
class NotSignedInError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file could not be read or written.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
