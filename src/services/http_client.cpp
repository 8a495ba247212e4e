#include "http_client.h"

#include "app_version.h"
#include "errors.h"

#include <QSaveFile>
#include <QUrl>
#include <atomic>
#include <curl/curl.h>
#include <functional>
#include <mutex>

namespace http {
namespace {

std::atomic<bool> g_aborted{false};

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

int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return g_aborted.load(std::memory_order_relaxed) ? 1 : 0;
}

using BodySink = std::function<bool(const char* data, size_t size)>;

size_t on_body(char* data, size_t size, size_t count, void* user) {
    const size_t bytes = size * count;
    return (*static_cast<BodySink*>(user))(data, bytes) ? bytes : 0;
}

long response_status(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

bool is_success(long status) {
    return status >= 200 && status < 300;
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

// Runs one transfer on this thread's handle, handing the body to sink.
// Throws NetworkError when no complete HTTP answer arrived. Returns the status.
long perform(const QString& url, const Options& options, const QByteArray* form_body,
             BodySink& sink) {
    if (g_aborted.load())
        throw NetworkError("Request to " + host_of(url) + " aborted");

    CURL* curl = thread_handle();
    curl_easy_reset(curl);

    const QByteArray url_bytes = url.toUtf8();
    const HeaderList headers(options.headers);
    char error_buffer[CURL_ERROR_SIZE] = {};
    static const std::string user_agent = std::string("QuillmarChatManager/") + APP_VERSION;

    curl_easy_setopt(curl, CURLOPT_URL, url_bytes.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_seconds);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (form_body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(form_body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form_body->constData());
    }

    const CURLcode code = curl_easy_perform(curl);
    // The handle outlives this call: drop pointers to our locals.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

    if (code == CURLE_OK)
        return response_status(curl);
    if (code == CURLE_WRITE_ERROR)
        return -1; // the sink refused the data; its owner reports why
    if (code == CURLE_ABORTED_BY_CALLBACK)
        throw NetworkError("Request to " + host_of(url) + " aborted");

    throw NetworkError(failure_message(url, code, error_buffer));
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

void abort_all_transfers() {
    g_aborted.store(true);
}

void allow_transfers() {
    g_aborted.store(false);
}

QByteArray form_encode(const QString& text) {
    return QUrl::toPercentEncoding(text);
}

} // namespace http
