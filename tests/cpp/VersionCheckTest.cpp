/*
 * Runs the processor's version check against a local server whose answer is chosen by the first
 * segment of the request path. A case puts its base address into an environment variable, sends
 * the checkVersion command and polls versionStatus until it leaves 1, the value of a running
 * check. The end states are 2 for a version that was read and 3 for a failure, which also leaves
 * the version text empty. Further cases cover repeated commands, an overlong body, and closing
 * while the server stays silent.
 */
#include "EditorFixture.h"
#include "LoopbackHttpServer.h"
#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <future>

using namespace korvanel;
using namespace korvanel::testing;

// The version check against a server of the test's own on 127.0.0.1. The base
// address names the case (its first path segment); the endpoint's path
// follows it.
namespace
{
const std::string endpointPath = "/Korvanel/version.php";

LoopbackHttpServer::Reply answerFor (const std::string& path)
{
    using Reply = LoopbackHttpServer::Reply;
    // For "/json/Korvanel/version.php" the second slash is at 5, so 4 characters from position 1
    // give "json". Without a second slash the count becomes huge and substr stops at the end of
    // the path.
    const auto name = path.substr (1, path.find ('/', 1) - 1);
    // The target is a path on the same server, so a chain leads back here: r3 goes to r2, r1 and
    // then json, three redirects in all, while r4 needs a fourth.
    const auto redirect = [] (const char* to) { return Reply { 302, "", std::string ("/") + to + endpointPath }; };

    // Several rows sit on either side of a limit. "twenty" and "twentyOne" are 20 and 21
    // characters long, and the size rows pad 5 characters to 4,096 and 4,097 bytes. "nul" passes
    // its length of 10, as the string would otherwise end at the zero byte.
    static const std::map<std::string, Reply> replies {
        { "json", { 200, R"({"version":"1.4.2"})" } },
        { "json503", { 503, R"({"version":"1.4.2"})" } },
        { "plain", { 200, "1.4.2\n" } },
        { "number", { 200, R"({ "version": 2 })" } },
        { "spaced", { 200, "  \r\n{\"version\": \" 3.0.1 \"}\n\n" } },
        { "twenty", { 200, "1.2.3.4.5.6.7.8.9.10" } },
        { "twentyOne", { 200, "1.2.3.4.5.6.7.8.9.100" } },
        { "plain24", { 200, "1.0.0 is the newest one!" } },
        { "leadingV", { 200, "v1.4.2" } },
        { "beta", { 200, R"({"version":"1.5.0-beta"})" } },
        { "dots", { 200, "..." } },
        { "otherKey", { 200, R"({"latest":"1.4.2"})" } },
        { "empty", { 200, "" } },
        { "nul", { 200, std::string ("1.4.2\0junk", 10) } },
        { "size4096", { 200, "1.4.2" + std::string (4091, ' ') } },
        { "size4097", { 200, "1.4.2" + std::string (4092, ' ') } },
        { "r1", redirect ("json") },
        { "r2", redirect ("r1") },
        { "r3", redirect ("r2") },
        { "r4", redirect ("r3") },
        { "toFile", { 302, "", "file:///etc/hostname" } },
    };

    if (name == "stall")
        return { 200, "", "", true };

    // 256 << 20 is 268,435,456 bytes, far more than the client is willing to take, so the case can
    // tell an early hang-up from reading to the end.
    if (name == "flood")
        return { 200, "", "", false, (size_t) 256 << 20 };

    const auto found = replies.find (name);
    return found != replies.end() ? found->second : Reply { 404, "not here" };
}

// Waits until the check has ended; false after `timeoutMs`.
bool waitForCheck (KorvanelProcessor& processor, int timeoutMs)
{
    // Any status other than 1 counts as ended, including 0 for a check that was not started.
    // Callers therefore depend on the command having set the status before it returned.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (processor.versionStatus.load() == 1 && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (5);

    return processor.versionStatus.load() != 1;
}

// The default status of 0 is what runCheck returns after a timeout. It matches no expected row,
// since those are 2 or 3.
struct CheckResult
{
    int status = 0;
    juce::String latest;
    bool sentEvents = false;
};

// One check through the command handler against `baseAddress`, in a fresh
// processor whose last check had found 0.9 (a failed check empties that).
CheckResult runCheck (const juce::String& baseAddress)
{
    // Declared before the page, so the variable is still set while the editor and processor are
    // being destroyed.
    ScopedEnvironment base ("KORVANEL_VERSION_BASE_URL", baseAddress);
    HeadlessEditor page;

    {
        // The lock guards versionLatest. The inner block releases it before the command, so the
        // check can store its own result.
        const juce::ScopedLock lock (page.processor->versionLock);
        page.processor->versionLatest = "0.9";
    }

    // The command starts the check before it returns: the status is
    // "checking" or, where the answer came at once, already its end state.
    page.command (R"({"type":"checkVersion"})");
    EXPECT_NE (page.processor->versionStatus.load(), 0) << baseAddress;

    if (! waitForCheck (*page.processor, 60000))
    {
        ADD_FAILURE() << baseAddress << ": the check did not end within a minute";
        return {};
    }

    const auto host = page.processor->getHostInfo();
    // Status and version are read from getHostInfo, the same fields the host event carries, and
    // not from the members. sentEvents notes whether the check sent the page anything besides host
    // events.
    return { (int) host["versionStatus"], host["versionLatest"].toString(), ! page.namesBesidesHost().empty() };
}

bool waitForRequest (const LoopbackHttpServer& server, const std::string& prefix, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // Polls every 5 ms. The count is read once more after the loop, so a request arriving right at
    // the deadline still counts.
    while (server.requestsFor (prefix) == 0 && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (5);

    return server.requestsFor (prefix) > 0;
}
} // namespace

TEST (VersionCheck, ReadsTheNumberFromJsonOrPlainAnswersWithinEveryLimit)
{
    LoopbackHttpServer server (answerFor);
    ASSERT_GT (server.port, 0);

    struct Case
    {
        const char* base;
        int status;
        const char* latest;
    };

    // A readable body is not enough: json503 carries a valid version under a failing status and
    // must end in 3. The rejected texts must leave the version empty, which shows that the 0.9 set
    // by runCheck is gone.
    const Case cases[] = {
        { "/json", 2, "1.4.2" },
        { "/json503", 3, "" },
        { "/plain", 2, "1.4.2" },
        { "/number", 2, "2" },
        { "/spaced", 2, "3.0.1" },
        { "/twenty", 2, "1.2.3.4.5.6.7.8.9.10" },
        { "/twentyOne", 3, "" },
        { "/plain24", 3, "" },
        { "/leadingV", 3, "" },
        { "/beta", 3, "" },
        { "/dots", 3, "" },
        { "/otherKey", 3, "" },
        { "/empty", 3, "" },
        { "/nul", 3, "" },
        { "/size4096", 2, "1.4.2" },
        { "/size4097", 3, "" },
        { "/r3", 2, "1.4.2" },
        { "/r4", 3, "" },
        { "/toFile", 3, "" },
        { "/missing", 3, "" },
        { "/json/", 2, "1.4.2" }, // a trailing slash of the base is dropped
    };

    for (const auto& c : cases)
    {
        const auto result = runCheck (server.address (c.base));
        EXPECT_EQ (result.status, c.status) << c.base;
        EXPECT_EQ (result.latest, c.latest) << c.base;
        EXPECT_FALSE (result.sentEvents) << c.base;
    }

    // Nothing listens on the port of a server that has ended.
    int closedPort = 0;
    {
        LoopbackHttpServer closed (answerFor);
        // The port is copied out because the server object, and with it the listening socket, ends
        // with this block.
        closedPort = closed.port;
    }

    EXPECT_EQ (runCheck ("http://127.0.0.1:" + juce::String (closedPort)).status, 3) << "an endpoint that cannot be reached";
}

TEST (VersionCheck, QuickRequestsStartOneCheckAndAFinishedCheckCanRunAgain)
{
    LoopbackHttpServer server (answerFor);
    ScopedEnvironment base ("KORVANEL_VERSION_BASE_URL", server.address ("/json"));
    HeadlessEditor page;

    page.command (R"({"type":"checkVersion"})");
    page.command (R"({"type":"checkVersion"})");
    ASSERT_TRUE (waitForCheck (*page.processor, 60000)) << "the check did not end within a minute";
    // Counted at the server, so a second request would show even if its result overwrote the first
    // unnoticed. The count runs on, which is why the repeated check below expects 2.
    EXPECT_EQ (server.requestsFor ("/json"), 1);
    EXPECT_EQ (page.processor->versionStatus.load(), 2);

    page.command (R"({"type":"checkVersion"})");
    ASSERT_TRUE (waitForCheck (*page.processor, 60000)) << "the second check did not end within a minute";
    EXPECT_EQ (server.requestsFor ("/json"), 2);
}

TEST (VersionCheck, ALongBodyIsCutOffAfterOneByteMoreThanItMayHold)
{
    LoopbackHttpServer server (answerFor);
    BoundedHttpGet request;
    BoundedHttpGet::Limits limits;
    // One byte above the 4,096 that a version answer may hold. Reading that extra byte is what
    // tells a body of exactly 4,096 bytes from a longer one.
    limits.maxBodyBytes = 4097;

    const auto answer = request.fetch (server.address ("/flood" + endpointPath), limits);
    EXPECT_EQ (answer.statusCode, 200);
    // The 4,097 bytes read so far are kept, but the answer is marked incomplete because the body
    // was cut off.
    EXPECT_FALSE (answer.complete);
    EXPECT_EQ (answer.body.getSize(), 4097u);
    EXPECT_LT (server.streamedBytes(), (size_t) 256 << 20) << "the client hung up instead of reading on";

    EXPECT_EQ (runCheck (server.address ("/flood")).status, 3);
}

TEST (VersionCheck, AStalledServerFailsTheCheckAndClosingDoesNotWaitForIt)
{
    LoopbackHttpServer server (answerFor);
    ScopedEnvironment base ("KORVANEL_VERSION_BASE_URL", server.address ("/stall"));

    {
        // Left alone, the check gives up on a server that sends nothing.
        HeadlessEditor page;
        page.command (R"({"type":"checkVersion"})");
        ASSERT_TRUE (waitForCheck (*page.processor, 120000)) << "the check of a silent server did not end within two minutes";
        EXPECT_EQ (page.processor->versionStatus.load(), 3);
    }

    // Closing the plug-in while the server is silent: the request is stopped
    // instead of being waited for (the server's silence alone would hold a
    // wait for at least eight seconds).
    auto page = std::make_unique<HeadlessEditor>();
    page->command (R"({"type":"checkVersion"})");
    ASSERT_TRUE (waitForRequest (server, "/stall", 60000)) << "the request did not reach the server within a minute";
    ASSERT_EQ (page->processor->versionStatus.load(), 1);

    // The editor has to go before the processor it refers to.
    page->editor.reset();
    // Destroying the processor on another thread lets the test put a time limit on it. The lambda
    // holds page by reference, so the final wait must finish before page leaves scope, even when
    // the five seconds have passed.
    auto closing = std::async (std::launch::async, [&page] { page->processor.reset(); });
    const auto closed = closing.wait_for (std::chrono::seconds (5)) == std::future_status::ready;
    EXPECT_TRUE (closed) << "closing did not return within five seconds while the server was silent";
    closing.wait();
}
