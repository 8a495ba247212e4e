#include "http_client.h"

#include "app_version.h"
#include "endpoint_policy.h"
#include "errors.h"

#include <QSaveFile>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <curl/curl.h>
#include <functional>
#include <mutex>

namespace http {
namespace {

thread_local const std::atomic<bool>* t_cancel = nullptr;

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One easy handle per thread: curl_easy_reset keeps its connection cache, so
// consecutive calls on a thread reuse the open connection.
class ThreadHandle {
public:
    ThreadHandle() {
        ensure_curl_initialised();
        m_curl = curl_easy_init();
    }
    ~ThreadHandle() {
        if (m_curl)
            curl_easy_cleanup(m_curl);
    }
    ThreadHandle(const ThreadHandle&) = delete;
    ThreadHandle& operator=(const ThreadHandle&) = delete;

    CURL* get() const { return m_curl; }

private:
    CURL* m_curl = nullptr;
};

CURL* thread_handle() {
    thread_local ThreadHandle handle;
    if (!handle.get())
        throw NetworkError("Could not create an HTTP handle");
    return handle.get();
}

// Only the host goes into error texts: a URL's query may hold secrets.
std::string host_of(const QString& url) {
    const QString host = QUrl(url).host();
    return host.isEmpty() ? std::string("(no host)") : host.toStdString();
}

class HeaderList {
public:
    explicit HeaderList(const QList<QByteArray>& headers) {
        // Small form posts should not wait for "100 Continue".
        m_list = curl_slist_append(m_list, "Expect:");
        for (const QByteArray& header : headers)
            m_list = curl_slist_append(m_list, header.constData());
    }
    ~HeaderList() { curl_slist_free_all(m_list); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;

    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

using BodySink = std::function<bool(const char* data, size_t size)>;

long response_status(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

bool is_success(long status) {
    return status >= 200 && status < 300;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A form body that curl reads once: a second send (on a fresh connection after a kept-alive
// one closed) needs a rewind, which is refused, so the request is never sent twice.
struct SingleSendBody {
    const QByteArray* bytes = nullptr;
    qsizetype sent = 0;
    bool resend_refused = false;
};

size_t on_body_read(char* buffer, size_t size, size_t count, void* user) {
    auto& body = *static_cast<SingleSendBody*>(user);
    const size_t chunk =
        std::min(size * count, static_cast<size_t>(body.bytes->size() - body.sent));
    std::memcpy(buffer, body.bytes->constData() + body.sent, chunk);
    body.sent += static_cast<qsizetype>(chunk);
    return chunk;
}

int on_body_seek(void* user, curl_off_t offset, int origin) {
    auto& body = *static_cast<SingleSendBody*>(user);
    if (origin != SEEK_SET || offset != 0 || body.sent > 0) {
        body.resend_refused = true;
        return CURL_SEEKFUNC_FAIL;
    }
    return CURL_SEEKFUNC_OK;
}

// What the curl callbacks of one transfer share.
struct Transfer {
    CURL* curl = nullptr;
    const Options* options = nullptr;
    BodySink* sink = nullptr;
    const std::atomic<bool>* thread_cancel = nullptr;
    qint64 received = 0;
    bool too_large = false;
};

bool cancelled(const Options& options, const std::atomic<bool>* thread_flag) {
    return (options.cancel && options.cancel->load(std::memory_order_relaxed)) ||
           (thread_flag && thread_flag->load(std::memory_order_relaxed));
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& transfer = *static_cast<Transfer*>(user);
    return cancelled(*transfer.options, transfer.thread_cancel) ? 1 : 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const long status = response_status(transfer.curl);
    if (is_redirect(status))
        return bytes; // the body of a redirect is never wanted
    transfer.received += static_cast<qint64>(bytes);
    const qint64 limit = transfer.options->max_body_bytes;
    if (limit > 0 && transfer.received > limit) {
        transfer.too_large = true;
        return 0;
    }
    if (!(*transfer.sink)(data, bytes))
        return 0;
    if (transfer.options->progress && is_success(status)) {
        curl_off_t total = -1;
        curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        transfer.options->progress(transfer.received, total >= 0 ? qint64(total) : -1);
    }
    return bytes;
}

NetworkError::Kind kind_of(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return NetworkError::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
        return NetworkError::Kind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return NetworkError::Kind::Tls;
    case CURLE_ABORTED_BY_CALLBACK:
        return NetworkError::Kind::Aborted;
    default:
        return NetworkError::Kind::Other;
    }
}

[[noreturn]] void throw_status_error(long status, const QString& url) {
    throw HttpStatusError(status, "HTTP " + std::to_string(status) + " from " + host_of(url));
}

// curl's own detail names the host and the cause; it is left out in the rare
// case that it quotes the URL's query.
std::string failure_message(const QString& url, CURLcode code, const std::string& detail) {
    std::string message = "Request to " + host_of(url) + " failed: " + curl_easy_strerror(code);
    const std::string query = QUrl(url).query(QUrl::FullyEncoded).toStdString();
    if (!detail.empty() && (query.empty() || detail.find(query) == std::string::npos))
        message += " (" + detail + ")";
    return message;
}

[[noreturn]] void throw_aborted(const QString& url) {
    throw NetworkError("Request to " + host_of(url) + " aborted", NetworkError::Kind::Aborted);
}

// One request on this thread's handle, no redirect followed; the body goes to sink.
// Returns the status, or -1 when the sink refused the data.
long perform_once(const QString& url, const Options& options, const QByteArray* form_body,
                  BodySink& sink) {
    if (cancelled(options, t_cancel))
        throw_aborted(url);

    CURL* curl = thread_handle();
    curl_easy_reset(curl);

    const QByteArray url_bytes = url.toUtf8();
    const HeaderList headers(options.headers);
    char error_buffer[CURL_ERROR_SIZE] = {};
    static const std::string user_agent = std::string("QuillmarChatManager/") + APP_VERSION;

    curl_easy_setopt(curl, CURLOPT_URL, url_bytes.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed by perform(), which checks every target first.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_seconds);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    Transfer transfer{curl, &options, &sink, t_cancel};
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    SingleSendBody single_send{form_body};
    if (form_body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(form_body->size()));
        if (options.resend_if_dropped) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form_body->constData());
        } else {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_body_read);
            curl_easy_setopt(curl, CURLOPT_READDATA, &single_send);
            curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, on_body_seek);
            curl_easy_setopt(curl, CURLOPT_SEEKDATA, &single_send);
        }
    }

    const CURLcode code = curl_easy_perform(curl);
    // The handle outlives this call: drop pointers to our locals.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, nullptr);

    if (code == CURLE_OK)
        return response_status(curl);
    if (code == CURLE_WRITE_ERROR && transfer.too_large)
        throw NetworkError("Answer from " + host_of(url) + " is larger than " +
                               std::to_string(options.max_body_bytes) + " bytes",
                           NetworkError::Kind::TooLarge);
    if (code == CURLE_WRITE_ERROR)
        return -1; // the sink refused the data; its owner reports why
    if (code == CURLE_ABORTED_BY_CALLBACK)
        throw_aborted(url);
    if (single_send.resend_refused)
        throw NetworkError("Request to " + host_of(url) +
                               " failed: the connection closed before an answer; the request "
                               "changes data and is not sent again",
                           NetworkError::Kind::Other);

    throw NetworkError(failure_message(url, code, error_buffer), kind_of(code));
}

// perform_once, following redirects as options allow. Throws NetworkError when no
// complete HTTP answer arrived. Returns the final status, or -1 as perform_once does.
long perform(const QString& url, const Options& options, const QByteArray* form_body,
             BodySink& sink) {
    QString current = url;
    const QByteArray* body = form_body;
    for (long hops = 0;; ++hops) {
        const long status = perform_once(current, options, body, sink);
        if (!is_redirect(status))
            return status;
        char* location = nullptr;
        curl_easy_getinfo(thread_handle(), CURLINFO_REDIRECT_URL, &location);
        if (!location)
            return status;
        const QString target = QString::fromUtf8(location);
        if (options.max_redirects <= 0)
            throw NetworkError("Redirect from " + host_of(current) + " refused",
                               NetworkError::Kind::Redirect);
        if (hops >= options.max_redirects)
            throw NetworkError("Too many redirects from " + host_of(url),
                               NetworkError::Kind::Redirect);
        if (!is_trusted_endpoint(QUrl(target)))
            throw NetworkError("Redirect from " + host_of(current) + " to an untrusted address (" +
                                   host_of(target) + ") refused",
                               NetworkError::Kind::Redirect);
        // As browsers do: 307 and 308 repeat the request, the others fetch the target.
        if (status != 307 && status != 308)
            body = nullptr;
        current = target;
    }
}

Response fetch(const QString& url, const QByteArray* form_body, const Options& options,
               bool allow_error_status) {
    Response response;
    BodySink sink = [&response](const char* data, size_t size) {
        response.body.append(data, static_cast<qsizetype>(size));
        return true;
    };
    response.status = perform(url, options, form_body, sink);
    if (!is_success(response.status) && !allow_error_status)
        throw_status_error(response.status, url);
    return response;
}

} // namespace

Response get(const QString& url, const Options& options, bool allow_error_status) {
    return fetch(url, nullptr, options, allow_error_status);
}

Response post_form(const QString& url, const QByteArray& form_body, const Options& options,
                   bool allow_error_status) {
    return fetch(url, &form_body, options, allow_error_status);
}

void download_to_file(const QString& url, const QString& file_path, const Options& options) {
    // QSaveFile writes beside the target and renames on commit, so a failed
    // download never leaves a file, nor a half-overwritten old one.
    QSaveFile file(file_path);
    const auto open_file = [&file] {
        return file.isOpen() || file.open(QIODevice::WriteOnly);
    };
    const auto file_error = [&] {
        return FileError("Could not write " + file_path.toStdString() + ": " +
                         file.errorString().toStdString());
    };
    BodySink sink = [&](const char* data, size_t size) {
        if (!is_success(response_status(thread_handle())))
            return true; // an error page: discarded
        return open_file() &&
               file.write(data, static_cast<qint64>(size)) == static_cast<qint64>(size);
    };

    const long status = perform(url, options, nullptr, sink);
    if (status < 0)
        throw file_error();
    if (!is_success(status))
        throw_status_error(status, url);
    if (!open_file() || !file.commit())
        throw file_error();
}

void set_thread_cancel_flag(const std::atomic<bool>* flag) {
    t_cancel = flag;
}

bool thread_cancel_requested() {
    return t_cancel && t_cancel->load();
}

QByteArray form_encode(const QString& text) {
    return QUrl::toPercentEncoding(text);
}

} // namespace http
