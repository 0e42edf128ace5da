/*
 * Checks which addresses LocalBrowser lets a page load, how its pageLoaded flag follows the
 * navigation callbacks, and how FrameReader treats damaged frames. The browsers are built with a
 * helper program that does not exist, so the tests call the callbacks directly and no web page is
 * involved. The frame tests need no browser: they write a frame, read it back in the same order,
 * then repeat the reads on shortened data.
 */
#include "editor/LocalBrowser.h"
#include "editor/WebViewProtocol.h"

#include <gtest/gtest.h>

namespace
{

using korvanel::LocalBrowser;

// A browser whose helper cannot start: the navigation callbacks still behave
// as the editor relies on, and nothing is ever sent.
std::unique_ptr<LocalBrowser> browserWithoutHelper()
{
    return std::make_unique<LocalBrowser> (LocalBrowser::Options {}
        .withHelperProgram (juce::File ("/nonexistent/korvanel-webview"))
        .withWinWebView2Options (LocalBrowser::Options::WinWebView2 {}
            .withUserDataFolder (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("korvanel-browser-test"))));
}

TEST (LocalBrowser, NavigatesOnlyWithinTheRootOrToAboutBlank)
{
    EXPECT_EQ (LocalBrowser::getResourceProviderRoot(), "juce://juce.backend/");

    auto browser = browserWithoutHelper();
    EXPECT_FALSE (browser->pageLoaded);
    EXPECT_EQ (browser->getHelperProcessId(), 0);

    struct Row { const char* url; bool allowed; };
    // The root is matched as a case-sensitive prefix including its final slash. That slash is what
    // rejects a longer host name that merely begins like the root's, and an address with the root
    // further inside fails too. about:blank must match in full, so even a fragment after it is
    // refused.
    const Row rows[] = {
        { "about:blank", true },
        { "juce://juce.backend/", true },
        { "juce://juce.backend/index.html", true },
        { "juce://juce.backend/userbg/3", true },
        { "JUCE://juce.backend/", false },
        { "juce://JUCE.backend/", false },
        { "juce://juce.backend", false },
        { "juce://juce.backend.evil/", false },
        { "juce://other/", false },
        { "https://example.com/", false },
        { "file:///etc/passwd", false },
        { "about:blank#x", false },
        { "about:srcdoc", false },
        { "blob:juce://juce.backend/1234", false },
        { "data:text/html,hi", false },
        { "", false },
    };

    for (const auto& row : rows)
        EXPECT_EQ (browser->pageAboutToLoad (row.url), row.allowed) << row.url;
}

TEST (LocalBrowser, PageLoadedFollowsTheLastFinishedLoad)
{
    auto browser = browserWithoutHelper();

    struct Row { const char* finished; bool loaded; };
    // The rows run in order on one browser, so the flag is seen to go both up and down.
    // about:blank may be visited, but finishing it does not count as the page being loaded.
    const Row rows[] = {
        { "juce://juce.backend/", true },
        { "about:blank", false },
        { "juce://juce.backend/index.html", true },
        { "https://example.com/", false },
        { "juce://juce.backend/", true },
    };

    for (const auto& row : rows)
    {
        browser->pageFinishedLoading (row.finished);
        EXPECT_EQ (browser->pageLoaded, row.loaded) << row.finished;
    }

    // Starting a navigation leaves the flag as it was; a crashed page clears it.
    EXPECT_TRUE (browser->pageAboutToLoad ("about:blank"));
    EXPECT_TRUE (browser->pageLoaded);
    browser->newWindowAttemptingToLoad ("https://example.com/");
    EXPECT_TRUE (browser->pageLoaded);
    browser->pageProcessTerminated (true);
    EXPECT_FALSE (browser->pageLoaded);

    // Without a helper, events and navigations are dropped quietly.
    browser->emitEventIfBrowserIsVisible ("host", juce::var());
    browser->goToURL (LocalBrowser::getResourceProviderRoot());
}

TEST (LocalBrowser, UnavailableWithoutItsHelperProgram)
{
    // The first path names no file. The second usually exists on Linux but is plain text, so being
    // present does not make a file a usable helper.
    EXPECT_FALSE (LocalBrowser::areOptionsSupported (LocalBrowser::Options {}.withHelperProgram (juce::File ("/nonexistent/korvanel-webview"))));
    EXPECT_FALSE (LocalBrowser::areOptionsSupported (LocalBrowser::Options {}.withHelperProgram (juce::File ("/etc/hostname"))));
}

// Every length in a frame is checked against the frame's size.
TEST (WebViewProtocol, ReaderRefusesFieldsPastTheEndOfTheFrame)
{
    using namespace korvanel::webview;

    auto frame = FrameWriter (7).u32 (42).text ("juce://juce.backend/").u16 (200).finish (0);
    // The length at the front counts only the body, not its own four bytes, which is why the
    // readers below start at offset 4.
    ASSERT_EQ (readFrameLength (frame.data()), frame.size() - 4);

    FrameReader whole (frame.data() + 4, frame.size() - 4);
    EXPECT_EQ (whole.u8(), 7);
    EXPECT_EQ (whole.u32(), 42u);
    EXPECT_EQ (whole.text(), "juce://juce.backend/");
    EXPECT_EQ (whole.u16(), 200);
    EXPECT_TRUE (whole.ok());
    EXPECT_EQ (whole.restSize(), 0u);

    // Tries every shorter body, from empty to one byte short. In the longest only the final u16
    // fails; in the others an earlier field does. Once a read has failed, ok() stays false
    // whatever is read afterwards, and restSize() is 0 even if unread bytes were left.
    for (size_t cut = 0; cut < frame.size() - 4; ++cut)
    {
        FrameReader truncated (frame.data() + 4, cut);
        truncated.u8();
        truncated.u32();
        truncated.text();
        truncated.u16();
        EXPECT_FALSE (truncated.ok()) << "body cut to " << cut << " bytes";
        EXPECT_EQ (truncated.restSize(), 0u);
    }

    // A text length far beyond the body.
    const uint8_t hostile[] = { 1, 0xff, 0xff, 0xff, 0x7f, 'a' };
    FrameReader reader (hostile, sizeof (hostile));
    reader.u8();
    // The claimed length exceeds the six bytes given, so the result is empty text and not the one
    // character that is there.
    EXPECT_EQ (reader.text(), "");
    EXPECT_FALSE (reader.ok());
}

} // namespace
