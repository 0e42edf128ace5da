/*
 * Opens the plugin editor with DISPLAY removed and checks its fallback label, its size limits and
 * repeated opening. Each test creates NoDisplay first, then the processor, then the editor. Locals
 * are destroyed in reverse, so the editor goes before the processor it refers to, and the variable
 * is restored last.
 */
#include "editor/KorvanelEditor.h"
#include "editor/LocalBrowser.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

// Hides the display for the life of the object, so the editor finds no web
// view to run (as on a machine without one).
struct NoDisplay
{
    NoDisplay()
    {
        // The text is copied before unsetenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* display = std::getenv ("DISPLAY"))
            saved = display;
        unsetenv ("DISPLAY");
    }

    ~NoDisplay()
    {
        // A variable that was unset or empty before is left unset.
        if (saved.isNotEmpty())
            setenv ("DISPLAY", saved.toRawUTF8(), 1);
    }

    juce::String saved;
};

// Looks at direct children only and returns the first label, or null if there is none, so callers
// must check the result before using it.
juce::Label* findLabel (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

TEST (KorvanelEditor, WithoutAWebViewShowsTheFallbackTextInsetThirtyPixels)
{
    NoDisplay noDisplay;
    auto processor = korvanel::testing::makeProcessor();
    auto editor = std::make_unique<korvanel::KorvanelEditor> (*processor);

    for (auto* child : editor->getChildren())
        EXPECT_EQ (dynamic_cast<korvanel::LocalBrowser*> (child), nullptr);

    auto* label = findLabel (*editor);
    ASSERT_NE (label, nullptr);
    EXPECT_TRUE (label->isVisible());
    EXPECT_EQ (label->getText(), "Microsoft Edge WebView2 Runtime is missing. Install it and reopen the plugin.");

    struct Row { int width, height; };
    // An inset of 30 on every side takes 60 off each dimension: 1280 x 820 leaves 1220 x 760. The
    // sizes include the smallest and largest the editor allows, so its limits do not alter them.
    for (const auto& size : { Row { 1280, 820 }, Row { 880, 620 }, Row { 2200, 1500 }, Row { 1000, 700 } })
    {
        editor->setSize (size.width, size.height);
        EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (30, 30, size.width - 60, size.height - 60))
            << size.width << " x " << size.height;
    }

    // Events without a web view are dropped, not kept.
    editor->sendEvent ("notice", juce::var ("text"));
}

TEST (KorvanelEditor, OpensAt1280By820WithinTheResizeLimits)
{
    NoDisplay noDisplay;
    auto processor = korvanel::testing::makeProcessor();
    auto editor = std::make_unique<korvanel::KorvanelEditor> (*processor);

    EXPECT_EQ (editor->getWidth(), 1280);
    EXPECT_EQ (editor->getHeight(), 820);
    EXPECT_TRUE (editor->isResizable());
    EXPECT_NE (editor->resizableCorner, nullptr);

    auto* constrainer = editor->getConstrainer();
    // Stops the test here if there is no constrainer, since the lines below dereference it.
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 880);
    EXPECT_EQ (constrainer->getMinimumHeight(), 620);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2200);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1500);
}

TEST (KorvanelEditor, CanBeOpenedAndClosedRepeatedly)
{
    NoDisplay noDisplay;
    auto processor = korvanel::testing::makeProcessor();

    for (int i = 0; i < 3; ++i)
    {
        // createEditor hands over ownership, so each editor is deleted at the end of its pass,
        // before the same processor makes the next one.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        ASSERT_NE (dynamic_cast<korvanel::KorvanelEditor*> (editor.get()), nullptr);
        EXPECT_EQ (editor->getWidth(), 1280);
    }
}

} // namespace
