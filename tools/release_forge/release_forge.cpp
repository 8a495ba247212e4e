#include "release_forge.h"

#include "local_http_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <httplib.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace release_forge {

namespace {

const QString DOWNLOADS_PREFIX = QStringLiteral("/downloads/");

// A plain file name: nothing that could reach outside the asset folder.
bool is_plain_file_name(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0));
}

RecordedRequest record_of(const httplib::Request& req) {
    RecordedRequest request;
    request.method = QString::fromStdString(req.method);
    request.path = QString::fromStdString(req.path);
    request.target = QString::fromStdString(req.target);
    for (const auto& [name, value] : req.headers)
        request.headers.insert(QString::fromStdString(name).toLower(),
                               QString::fromStdString(value));
    return request;
}

struct Answer {
    int status = 200;
    QByteArray body;
    QByteArray content_type = "application/json; charset=utf-8";
    // An asset from the folder: streamed from this file instead of body.
    QString file_path;
};

// Streams a file in chunks, so a large archive never sits in memory whole.
void send_file(httplib::Response& res, const QString& path) {
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        res.status = 404;
        return;
    }
    res.status = 200;
    res.set_content_provider(
        static_cast<size_t>(file->size()), "application/octet-stream",
        [file](size_t offset, size_t length, httplib::DataSink& sink) {
            constexpr size_t CHUNK = 1 << 20;
            if (!file->seek(qint64(offset)))
                return false;
            const QByteArray chunk = file->read(qint64(std::min(length, CHUNK)));
            return !chunk.isEmpty() && sink.write(chunk.constData(), size_t(chunk.size()));
        });
}

Answer json_answer(const QJsonDocument& document, int status = 200) {
    return {status, document.toJson(QJsonDocument::Compact), "application/json; charset=utf-8", {}};
}

Answer not_found() {
    return json_answer(
        QJsonDocument(QJsonObject{{QStringLiteral("message"), QStringLiteral("Not Found")}}), 404);
}

} // namespace

struct Forge::Impl {
    Kind kind;
    QString owner;
    QString repo;

    mutable std::mutex mutex;
    QList<Release> releases;
    QMap<QString, QByteArray> assets;
    QString asset_folder;
    QList<std::pair<QString, Reply>> scripted;
    QList<RecordedRequest> recorded;

    local_http::Server http;

    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(http.port()); }
    QString repository_url() const {
        return base_url() + QLatin1Char('/') + owner + QLatin1Char('/') + repo;
    }
    QString releases_path() const {
        const QString repos = QStringLiteral("/repos/") + owner + QLatin1Char('/') + repo;
        return (kind == Kind::ApiV1 ? QStringLiteral("/api/v1") + repos : repos) +
               QStringLiteral("/releases");
    }

    void serve(const httplib::Request& req, httplib::Response& res);
    std::optional<Reply> take_scripted(const QString& path);
    Answer normal_answer(const QString& path) const;
    QByteArray releases_page() const;
    QJsonObject release_json(const Release& release) const;
    // Returns false when the forge stopped during the wait.
    bool wait(int milliseconds);
};

void Forge::Impl::serve(const httplib::Request& req, httplib::Response& res) {
    const RecordedRequest request = record_of(req);
    {
        std::lock_guard lock(mutex);
        recorded.append(request);
    }
    const std::optional<Reply> reply = take_scripted(request.path);
    if (reply && reply->kind == Reply::Kind::Delay)
        wait(reply->delay_ms);

    Answer answer = reply && reply->kind == Reply::Kind::Answer
                        ? Answer{reply->status, reply->body, reply->content_type, {}}
                        : normal_answer(request.path);
    if (!reply || reply->kind == Reply::Kind::Answer || reply->kind == Reply::Kind::Delay) {
        if (!answer.file_path.isEmpty())
            return send_file(res, answer.file_path);
        res.status = answer.status;
        res.set_content(answer.body.toStdString(), answer.content_type.toStdString());
        return;
    }

    switch (reply->kind) {
    case Reply::Kind::Redirect:
        res.status = reply->status;
        res.set_header("Location", reply->location.toStdString());
        return;
    case Reply::Kind::Drop:
        res.status = 200;
        res.set_content_provider(64, "application/json",
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
    case Reply::Kind::CutOff:
    case Reply::Kind::Stall: {
        if (!answer.file_path.isEmpty()) {
            QFile file(answer.file_path);
            if (file.open(QIODevice::ReadOnly))
                answer.body = file.readAll();
        }
        const auto body = std::make_shared<QByteArray>(answer.body);
        const qint64 split = std::clamp<qint64>(reply->bytes, 0, body->size());
        const bool cut_off = reply->kind == Reply::Kind::CutOff;
        const int pause_ms = reply->delay_ms;
        res.status = answer.status;
        res.set_content_provider(
            static_cast<size_t>(body->size()), answer.content_type.toStdString(),
            [this, body, split, cut_off, pause_ms](size_t offset, size_t, httplib::DataSink& sink) {
                if (qint64(offset) < split)
                    return sink.write(body->constData() + offset, size_t(split - qint64(offset)));
                if (cut_off || (pause_ms > 0 && !wait(pause_ms)))
                    return false;
                return sink.write(body->constData() + offset, size_t(body->size()) - offset);
            });
        return;
    }
    case Reply::Kind::Answer:
    case Reply::Kind::Delay:
        return;
    }
}

Answer Forge::Impl::normal_answer(const QString& path) const {
    std::lock_guard lock(mutex);
    if (path.startsWith(DOWNLOADS_PREFIX)) {
        const QString name = path.mid(DOWNLOADS_PREFIX.size());
        if (assets.contains(name))
            return {200, assets.value(name), "application/octet-stream", {}};
        if (!asset_folder.isEmpty() && is_plain_file_name(name)) {
            const QString file_path = QDir(asset_folder).filePath(name);
            if (QFileInfo(file_path).isFile())
                return {200, {}, "application/octet-stream", file_path};
        }
        return not_found();
    }
    const QString list_path = releases_path();
    if (path == list_path) {
        QJsonArray list;
        for (const Release& release : releases)
            list.append(release_json(release));
        return json_answer(QJsonDocument(list));
    }
    if (path == list_path + QStringLiteral("/latest")) {
        for (const Release& release : releases) {
            if (!release.draft && !release.prerelease)
                return json_answer(QJsonDocument(release_json(release)));
        }
    }
    const QString web_path = QLatin1Char('/') + owner + QLatin1Char('/') + repo;
    if (path == web_path + QStringLiteral("/releases") ||
        path.startsWith(web_path + QStringLiteral("/releases/tag/")))
        return {200, releases_page(), "text/html; charset=utf-8", {}};
    return not_found();
}

// The page a browser opens from the update prompt: every release with its notes and assets.
QByteArray Forge::Impl::releases_page() const {
    QString html = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>") +
                   repo.toHtmlEscaped() + QStringLiteral(" releases</title></head><body>");
    for (const Release& entry : releases) {
        const QJsonObject release = release_json(entry);
        html += QStringLiteral("<h2>") +
                release.value(QStringLiteral("tag_name")).toString().toHtmlEscaped() +
                QStringLiteral("</h2><pre>") +
                release.value(QStringLiteral("body")).toString().toHtmlEscaped() +
                QStringLiteral("</pre><ul>");
        for (const QJsonValue& asset : release.value(QStringLiteral("assets")).toArray()) {
            const QString url =
                asset[QStringLiteral("browser_download_url")].toString().toHtmlEscaped();
            html += QStringLiteral("<li><a href=\"") + url + QStringLiteral("\">") +
                    asset[QStringLiteral("name")].toString().toHtmlEscaped() +
                    QStringLiteral("</a></li>");
        }
        html += QStringLiteral("</ul>");
    }
    return (html + QStringLiteral("</body></html>")).toUtf8();
}

QJsonObject Forge::Impl::release_json(const Release& release) const {
    QJsonArray asset_list;
    for (const Asset& asset : release.assets) {
        const QString url = asset.browser_download_url.isEmpty()
                                ? base_url() + DOWNLOADS_PREFIX + asset.name
                                : asset.browser_download_url;
        asset_list.append(QJsonObject{{QStringLiteral("name"), asset.name},
                                      {QStringLiteral("browser_download_url"), url}});
    }
    const QString html_url =
        release.html_url.isEmpty()
            ? repository_url() + QStringLiteral("/releases/tag/") + release.tag_name
            : release.html_url;
    return {
        {QStringLiteral("tag_name"), release.tag_name},
        {QStringLiteral("name"), release.name},
        {QStringLiteral("draft"), release.draft},
        {QStringLiteral("prerelease"), release.prerelease},
        {QStringLiteral("html_url"), html_url},
        {QStringLiteral("body"), release.body},
        {QStringLiteral("assets"), asset_list},
    };
}

std::optional<Reply> Forge::Impl::take_scripted(const QString& path) {
    std::lock_guard lock(mutex);
    for (qsizetype index = 0; index < scripted.size(); ++index) {
        if (scripted[index].first.isEmpty() || scripted[index].first == path)
            return scripted.takeAt(index).second;
    }
    return std::nullopt;
}

bool Forge::Impl::wait(int milliseconds) {
    return http.wait(milliseconds);
}

Reply Reply::answer(int status, const QByteArray& body, const QByteArray& content_type) {
    Reply reply;
    reply.kind = Kind::Answer;
    reply.status = status;
    reply.body = body;
    reply.content_type = content_type;
    return reply;
}

Reply Reply::delay(int milliseconds) {
    Reply reply;
    reply.kind = Kind::Delay;
    reply.delay_ms = milliseconds;
    return reply;
}

Reply Reply::drop() {
    Reply reply;
    reply.kind = Kind::Drop;
    return reply;
}

Reply Reply::redirect(const QString& location, int status) {
    Reply reply;
    reply.kind = Kind::Redirect;
    reply.status = status;
    reply.location = location;
    return reply;
}

Reply Reply::cut_off(qint64 bytes) {
    Reply reply;
    reply.kind = Kind::CutOff;
    reply.bytes = bytes;
    return reply;
}

Reply Reply::stall(qint64 bytes, int milliseconds) {
    Reply reply;
    reply.kind = Kind::Stall;
    reply.bytes = bytes;
    reply.delay_ms = milliseconds;
    return reply;
}

Forge::Forge(Kind kind, const QString& owner, const QString& repo) : d(std::make_unique<Impl>()) {
    d->kind = kind;
    d->owner = owner;
    d->repo = repo;
}

Forge::~Forge() {
    stop();
}

int Forge::start(int port) {
    Impl* impl = d.get();
    return d->http.start(
        "Release forge", port,
        [impl](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); },
        false);
}

void Forge::stop() {
    d->http.stop();
}

int Forge::port() const {
    return d->http.port();
}

Kind Forge::kind() const {
    return d->kind;
}

QString Forge::base_url() const {
    return d->base_url();
}

QString Forge::repository_url() const {
    return d->repository_url();
}

QString Forge::releases_path() const {
    return d->releases_path();
}

QString Forge::latest_path() const {
    return d->releases_path() + QStringLiteral("/latest");
}

void Forge::add_release(const Release& release) {
    std::lock_guard lock(d->mutex);
    d->releases.append(release);
}

void Forge::clear_releases() {
    std::lock_guard lock(d->mutex);
    d->releases.clear();
}

void Forge::add_asset(const QString& name, const QByteArray& bytes) {
    std::lock_guard lock(d->mutex);
    d->assets.insert(name, bytes);
}

void Forge::set_asset_folder(const QString& folder) {
    std::lock_guard lock(d->mutex);
    d->asset_folder = folder;
}

QString Forge::asset_url(const QString& name) const {
    return d->base_url() + DOWNLOADS_PREFIX + name;
}

void Forge::enqueue(const Reply& reply, const QString& path) {
    std::lock_guard lock(d->mutex);
    d->scripted.append({path, reply});
}

QList<RecordedRequest> Forge::requests() const {
    std::lock_guard lock(d->mutex);
    return d->recorded;
}

void Forge::clear_requests() {
    std::lock_guard lock(d->mutex);
    d->recorded.clear();
}

void Forge::reset() {
    std::lock_guard lock(d->mutex);
    d->releases.clear();
    d->assets.clear();
    d->asset_folder.clear();
    d->scripted.clear();
    d->recorded.clear();
}

} // namespace release_forge
