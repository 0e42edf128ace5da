// The plug-in's end of the web view pipes, against stand-in helper programs:
// resource bodies stream within the helper's credit and stop when it drops
// them, and letting go of a helper never waits for it while the reaper still
// ends it and everything in its process group.

#include "editor/HelperReaper.h"
#include "editor/LocalBrowser.h"
#include "editor/WebViewConnection.h"
#include "editor/WebViewProtocol.h"
#include "ScratchFolder.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>

namespace
{

using korvanel::HelperReaper::countGroupMembers;
using korvanel::testing::ScratchFolder;
using korvanel::testing::waitUntil;

// Sized for a loaded two-core machine: starting an interpreter can take seconds.
constexpr int deadlineMs = 60000;

juce::File writeProgram (const ScratchFolder& scratch, const juce::String& name, const juce::String& text)
{
    auto file = scratch.get().getChildFile (name);
    file.replaceWithText (text, false, false, "\n");
    file.setExecutePermission (true);
    return file;
}

bool processGone (pid_t pid)
{
    return ::kill (pid, 0) != 0 && errno == ESRCH;
}

// A stand-in helper that checks the plug-in's side of the resource protocol
// and reports each finding as a page event {"step": ..., "ok": ...}. Between
// steps it waits for the test's marker frame (a navigation), so "nothing more
// was sent" is checked by order, not by waiting.
const char* const protocolHelper = R"(#!/usr/bin/env python3
import json, os, struct
inp = os.fdopen(3, "rb", buffering=0)
out = os.fdopen(4, "wb", buffering=0)
WINDOW = %WINDOW%
PIECE = %PIECE%

def exact(n):
    data = b""
    while len(data) < n:
        chunk = inp.read(n - len(data))
        if not chunk:
            raise SystemExit(0)
        data += chunk
    return data

def frame():
    return exact(struct.unpack("<I", exact(4))[0])

def send(body):
    out.write(struct.pack("<I", len(body)) + body)

def text(s):
    b = s.encode()
    return struct.pack("<I", len(b)) + b

def report(step, ok, **more):
    more.update(step=step, ok=ok)
    send(bytes([6]) + text("juce://juce.backend/") + json.dumps(more).encode())

def request(rid, path):
    send(bytes([2]) + struct.pack("<I", rid) + text("juce://juce.backend" + path))

def head():
    body = frame()
    rid, status = struct.unpack("<IH", body[1:7])
    n = struct.unpack("<I", body[7:11])[0]
    mime = body[11:11 + n].decode()
    length = struct.unpack("<Q", body[11 + n:19 + n])[0]
    return body[0], rid, status, mime, length

def ask(rid, path):
    request(rid, path)
    return head()

def pieces(rid, count):
    got = b""
    while len(got) < count:
        body = frame()
        if body[0] != 5 or struct.unpack("<I", body[1:5])[0] != rid or len(body) - 5 > PIECE:
            return None
        got += body[5:]
    return got

def credit(rid, n):
    send(bytes([9]) + struct.pack("<II", rid, n))

def marker_is_next():
    return frame()[0] == 1

pattern = (bytes((i * 31) % 251 for i in range(251)) * (%SIZE% // 251 + 1))[:%SIZE%]

kind, rid, status, mime, length = ask(1, "/missing")
report("missing", kind == 3 and rid == 1 and status == 404 and length == 0)

kind, rid, status, mime, length = ask(2, "/small")
body = pieces(2, length)
report("small", kind == 3 and status == 200 and mime == "text/plain" and body == b"small body")

kind, rid, status, mime, length = ask(3, "/big")
first = pieces(3, WINDOW)
report("window", status == 200 and mime == "video/mp4" and length == len(pattern) and first == pattern[:WINDOW])
ok = marker_is_next()
rest = b""
while ok and len(first) + len(rest) < length:
    credit(3, PIECE)
    part = pieces(3, min(PIECE, length - len(first) - len(rest)))
    ok = part is not None
    rest += part or b""
report("credit", ok and first + rest == pattern)

kind, rid, status, mime, length = ask(4, "/big")
ok = pieces(4, WINDOW) is not None
send(bytes([10]) + struct.pack("<I", 4))
credit(4, WINDOW)
report("cancelled", ok)
report("after cancel", marker_is_next())
inp.read()
)";

TEST (WebViewConnection, StreamsBodiesWithinTheHelpersCreditAndStopsWhenDropped)
{
    using namespace korvanel;
    ScratchFolder scratch;

    // A body of two windows and a half, not a whole number of pieces.
    const size_t bigSize = 2 * webview::resourceWindowBytes + webview::resourceWindowBytes / 2 + 12345;
    auto big = std::make_shared<std::vector<std::byte>> (bigSize);
    for (size_t i = 0; i < bigSize; ++i)
        (*big)[i] = (std::byte) ((i * 31) % 251);

    const auto program = writeProgram (scratch, "protocol-helper", juce::String (protocolHelper)
        .replace ("%WINDOW%", juce::String (webview::resourceWindowBytes))
        .replace ("%PIECE%", juce::String (webview::resourcePieceBytes))
        .replace ("%SIZE%", juce::String ((juce::int64) bigSize)));

    const auto provider = [big] (const juce::String& path) -> std::optional<WebBrowserComponent::Resource>
    {
        if (path == "/small")
        {
            const std::string text ("small body");
            const auto* first = reinterpret_cast<const std::byte*> (text.data());
            return WebBrowserComponent::Resource { { first, first + text.size() }, "text/plain" };
        }

        if (path == "/big")
            return WebBrowserComponent::Resource::shared (big, big->data(), big->size(), "video/mp4");

        return std::nullopt;
    };

    std::mutex mutex;
    std::condition_variable arrived;
    juce::Array<juce::var> reports;

    auto connection = WebViewConnection::start (program, scratch.get(), provider, [&] { arrived.notify_all(); });
    ASSERT_NE (connection, nullptr);

    const auto marker = [&] { connection->send (webview::FrameWriter ((uint8_t) webview::PluginMessage::navigate).text ("marker").finish(), false); };

    // Collects reports until `step` has arrived; sends the marker the helper
    // waits for after "window" and "cancelled".
    const auto waitForStep = [&] (const juce::String& step) -> juce::var
    {
        std::unique_lock<std::mutex> lock (mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (deadlineMs);

        for (;;)
        {
            for (auto& event : connection->takeEvents())
            {
                juce::var parsed = juce::JSON::parse (juce::String::fromUTF8 (event.body.data(), (int) event.body.size()));
                reports.add (parsed);

                if (parsed["step"] == "window" || parsed["step"] == "cancelled")
                    marker();
            }

            for (auto& report : reports)
                if (report["step"] == step)
                    return report;

            // Events are taken above, outside the wait: one that arrives in
            // between wakes nobody, so the wait is short and the events are
            // looked at again until the deadline.
            if (std::chrono::steady_clock::now() >= deadline)
                return {};

            arrived.wait_for (lock, std::chrono::milliseconds (100));
        }
    };

    for (const auto* step : { "missing", "small", "window", "credit", "cancelled", "after cancel" })
    {
        const auto report = waitForStep (step);
        ASSERT_FALSE (report.isVoid()) << "no report of the step \"" << step << "\" from the stand-in helper";
        EXPECT_TRUE ((bool) report["ok"]) << step;
    }

    connection->release();
}

// Stand-in helpers that start a child in their process group, as WebKit's
// processes are: one ignores the end of its input, one leaves at once but its
// child stays.
TEST (HelperReaper, EndsHelpersInTheBackgroundWithTheirWholeProcessGroup)
{
    using korvanel::LocalBrowser;
    ScratchFolder scratch;

    struct Case
    {
        const char* name;
        const char* script;
    };

    const Case cases[] = {
        { "ignores the end of its input", "#!/bin/sh\nsleep 600 &\nexec sleep 600\n" },
        { "leaves at the end of its input", "#!/bin/sh\nsleep 600 &\ncat <&3 >/dev/null\n" },
    };

    for (const auto& c : cases)
    {
        const auto program = writeProgram (scratch, juce::String (c.name).replaceCharacter (' ', '-'), c.script);
        auto browser = std::make_unique<LocalBrowser> (LocalBrowser::Options {}
            .withHelperProgram (program)
            .withWinWebView2Options (LocalBrowser::Options::WinWebView2 {}.withUserDataFolder (scratch.get().getChildFile ("profile"))));

        const pid_t pid = browser->getHelperProcessId();
        ASSERT_GT (pid, 0) << c.name;
        ASSERT_TRUE (waitUntil ([pid] { return countGroupMembers (pid) >= 1; }, deadlineMs))
            << c.name << ": the stand-in's child never started";

        // The old editor waited for the helper here; now the helper and its
        // child are still there when the browser is gone.
        browser = nullptr;
        EXPECT_EQ (::kill (pid, 0), 0) << c.name << ": the helper was ended while the browser was being destroyed";
        EXPECT_GE (countGroupMembers (pid), 1) << c.name;

        EXPECT_TRUE (waitUntil ([pid] { return processGone (pid) && countGroupMembers (pid) == 0; }, deadlineMs))
            << c.name << ": the helper or its child outlived the grace period";
    }

    EXPECT_TRUE (waitUntil ([] { return korvanel::HelperReaper::pendingCount() == 0; }, deadlineMs));
}

} // namespace
