#include "errors.h"
#include "http_client.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <future>
#include <httplib.h>
#include <thread>
#include <tuple>

using namespace std::chrono_literals;

namespace {

// A small HTTP server on 127.0.0.1 whose handlers misbehave on purpose.
class LocalServer {
public:
    LocalServer() {
        m_server.Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
        });
        m_server.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::to_string(req.remote_port), "text/plain");
        });
        m_server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
        });
        m_server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/text");
        });
        // Sends the client wherever the query's "to" says, with the given status.
        m_server.Get("/redirect-to", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.get_param_value("status"));
            res.set_header("Location", req.get_param_value("to"));
        });
        m_server.Post("/redirect-post", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 307;
            res.set_header("Location", req.get_param_value("to"));
        });
        m_server.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/loop");
        });
        m_server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(100000, 'x'), "application/octet-stream");
        });
        m_server.Get("/status/500", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("server trouble", "text/plain");
        });
        m_server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        // Promises 1000 bytes, sends 10, then drops the connection.
        m_server.Get("/truncated", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1000, "application/octet-stream",
                                     [](size_t, size_t, httplib::DataSink& sink) {
                                         sink.write("0123456789", 10);
                                         return false;
                                     });
        });
        // Answers only when the test lets it (or after 10 s).
        m_server.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
            ++m_hanging;
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!m_release.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            --m_hanging;
            res.set_content("late", "text/plain");
        });
        // Connections the client keeps open hold the server's shutdown this long.
        m_server.set_keep_alive_timeout(1);
        m_server.set_keep_alive_max_count(1000);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~LocalServer() {
        release_hanging();
        while (!m_server.is_running()) // stop() is lost on a server not yet listening
            std::this_thread::sleep_for(1ms);
        m_server.stop();
        m_thread.join();
    }

    QString url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QLatin1String(path));
    }
    int port() const { return m_port; }
    bool hanging() const { return m_hanging.load() > 0; }
    // Lets every held request answer; later ones are held again.
    void release_hanging() {
        m_release.store(true);
        while (m_hanging.load() > 0)
            std::this_thread::sleep_for(1ms);
        m_release.store(false);
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<int> m_hanging{0};
    std::atomic<bool> m_release{false};
};

// The address of a server that has just shut down: connections are refused.
QString refused_url() {
    int port = 0;
    {
        LocalServer server;
        port = server.port();
    }
    return QStringLiteral("http://127.0.0.1:%1/x").arg(port);
}

const QString SECRET = QStringLiteral("s3cr3t-t0ken");

} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { m_server = std::make_unique<LocalServer>(); }
    void cleanupTestCase() { m_server.reset(); }
    void cleanup() { m_server->release_hanging(); }

    void get_returns_body_and_status() {
        LocalServer& server = *m_server;
        const http::Response response = http::get(server.url("/text"));
        QCOMPARE(response.status, 200L);
        QCOMPARE(response.body, QByteArray("hello"));
    }

    void get_follows_redirects() {
        LocalServer& server = *m_server;
        QCOMPARE(http::get(server.url("/redirect")).body, QByteArray("hello"));
    }

    void redirect_policy_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("followed");
        const QString here = m_server->url("/text");
        QTest::newRow("loopback http 302") << here << 302 << true;
        QTest::newRow("loopback http 308") << here << 308 << true;
        QTest::newRow("localhost")
            << QString(here).replace(QLatin1String("127.0.0.1"), QLatin1String("localhost")) << 301
            << true;
        QTest::newRow("plain http elsewhere")
            << QStringLiteral("http://example.com/x") << 302 << false;
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/x") << 302 << false;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << 302 << false;
        QTest::newRow("127 look-alike")
            << QStringLiteral("http://127.0.0.1.example.com/x") << 307 << false;
    }
    void redirect_policy() {
        QFETCH(QString, location);
        QFETCH(int, status);
        QFETCH(bool, followed);
        const QString url =
            m_server->url("/redirect-to") +
            QStringLiteral("?status=%1&to=%2")
                .arg(QString::number(status), QString::fromLatin1(http::form_encode(location)));
        if (followed) {
            QCOMPARE(http::get(url).body, QByteArray("hello"));
            return;
        }
        try {
            http::get(url);
            QFAIL("an untrusted redirect was followed");
        } catch (const NetworkError& error) {
            QCOMPARE(error.kind(), NetworkError::Kind::Redirect);
        }
    }

    void redirects_limited_or_refused() {
        LocalServer& server = *m_server;
        try {
            http::get(server.url("/loop"));
            QFAIL("a redirect loop ended");
        } catch (const NetworkError& error) {
            QCOMPARE(error.kind(), NetworkError::Kind::Redirect);
        }
        // A post whose body holds a secret never follows, not even to this machine.
        const QString to = QString::fromLatin1(http::form_encode(server.url("/echo")));
        http::Options no_redirects;
        no_redirects.max_redirects = 0;
        try {
            http::post_form(server.url("/redirect-post") + QStringLiteral("?to=") + to,
                            "access_token=" + SECRET.toUtf8(), no_redirects);
            QFAIL("the post was redirected");
        } catch (const NetworkError& error) {
            QCOMPARE(error.kind(), NetworkError::Kind::Redirect);
            QVERIFY(!QByteArray(error.what()).contains(SECRET.toUtf8()));
        }
    }

    void body_limit_and_progress() {
        LocalServer& server = *m_server;
        http::Options limited;
        limited.max_body_bytes = 1000;
        try {
            http::get(server.url("/big"), limited);
            QFAIL("a body over the limit was taken");
        } catch (const NetworkError& error) {
            QCOMPARE(error.kind(), NetworkError::Kind::TooLarge);
        }
        limited.max_body_bytes = 100000;
        qint64 last_received = 0;
        qint64 last_total = 0;
        limited.progress = [&](qint64 received, qint64 total) {
            QVERIFY(received > last_received);
            last_received = received;
            last_total = total;
        };
        QCOMPARE(http::get(server.url("/big"), limited).body.size(), 100000);
        QCOMPARE(last_received, 100000);
        QCOMPARE(last_total, 100000);
    }

    void cancel_flag_aborts_one_transfer() {
        LocalServer& server = *m_server;
        std::atomic<bool> cancel{false};
        auto transfer = std::async(std::launch::async, [&server, &cancel] {
            http::Options options;
            options.cancel = &cancel;
            try {
                http::get(server.url("/hang"), options);
                return NetworkError::Kind::Other;
            } catch (const NetworkError& error) {
                return error.kind();
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(server.hanging(), 5000);
        cancel.store(true);
        QCOMPARE(transfer.wait_for(5s), std::future_status::ready);
        QCOMPARE(transfer.get(), NetworkError::Kind::Aborted);
        // Other transfers are not touched by that flag.
        QCOMPARE(http::get(server.url("/text")).body, QByteArray("hello"));
    }

    void failure_kinds_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("kind");
        QTest::newRow("refused") << refused_url() << int(NetworkError::Kind::Connect);
        QTest::newRow("bad host") << QStringLiteral("http://no-such-host.invalid/x")
                                  << int(NetworkError::Kind::Connect);
    }
    void failure_kinds() {
        QFETCH(QString, url);
        QFETCH(int, kind);
        try {
            http::get(url);
            QFAIL("no failure");
        } catch (const NetworkError& error) {
            QCOMPARE(int(error.kind()), kind);
        }
    }

    void post_form_sends_body_as_form() {
        LocalServer& server = *m_server;
        const QByteArray body = "a=1&b=%D0%AF";
        const http::Response response = http::post_form(server.url("/echo"), body);
        QCOMPARE(response.body, QByteArray("application/x-www-form-urlencoded|a=1&b=%D0%AF"));
    }

    void calls_on_one_thread_reuse_the_connection() {
        LocalServer& server = *m_server;
        const QByteArray first_port = http::get(server.url("/port")).body;
        const QByteArray second_port = http::get(server.url("/port")).body;
        QCOMPARE(second_port, first_port);
    }

    void error_status_throws_with_status() {
        LocalServer& server = *m_server;
        try {
            http::get(server.url("/status/500"));
            QFAIL("no error");
        } catch (const HttpStatusError& error) {
            QCOMPARE(error.status(), 500L);
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("HTTP 500 from 127.0.0.1"));
        }
    }

    void error_status_is_returned_when_allowed() {
        LocalServer& server = *m_server;
        const http::Response response = http::get(server.url("/status/500"), {}, true);
        QCOMPARE(response.status, 500L);
        QCOMPARE(response.body, QByteArray("server trouble"));
    }

    void refused_connection_is_network_error() {
        QVERIFY_THROWS_EXCEPTION(NetworkError, http::get(refused_url()));
    }

    void stalled_answer_times_out() {
        LocalServer& server = *m_server;
        http::Options options;
        options.stall_timeout_seconds = 1;
        try {
            http::get(server.url("/hang"), options);
            QFAIL("no error");
        } catch (const NetworkError& error) {
            QVERIFY2(QByteArray(error.what()).contains("127.0.0.1"), error.what());
        }
    }

    void error_texts_never_show_the_query_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("http status") << QStringLiteral("status");
        QTest::newRow("refused") << QStringLiteral("refused");
        QTest::newRow("stalled") << QStringLiteral("stall");
        QTest::newRow("download 404") << QStringLiteral("download");
    }
    void error_texts_never_show_the_query() {
        QFETCH(QString, kind);
        LocalServer& server = *m_server;
        const QString query = QStringLiteral("?access_token=") + SECRET;
        http::Options options;
        options.stall_timeout_seconds = 1;
        QTemporaryDir dir;
        try {
            if (kind == QLatin1String("status"))
                http::get(server.url("/status/500") + query);
            else if (kind == QLatin1String("refused"))
                http::get(refused_url() + query);
            else if (kind == QLatin1String("stall"))
                http::get(server.url("/hang") + query, options);
            else
                http::download_to_file(server.url("/missing") + query,
                                       dir.filePath(QStringLiteral("f")));
            QFAIL("no error");
        } catch (const std::exception& error) {
            const QString text = QString::fromUtf8(error.what());
            QVERIFY2(text.contains(QLatin1String("127.0.0.1")), error.what());
            QVERIFY2(!text.contains(SECRET), error.what());
            QVERIFY2(!text.contains(QLatin1String("access_token")), error.what());
        }
    }

    void download_writes_file_on_success() {
        LocalServer& server = *m_server;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("page.txt"));
        http::download_to_file(server.url("/text"), path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("hello"));
    }

    void failed_download_leaves_no_file_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("404") << QByteArray("/missing");
        QTest::newRow("dropped mid-body") << QByteArray("/truncated");
    }
    void failed_download_leaves_no_file() {
        QFETCH(QByteArray, path);
        LocalServer& server = *m_server;
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("download.bin"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 http::download_to_file(server.url(path.constData()), target));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void failed_download_keeps_an_existing_file() {
        LocalServer& server = *m_server;
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("keep.txt"));
        QFile existing(target);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("old");
        existing.close();
        QVERIFY_THROWS_EXCEPTION(NetworkError,
                                 http::download_to_file(server.url("/truncated"), target));
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("old"));
    }

    // A worker's stop flag stops the transfer in flight and every later one of its thread.
    void thread_cancel_flag_stops_a_transfer_in_flight() {
        LocalServer& server = *m_server;
        std::atomic<bool> stop{false};
        auto transfers = std::async(std::launch::async, [&server, &stop] {
            http::set_thread_cancel_flag(&stop);
            std::string first;
            try {
                http::get(server.url("/hang"));
                first = "finished";
            } catch (const NetworkError& error) {
                first = error.what();
            }
            bool later_refused = false;
            try {
                http::get(server.url("/text"));
            } catch (const NetworkError&) {
                later_refused = true;
            }
            stop.store(false);
            const QByteArray after_reset = http::get(server.url("/text")).body;
            http::set_thread_cancel_flag(nullptr);
            return std::make_tuple(first, later_refused, after_reset);
        });
        QTRY_VERIFY_WITH_TIMEOUT(server.hanging(), 5000);
        stop.store(true);
        // The server would answer after 10 s; the stop must come well before.
        QCOMPARE(transfers.wait_for(5s), std::future_status::ready);
        const auto [first, later_refused, after_reset] = transfers.get();
        QVERIFY(QByteArray::fromStdString(first).contains("aborted"));
        QVERIFY(later_refused);
        QCOMPARE(after_reset, QByteArray("hello"));
    }

    void form_encode_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("plain") << QStringLiteral("abcXYZ019") << QByteArray("abcXYZ019");
        QTest::newRow("unreserved kept") << QStringLiteral("-._~") << QByteArray("-._~");
        QTest::newRow("separators")
            << QStringLiteral("a b&c=d+e") << QByteArray("a%20b%26c%3Dd%2Be");
        QTest::newRow("percent") << QStringLiteral("na%20me") << QByteArray("na%2520me");
        QTest::newRow("utf-8") << QStringLiteral("Я") << QByteArray("%D0%AF");
    }
    void form_encode() {
        QFETCH(QString, text);
        QFETCH(QByteArray, encoded);
        QCOMPARE(http::form_encode(text), encoded);
    }

private:
    std::unique_ptr<LocalServer> m_server;
};

QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_http_client.moc"
