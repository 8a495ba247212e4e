#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>

// Blocking HTTP over libcurl. One easy handle per thread keeps connections alive,
// so a run of calls on one thread pays for TLS once. Safe to call from several
// threads at once. Throws NetworkError or HttpStatusError (see errors.h).
namespace http {

struct Options {
    long connect_timeout_seconds = 10;
    // A transfer that receives no data for this long fails.
    long stall_timeout_seconds = 30;
    QList<QByteArray> headers;
    // Redirects followed at most this many times, each only to a trusted address (see
    // endpoint_policy.h); 0: a redirect answer fails with NetworkError::Kind::Redirect.
    long max_redirects = 5;
    // A body larger than this fails with NetworkError::Kind::TooLarge; 0: no limit.
    qint64 max_body_bytes = 0;
    // Set from any thread to abort this transfer (NetworkError::Kind::Aborted).
    const std::atomic<bool>* cancel = nullptr;
    // Called on the transfer's thread as a 2xx body arrives: bytes so far, and the whole
    // size or -1 when the server did not say.
    std::function<void(qint64 received, qint64 total)> progress;
    // curl sends a request again on a new connection when a kept-alive one closed before any
    // answer. False for a request that changes something: it is sent once, and such a drop
    // fails with NetworkError::Kind::Other instead.
    bool resend_if_dropped = true;
};

struct Response {
    long status = 0;
    QByteArray body;
};

// Any 2xx status is returned; other statuses throw HttpStatusError unless allow_error_status.
Response get(const QString& url, const Options& options = {}, bool allow_error_status = false);
Response post_form(const QString& url, const QByteArray& form_body, const Options& options = {},
                   bool allow_error_status = false);
// Streams the body into file_path; the file is created only once a 2xx status has arrived.
void download_to_file(const QString& url, const QString& file_path, const Options& options = {});

// Every transfer this thread starts from now on also stops when *flag is set (nullptr: none).
// A worker thread sets its stop flag here once, so every call it makes can be cut short.
void set_thread_cancel_flag(const std::atomic<bool>* flag);
// Whether this thread's cancel flag is set.
bool thread_cancel_requested();

// application/x-www-form-urlencoded encoding of one key or value.
QByteArray form_encode(const QString& text);

} // namespace http
