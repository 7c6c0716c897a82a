// The floor for an apply to many terminals on this libcurl: the same requests as `velmora-cli apply
// --targets FILE --jobs N` makes, with nothing of ours around them. Each of N threads takes terminals in
// turn and sends each its backup: ui.json to setUIConfig, then the six resources to setUIResource, one
// at a time, each on a new connection.
//
//   bench_minimal_apply --jobs N --dir BACKUP [--timeouts] [--progress] ADDRESS...
//
// --timeouts and --progress add the connection and total time limits and the progress callback that
// ours sets, to tell whether they cost anything (under Wine they do not).
//
// Prints the requests that failed, if any, and exits 1 for them.
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const kResources[] = {"AbnormalTemperature", "LivenessWarning", "MaskAlarm",
                                  "MaskAndTempPass",     "StartupLogo",     "StrangerWarning"};

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

int keep_going(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return 0;
}

bool g_timeouts = false;
bool g_progress = false;

bool post(const std::string &url, const std::string &body)
{
    CURL *curl = curl_easy_init();
    if (!curl)
        return false;
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    if (g_timeouts) {
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 120000L);
    }
    if (g_progress) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, keep_going);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    long status = 0;
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return code == CURLE_OK && status == 200;
}

} // namespace

int main(int argc, char **argv)
{
    int jobs = 1;
    std::string dir = ".";
    std::vector<std::string> addresses;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc)
            jobs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            dir = argv[++i];
        else if (std::strcmp(argv[i], "--timeouts") == 0)
            g_timeouts = true;
        else if (std::strcmp(argv[i], "--progress") == 0)
            g_progress = true;
        else
            addresses.emplace_back(argv[i]);
    }
    const std::string config = read_file(dir + "/ui.json");
    std::vector<std::string> resources;
    for (const char *name : kResources)
        resources.push_back(read_file(dir + "/" + name + ".json"));
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < jobs; ++t) {
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < addresses.size(); i = next++) {
                const std::string base = "http://" + addresses[i] + "/api/v1/face/";
                if (!post(base + "setUIConfig", config))
                    ++failed;
                for (const std::string &resource : resources) {
                    if (!post(base + "setUIResource", resource))
                        ++failed;
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    curl_global_cleanup();
    if (failed > 0)
        std::printf("%d request(s) failed\n", failed.load());
    return failed > 0 ? 1 : 0;
}
