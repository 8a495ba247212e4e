#pragma once

#include <stdexcept>
#include <string>

// Failures that are not answers of the VK API. Messages are UTF-8.

// The request never got an HTTP answer: refused connection, DNS, TLS, time-out, aborted.
class NetworkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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

// A file could not be read or written.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
