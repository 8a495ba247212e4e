#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Blocking HTTP over libcurl. One easy handle per thread keeps connections alive,
// so a run of calls on one thread pays for TLS once. Safe to call from several
// threads at once. Throws NetworkError or HttpStatusError (see errors.h).
namespace http {

struct Options {
    long connect_timeout_seconds = 10;
    // A transfer that receives no data for this long fails.
    long stall_timeout_seconds = 30;
    QList<QByteArray> headers;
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

// Makes every transfer in flight, and every later one, fail at once. Used when the program quits.
void abort_all_transfers();
// Undoes abort_all_transfers (tests).
void allow_transfers();

// application/x-www-form-urlencoded encoding of one key or value.
QByteArray form_encode(const QString& text);

} // namespace http
