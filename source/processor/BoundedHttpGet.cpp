/*
 * Runs a single HTTP GET on the calling thread by driving a curl multi handle in a loop, while a
 * write callback collects the body in a size-capped buffer. Another thread can end it through two
 * pieces of shared state: an atomic flag that the loop tests, and a lock-guarded pointer to the
 * multi handle that lets a sleeping poll be woken. The pointer is published before the loop and
 * cleared before the handles are freed. The flag is not lowered again, so after a stop the object
 * fetches nothing more.
 */
#include "BoundedHttpGet.h"

#include <curl/curl.h>

namespace korvanel
{

namespace
{
struct Transfer
{
    juce::MemoryBlock body;
    size_t limit = 0;
};

// Keeps bytes until the limit is reached; returning less than was handed over
// makes curl drop the transfer, so nothing beyond the limit is ever held.
size_t keepBody (char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*> (user);
    const auto length = size * count;
    // Cannot wrap below zero, since the body never grows past the limit. With a limit of 4097 and
    // 4000 bytes held, a chunk of 1000 finds room for 97, and returning 97 ends the transfer.
    const auto room = transfer.limit - transfer.body.getSize();
    const auto taken = juce::jmin (length, room);
    transfer.body.append (data, taken);
    return taken;
}

void initialiseCurlOnce()
{
    static const bool initialised = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
    juce::ignoreUnused (initialised);
}

// The multi handle polls with a wake-up channel, so stop() interrupts a poll
// at once instead of after its time-out.
constexpr int pollSliceMs = 1000;
} // namespace

BoundedHttpGet::~BoundedHttpGet()
{
    stop();
}

void BoundedHttpGet::stop()
{
    // The flag goes up before the lock is taken: a fetch that publishes its handle too late for
    // the wake-up still sees the flag before its first poll.
    stopped.store (true);
    const juce::ScopedLock scope (lock);

    if (activeMulti != nullptr)
        curl_multi_wakeup (static_cast<CURLM*> (activeMulti));
}

BoundedHttpGet::Answer BoundedHttpGet::fetch (const juce::String& address, const Limits& limits)
{
    Answer answer;

    if (stopped.load())
        return answer;

    initialiseCurlOnce();

    Transfer transfer;
    transfer.limit = limits.maxBodyBytes;
    transfer.body.ensureSize (juce::jmin (limits.maxBodyBytes, (size_t) 65536));
    // ensureSize also raises the block's size, so it goes back to zero; otherwise keepBody would
    // count bytes that never arrived as part of the body.
    transfer.body.setSize (0);

    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();

    if (easy == nullptr || multi == nullptr)
    {
        if (easy != nullptr)
            curl_easy_cleanup (easy);

        if (multi != nullptr)
            curl_multi_cleanup (multi);

        return answer;
    }

    const auto userAgent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;

    curl_easy_setopt (easy, CURLOPT_URL, address.toRawUTF8());
    curl_easy_setopt (easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.toRawUTF8());
    curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, limits.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt (easy, CURLOPT_MAXREDIRS, (long) limits.maxRedirects);
    curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) limits.connectTimeoutMs);
    curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond);
    curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, &transfer);
    // A name lookup that hangs must not hold up the end of the request.
    curl_easy_setopt (easy, CURLOPT_QUICK_EXIT, 1L);
    curl_multi_add_handle (multi, easy);

    {
        const juce::ScopedLock scope (lock);
        activeMulti = multi;
    }

    CURLcode result = CURLE_OK;
    bool finished = false;

    while (! stopped.load())
    {
        int running = 0;

        if (curl_multi_perform (multi, &running) != CURLM_OK)
            break;

        int queued = 0;

        while (auto* message = curl_multi_info_read (multi, &queued))
        {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            {
                result = message->data.result;
                finished = true;
            }
        }

        if (finished || running == 0)
            break;

        if (curl_multi_poll (multi, nullptr, 0, pollSliceMs, nullptr) != CURLM_OK)
            break;
    }

    {
        const juce::ScopedLock scope (lock);
        activeMulti = nullptr;
    }

    long statusCode = 0;
    curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &statusCode);

    curl_multi_remove_handle (multi, easy);
    curl_easy_cleanup (easy);
    curl_multi_cleanup (multi);

    answer.statusCode = (int) statusCode;
    // An HTTP error such as 404 with its whole body counts as complete; a body cut at the limit
    // does not, though its bytes and status are still returned.
    answer.complete = finished && result == CURLE_OK && ! stopped.load();
    answer.body = std::move (transfer.body);
    return answer;
}

} // namespace korvanel
