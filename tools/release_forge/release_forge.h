#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <memory>

// A local release forge on 127.0.0.1 over plain HTTP, for tests and the demo. It serves the
// releases API of either kind the program speaks to and the release assets themselves:
//   ApiV1:  /api/v1/repos/{owner}/{repo}/releases and .../releases/latest
//   GitHub: /repos/{owner}/{repo}/releases and .../releases/latest
//   both:   /downloads/{name}, the assets added in memory or found in the asset folder
// Every request is recorded with its headers; any request can be scripted.
namespace release_forge {

enum class Kind { ApiV1, GitHub };

struct Asset {
    QString name;
    // Empty: the forge's own address of the asset, asset_url(name).
    QString browser_download_url;
};

struct Release {
    QString tag_name;
    QString name;
    bool draft = false;
    bool prerelease = false;
    // Empty: {repository_url}/releases/tag/{tag_name}.
    QString html_url;
    QString body;
    QList<Asset> assets;
};

// One scripted answer. It answers the next request whose path equals its path (any request
// when that is empty); scripted answers are taken in the order they were queued.
struct Reply {
    enum class Kind { Answer, Delay, Drop, Redirect, CutOff, Stall };
    Kind kind = Kind::Answer;
    int status = 200;
    QByteArray body;
    QByteArray content_type = "application/json; charset=utf-8";
    int delay_ms = 0;
    QString location;
    qint64 bytes = 0;

    // This status and body instead of the normal answer.
    static Reply answer(int status, const QByteArray& body,
                        const QByteArray& content_type = "application/json; charset=utf-8");
    // Waits, then answers normally. Stopping the forge ends the wait.
    static Reply delay(int milliseconds);
    // The status line and the head of a body that never follows, then the socket closes.
    static Reply drop();
    static Reply redirect(const QString& location, int status = 302);
    // The normal answer, its full length announced, cut off after this many body bytes.
    static Reply cut_off(qint64 bytes);
    // The normal answer, pausing for milliseconds after this many body bytes.
    static Reply stall(qint64 bytes, int milliseconds);
};

struct RecordedRequest {
    QString method;
    QString path;
    QString target; // the path with its query, as sent
    // Header names in lower case.
    QMap<QString, QString> headers;
};

class Forge {
public:
    explicit Forge(Kind kind = Kind::ApiV1, const QString& owner = QStringLiteral("quillmar"),
                   const QString& repo = QStringLiteral("QuillmarChatRemove"));
    ~Forge();
    Forge(const Forge&) = delete;
    Forge& operator=(const Forge&) = delete;

    // Listens on 127.0.0.1 (port 0 picks a free one) and serves on a background thread.
    // Returns the port. Throws std::runtime_error when it cannot listen.
    int start(int port = 0);
    void stop();
    int port() const;
    Kind kind() const;

    QString base_url() const; // "http://127.0.0.1:{port}"
    // The repository's web address on this forge, "{base_url}/{owner}/{repo}". A program
    // pointed at it asks an ApiV1 forge; a GitHub forge stands in for GitHub's API host.
    QString repository_url() const;
    // "/api/v1/repos/{owner}/{repo}/releases" or "/repos/{owner}/{repo}/releases", and with
    // "/latest" the newest release that is neither a draft nor a pre-release.
    QString releases_path() const;
    QString latest_path() const;

    // Releases are listed in the order added: add the newest first, as forges list them.
    void add_release(const Release& release);
    void clear_releases();

    // Assets served at asset_url(name): from memory, or else from the asset folder.
    void add_asset(const QString& name, const QByteArray& bytes);
    void set_asset_folder(const QString& folder);
    QString asset_url(const QString& name) const;

    void enqueue(const Reply& reply, const QString& path = {});
    QList<RecordedRequest> requests() const;
    void clear_requests();
    // Forgets releases, assets, scripted answers and recorded requests.
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace release_forge
