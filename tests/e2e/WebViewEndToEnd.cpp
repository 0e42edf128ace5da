// End-to-end run of the web view: the real helper program under a display
// (Xvfb, started by run_webview_e2e.py), a test page from a test resource
// provider. Prints one line per check and exits with 0 only when all passed.
//
//   korvanel_webview_e2e --helper PROGRAM --profile FOLDER --screenshot FILE

#include "EndToEndChecks.h"
#include "WebViewHarness.h"

#include "editor/BridgeScript.h"
#include "editor/HelperReaper.h"
#include "WaitUntil.h"

#include <csignal>
#include <functional>
#include <iostream>
#include <sys/types.h>

namespace korvanel::testing
{
namespace
{

// Uses the bridge's own JSON writer, so comparisons and printouts see values as the bridge writes
// them. The temporary text lives until the String has decoded it.
juce::String json (const juce::var& value)
{
    return juce::String::fromUTF8 (bridge::toJson (value).c_str());
}

// Children of `parent` whose command name starts with `prefix`.
juce::Array<int> childProcesses (int parent, const juce::String& prefix)
{
    juce::Array<int> found;

    // Matches direct children only; a process started by one of those children is left out.
    for (const auto& [pid, process] : runningProcesses())
        if (process.parent == parent && process.name.startsWith (prefix))
            found.add (pid);

    return found;
}

// Runs the steps one after another on the message thread. The page's commands are appended to
// `commands` as they arrive, and the timer polls the current step against that list. Most steps
// note the list's length in `mark` before they act, so that an answer left from an earlier step
// cannot satisfy them. The steps build on each other's state: the page must still be at the root
// when the next one sends an event.
class Scenario : private juce::Timer
{
public:
    Scenario (juce::File helper, juce::File profile, juce::File screenshotFile)
        : screenshot (screenshotFile)
    {
        // Filled before the window is made, because the window gets only a pointer to this map.
        // The fetch step looks at type and size, so the bytes need not form a real image.
        extra["/media.png"] = { "image/png", bytesOf ("\x89PNG\r\n\x1a\n not really a picture") };

        window = std::make_unique<BrowserWindow> ([this] (const juce::var& command) { commands.add (command); },
                                                  helper, profile, &extra);
        check (window->supported, "the helper program is available and can open the display");

        // Here finish() runs before main has entered the message loop. The stop request is a
        // posted message, so the loop picks it up and ends soon after it starts.
        if (! window->supported)
        {
            finish();
            return;
        }

        buildSteps();
        // Added last, because it replaces the window and clears `commands`, while the step before
        // it counts commands over the whole run.
        addRestartStep (helper, profile);
        startTimer (20);
    }

private:
    struct Step
    {
        juce::String name;
        // `start` runs once, `done` is polled from the next tick on, and `verify` runs once after
        // `done` has returned true. The time limit covers only the wait for `done`.
        std::function<void()> start;
        std::function<bool()> done;
        std::function<void()> verify;
        int timeoutMs = 60000; // sized for a loaded two-core machine
    };

    // Needs a window with a browser; finish() tests for both before it calls this.
    LocalBrowser& browser() { return *window->browser; }

    // The first command of `type` that arrived at index `from` or later.
    juce::var commandOfType (const juce::String& type, int from = 0) const
    {
        for (int i = from; i < commands.size(); ++i)
            if (commands[i]["type"].toString() == type)
                return commands[i];
        // Void means "not arrived yet", which is what the `done` functions test. Looking up a
        // property of a void value gives void again, so callers may index the result directly.
        return {};
    }

    int countOfType (const juce::String& type) const
    {
        int count = 0;
        for (const auto& command : commands)
            count += command["type"].toString() == type ? 1 : 0;
        return count;
    }

    void send (const juce::String& name, const juce::var& payload)
    {
        browser().emitEventIfBrowserIsVisible (name, payload);
    }

    // The var takes shared ownership of the new object. Properties keep the order they are given
    // in, which the exact JSON comparison of the "pong" payload relies on.
    static juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* result = new juce::DynamicObject();
        for (auto& [key, value] : properties)
            result->setProperty (key, value);
        return juce::var (result);
    }

    // The lambdas run long after this function has returned, so they capture its local values by
    // copy and reach everything else through `this`.
    void buildSteps()
    {
        const auto root = LocalBrowser::getResourceProviderRoot();

        // Nothing to start, since the window already loads the page. The search begins at index 0
        // because uiReady may have arrived before this step, and pageLoaded is awaited as well
        // because the two can come in either order.
        steps.push_back ({ "page requested through the scheme and uiReady received",
            [] {},
            [this] { return ! commandOfType ("uiReady").isVoid() && browser().pageLoaded; },
            [this, root] {
                check (window->wasRequested ("/"), "the page \"/\" was asked of the resource provider");
                check (commandOfType ("uiReady")["href"].toString() == root, "the page runs at the resource root");
                check (browser().pageLoaded, "pageLoaded is true after the root finished loading");
            } });

        steps.push_back ({ "native event reaches the page and its answer comes back",
            [this] {
                // Taken before sending, so that the answer is sure to lie at or after `mark`.
                mark = commands.size();
                send ("ping", object ({ { "n", 42 }, { "list", juce::Array<juce::var> { 1.5, true, juce::var() } }, { "s", "text" } }));
            },
            [this] { return ! commandOfType ("pong", mark).isVoid(); },
            [this] {
                // Compared as text, which also pins key order and types: true must not come back
                // as 1, and the void list entry must come back as null.
                check (json (commandOfType ("pong", mark)["payload"]) == "{\"n\":42,\"list\":[1.5,true,null],\"s\":\"text\"}",
                       "the payload arrived unchanged and the page's command reached the listener");
            } });

        steps.push_back ({ "escaping round trips in both directions",
            [this] {
                mark = commands.size();
                send ("escapes", object ({ { "cases", juce::var (bridgeEscapeCases()) } }));
            },
            [this] { return ! commandOfType ("escapesSeen", mark).isVoid(); },
            [this] {
                const auto seen = commandOfType ("escapesSeen", mark);
                const auto cases = bridgeEscapeCases();

                // Three checks for each string, so that a failure shows which direction changed
                // it.
                for (int i = 0; i < cases.size(); ++i)
                {
                    // Line breaks are written out before the cut to 24 characters, which keeps
                    // each label on one output line.
                    const auto label = "case " + juce::String (i) + " " + cases[i].replace ("\n", "\\n").substring (0, 24).quoted();
                    check (static_cast<bool> (seen["matches"][i]), "native to page: " + label);
                    check (seen["echo"][i].toString() == cases[i], "native to page to native: " + label);
                    check (seen["own"][i].toString() == cases[i], "page to native: " + label);
                }

                check (! static_cast<bool> (seen["hacked"]), "no payload ran as script");
            } });

        steps.push_back ({ "bridge isolated from page scripts and subframes",
            [this] { mark = commands.size(); send ("isolation", juce::var()); },
            [this] { return ! commandOfType ("isolationSeen", mark).isVoid(); },
            [this] {
                const auto seen = commandOfType ("isolationSeen", mark);
                check (! static_cast<bool> (seen["topHasHandler"]), "the page's own scripts cannot reach the native message handler");
                check (! static_cast<bool> (seen["frameHasHandler"]), "a subframe has no native message handler");
                check (! static_cast<bool> (seen["frameHasBridge"]), "a subframe has no bridge");
            } });

        // One path that nothing serves and one from `extra`; the nosniff header is required on
        // both answers.
        for (const auto& path : { juce::String ("/missing"), juce::String ("/media.png") })
        {
            steps.push_back ({ "fetch " + path,
                [this, path] { mark = commands.size(); send ("fetch", object ({ { "path", path } })); },
                [this] { return ! commandOfType ("fetched", mark).isVoid(); },
                [this, path] {
                    const auto seen = commandOfType ("fetched", mark);
                    check (seen["nosniff"].toString() == "nosniff", path + " carries X-Content-Type-Options: nosniff");

                    if (path == "/missing")
                    {
                        check ((int) seen["status"] == 404 && ! static_cast<bool> (seen["ok"]), "a path without resource gives 404");
                    }
                    else
                    {
                        check ((int) seen["status"] == 200, "a served resource gives 200");
                        check (seen["contentType"].toString() == "image/png", "the resource's MIME type is its content type");
                        // The expected size is read from `extra`, so other test bytes need no
                        // change here.
                        check ((int) seen["size"] == (int) extra["/media.png"].second->size(), "the resource's bytes arrive whole");
                    }
                } });
        }

        for (const auto& how : { juce::String ("location"), juce::String ("open"), juce::String ("link") })
        {
            steps.push_back ({ "navigation outside the root by " + how,
                [this, how] {
                    mark = commands.size();
                    send ("navigate", object ({ { "how", how }, { "url", "https://example.com/" + how } }));
                },
                [this, how] { return ! commandOfType ("stillHere", mark).isVoid(); },
                [this, how, root] {
                    // The answer itself shows that the page's script is still running; the address
                    // shows that it was not moved elsewhere.
                    check (commandOfType ("stillHere", mark)["href"].toString() == root, "the page stays after an outside navigation by " + how);
                    check (browser().pageLoaded, "pageLoaded stays true");
                } });
        }

        // Searched from index 0, because the page may have drawn during an earlier step. The
        // screenshot must come before the steps that kill the page process or leave the page.
        steps.push_back ({ "page drawn with WebGL, screenshot",
            [] {},
            [this] { return ! commandOfType ("drawn").isVoid(); },
            [this] {
                const auto drawn = commandOfType ("drawn");
                check (static_cast<bool> (drawn["webgl"]), "WebGL 1 is available");
                check (static_cast<bool> (drawn["webgl2"]), "WebGL 2 is available");
                check ((int) drawn["width"] == 800 && (int) drawn["height"] == 600, "the page fills the 800 x 600 window");
                takeScreenshot();
            } });

        steps.push_back ({ "a crashed page process is reported and the page loaded again",
            [this] {
                mark = commands.size();
                // Linux cuts command names to 15 characters, hence the missing end of the name.
                const auto webProcesses = childProcesses (browser().getHelperProcessId(), "WebKitWebProces");
                check (webProcesses.size() == 1, "the helper runs one page process");
                for (auto pid : webProcesses)
                    ::kill (pid, SIGKILL);
            },
            [this] { return ! commandOfType ("uiReady", mark).isVoid() && browser().pageLoaded; },
            [] { check (true, "the page sent uiReady again after the crash"); } });

        // No command is awaited here; the change of pageLoaded is the only sign that the
        // navigation took place.
        steps.push_back ({ "about:blank is allowed and stops events",
            [this] {
                mark = commands.size();
                send ("navigate", object ({ { "how", "location" }, { "url", "about:blank" } }));
            },
            [this] { return ! browser().pageLoaded; },
            [this] { check (! browser().pageLoaded, "pageLoaded turns false once about:blank has loaded"); } });

        // The test has to navigate by itself, since the page that answered "navigate" is gone.
        steps.push_back ({ "back to the root",
            [this] { mark = commands.size(); browser().goToURL (LocalBrowser::getResourceProviderRoot()); },
            [this] { return ! commandOfType ("uiReady", mark).isVoid() && browser().pageLoaded; },
            [this] {
                // With an empty profile the first load sees 0, the reload after the crash 1 and
                // this one 2. It is a lower bound because a profile that was used before starts
                // higher.
                check ((int) commandOfType ("uiReady", mark)["loadsBefore"] >= 2, "local storage keeps its values across loads");
                check (browser().pageLoaded, "loading the root again makes pageLoaded true");
                // These count from the start of the run, so a stray command during any earlier
                // step shows up here.
                check (countOfType ("fromSubframe") == 0, "nothing a subframe sent arrived");
                check (countOfType ("removedListenerRan") == 0, "a removed listener was never called");
            } });
    }

    // A second helper with the same profile folder finds what the first one
    // stored.
    void addRestartStep (juce::File helper, juce::File profile)
    {
        steps.push_back ({ "a new helper with the same profile",
            [this, helper, profile] {
                // The old window goes first, so that its page can add nothing after the list is
                // cleared. `mark` returns to 0 with the list, or a timeout would skip the new
                // commands when printing.
                window = nullptr;
                commands.clear();
                mark = 0;
                window = std::make_unique<BrowserWindow> ([this] (const juce::var& command) { commands.add (command); },
                                                          helper, profile, &extra);
            },
            [this] { return ! commandOfType ("uiReady").isVoid(); },
            [this] { check ((int) commandOfType ("uiReady")["loadsBefore"] >= 3, "local storage outlives the helper"); } });
    }

    void takeScreenshot()
    {
        juce::ChildProcess import;
        // Captures the whole display. The "ppm:" prefix fixes the format whatever the file's name
        // ends in.
        const auto started = import.start (juce::StringArray { "import", "-window", "root", "-depth", "8", "ppm:" + screenshot.getFullPathName() });
        check (started && import.waitForProcessToFinish (20000) && import.getExitCode() == 0, "the screenshot was taken");
    }

    void timerCallback() override
    {
        if (current >= steps.size())
        {
            finish();
            return;
        }

        auto& step = steps[current];

        // Returns after starting, so that the message loop can deliver the page's answer before
        // the first poll.
        if (! stepStarted)
        {
            std::cout << "---- " << step.name << std::endl;
            stepStarted = true;
            stepStartMs = juce::Time::getMillisecondCounterHiRes();
            step.start();
            return;
        }

        // Asked before the time limit, so a step that is done by a late tick still passes.
        if (step.done())
        {
            step.verify();
        }
        else if (juce::Time::getMillisecondCounterHiRes() - stepStartMs > step.timeoutMs)
        {
            check (false, "timed out: " + step.name);
            for (int i = mark; i < commands.size(); ++i)
                std::cout << "     command since the step began: " << json (commands[i]) << std::endl;
            // Later steps depend on this one, so the rest are skipped and the next tick calls
            // finish(). A failed check in `verify` does not stop the run.
            current = steps.size();
            return;
        }
        else
        {
            return;
        }

        ++current;
        stepStarted = false;
    }

    void finish()
    {
        stopTimer();

        if (window != nullptr && window->browser != nullptr)
        {
            // Read while the browser still exists. Signal 0 reaches even a zombie, so the wait
            // below ends only when the helper has been reaped and its process group is empty.
            const auto helperPid = browser().getHelperProcessId();
            const auto closeStarted = juce::Time::getMillisecondCounterHiRes();
            window = nullptr;
            std::cout << "     closing the web view took " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - closeStarted) << " ms" << std::endl;

            // The helper and WebKit's processes (its process group) are ended
            // in the background.
            check (waitUntil ([helperPid] { return ::kill (helperPid, 0) != 0 && errno == ESRCH && HelperReaper::countGroupMembers (helperPid) == 0; }, 60000),
                   "closing the web view ended and reaped the helper and WebKit's processes");
        }

        // Also covers a window without a browser. The window must be gone before this object is
        // destroyed, because its callback writes to `commands`, which is destroyed before
        // `window`.
        window = nullptr;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    juce::File screenshot;
    // Declared before `window`, which holds a pointer to it, so that it is destroyed later.
    ExtraResources extra;
    std::unique_ptr<BrowserWindow> window;
    juce::Array<juce::var> commands;
    std::vector<Step> steps;
    size_t current = 0;
    bool stepStarted = false;
    double stepStartMs = 0;
    int mark = 0;
};

} // namespace
} // namespace korvanel::testing

int main (int argc, char** argv)
{
    juce::File helper, profile, screenshot;

    // Options come in pairs. An unknown option is skipped together with its value, and a last
    // argument without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]);
        // A relative path is taken from the working directory; an absolute one is used as it is.
        const juce::File value (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i + 1]));

        if (option == "--helper")
            helper = value;
        else if (option == "--profile")
            profile = value;
        else if (option == "--screenshot")
            screenshot = value;
    }

    juce::ScopedJuceInitialiser_GUI gui;

    {
        // The inner block destroys the scenario while JUCE is still initialised.
        korvanel::testing::Scenario scenario (helper, profile, screenshot);
        juce::MessageManager::getInstance()->runDispatchLoop();
    }

    return korvanel::testing::reportChecks();
}
