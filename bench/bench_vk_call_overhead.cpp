// Cost of one VK API call through the program's stack (VkService::call_with_retry ->
// VkApiClient -> http wrapper -> JSON decoding) against a bare libcurl keep-alive loop that
// posts the same form bodies to the same in-process sandbox. Best of a few rounds each.
#include "http_client.h"
#include "vk_api_client.h"
#include "vk_sandbox.h"
#include "vk_service.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <limits>
#include <string>

namespace {

constexpr int CALLS = 1000;
constexpr int WARM_UP_CALLS = 50;
constexpr int ROUNDS = 3;
const QString TOKEN = QStringLiteral("bench-token");
const QString METHOD = QStringLiteral("users.get");
constexpr qint64 USER_ID = 4242;

VkParams params() {
    return {{QStringLiteral("user_ids"), QString::number(USER_ID)}};
}

// Returns the elapsed nanoseconds of `calls` calls through the retry loop.
qint64 run_service(const VkApiHandle& api, int calls) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i) {
        const QJsonValue answer = VkService::call_with_retry(api, METHOD, params());
        if (answer.toArray().first()[QLatin1String("id")].toInteger() != USER_ID) {
            std::fprintf(stderr, "unexpected answer\n");
            std::exit(1);
        }
    }
    return timer.nsecsElapsed();
}

size_t collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// The same requests on one easy handle, the body left undecoded.
qint64 run_raw_curl(CURL* curl, int calls) {
    std::string body;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i) {
        body.clear();
        long status = 0;
        if (curl_easy_perform(curl) != CURLE_OK ||
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200 ||
            body.find("\"response\"") == std::string::npos) {
            std::fprintf(stderr, "raw call failed\n");
            std::exit(1);
        }
    }
    return timer.nsecsElapsed();
}

void print_side(const char* name, qint64 best_ns) {
    std::printf("%-28s total %9.1f ms   per call %8.1f us\n", name, best_ns / 1e6,
                best_ns / 1e3 / CALLS);
}

} // namespace

int main() {
    // Measures the client's own work, not VK's rate limit.
    qputenv("QUILLMAR_VK_CALLS_PER_SECOND", "0");
    vk_sandbox::Sandbox sandbox;
    sandbox.start();
    sandbox.add_token(TOKEN);
    sandbox.add_user({USER_ID, QStringLiteral("Bench"), QStringLiteral("User"), {}});
    const auto api = std::make_shared<VkApiClient>(TOKEN, sandbox.api_url());

    QByteArray form;
    for (const auto& [key, value] : params())
        form += http::form_encode(key) + '=' + http::form_encode(value) + '&';
    form += "access_token=" + http::form_encode(TOKEN) + "&v=" + VkApiClient::API_VERSION;
    const QByteArray url = (sandbox.api_url() + METHOD).toUtf8();

    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

    run_service(api, WARM_UP_CALLS);
    run_raw_curl(curl, WARM_UP_CALLS);
    qint64 best_service = std::numeric_limits<qint64>::max();
    qint64 best_raw = std::numeric_limits<qint64>::max();
    for (int round = 0; round < ROUNDS; ++round) {
        best_service = std::min(best_service, run_service(api, CALLS));
        best_raw = std::min(best_raw, run_raw_curl(curl, CALLS));
    }
    curl_easy_cleanup(curl);

    std::printf("%d sequential users.get calls against the in-process sandbox, best of %d\n", CALLS,
                ROUNDS);
    print_side("VkService::call_with_retry", best_service);
    print_side("raw libcurl keep-alive loop", best_raw);
    std::printf("ratio (service / raw)        %.2f\n",
                static_cast<double>(best_service) / static_cast<double>(best_raw));
    return 0;
}
