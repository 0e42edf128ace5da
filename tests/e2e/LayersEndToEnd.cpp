// End-to-end run of the page's WebGL drawing layers in the real web view: the
// helper program on a display (Xvfb, started by run_layers_e2e.py) shows the
// assembled page with a small check script appended (layers-page-check.js).
// A screenshot with every layer off, then the particle cloud switched on
// through its control and a logo picture handed to the logo layer, and a
// second screenshot: the logo must show where the page put it, the cloud must
// darken the background into its dot mosaic, and no page error may be logged.
// Then the volume clouds, the flame wall and the chrome object are switched
// on through their controls: each must change the picture in its own draw of
// the live frames (the object only inside its square, the flames mostly in
// the bottom third), a third screenshot must differ from the second where
// they draw, and still no page error may be logged.
//
//   korvanel_layers_e2e --helper PROGRAM --profile FOLDER --page FILE --script FILE --shots FOLDER

#include "EndToEndChecks.h"
#include "WebViewHarness.h"

#include <cstdlib>
#include <functional>
#include <iostream>

namespace korvanel::testing
{
namespace
{

// The part of a screenshot that shows the page's canvas, and where a point of
// the canvas (in its own pixels) lands on the screen.
struct CanvasBox
{
    // Reads the box out of a page report. A property missing from the report reads as 0, which
    // valid() then rejects.
    explicit CanvasBox (const juce::var& box)
        : left ((double) box["left"]), top ((double) box["top"]), width ((double) box["width"]), height ((double) box["height"]),
          pixelsWide ((double) box["pixelsWide"]), pixelsHigh ((double) box["pixelsHigh"])
    {
    }

    // Scales a canvas point to the displayed size and adds the canvas's position on the screen.
    // With left 100, width 640 and pixelsWide 1280, x = 320 lands at 100 + 320 * 640 / 1280 = 260.
    // It divides by the pixel counts, so valid() must hold first.
    juce::Point<int> toScreen (double x, double y) const
    {
        return { juce::roundToInt (left + x * width / pixelsWide), juce::roundToInt (top + y * height / pixelsHigh) };
    }

    // The sizes above 10 leave sample points inside the margin that meanOverCanvas() skips, and
    // the positive pixel counts keep toScreen() from dividing by zero.
    bool valid() const { return width > 10 && height > 10 && pixelsWide > 0 && pixelsHigh > 0; }

    double left, top, width, height, pixelsWide, pixelsHigh;
};

// Mean of `value` (a function of a screen pixel) over every second screen
// pixel of the canvas whose point in the canvas `include` accepts.
template <typename Include, typename Value>
double meanOverCanvas (const CanvasBox& canvas, Include include, Value value)
{
    double sum = 0;
    int count = 0;

    // A margin of two screen pixels is left out on each side, so pixels at the canvas's edge don't
    // enter the mean.
    for (int y = 2; y < (int) canvas.height - 2; y += 2)
    {
        for (int x = 2; x < (int) canvas.width - 2; x += 2)
        {
            // The way back from toScreen(), without the canvas's position: at width 640 and
            // pixelsWide 1280, x = 100 is canvas point 200. `include` therefore judges canvas
            // pixels, while `value` gets screen pixels.
            const juce::Point<double> inCanvas (x * canvas.pixelsWide / canvas.width, y * canvas.pixelsHigh / canvas.height);

            if (! include (inCanvas))
                continue;

            sum += value ((int) canvas.left + x, (int) canvas.top + y);
            ++count;
        }
    }

    // When no point was accepted the mean is 0, so a brightness or difference taken over an area
    // off the canvas reads as nothing seen.
    return count > 0 ? sum / count : 0;
}

// Mean brightness (0 to 255) of the canvas on the screen, leaving out a
// rectangle of the canvas (the logo) and everything above `fromHeight` (a
// fraction of the canvas height).
double meanBrightness (const juce::Image& shot, const CanvasBox& canvas, juce::Rectangle<double> leaveOut, double fromHeight = 0)
{
    // The isEmpty() test matters because expanding an empty rectangle by 8 would still cut a 16 by
    // 16 patch out around the origin. A real rectangle grows by 8 canvas pixels so that its edges
    // stay out too.
    return meanOverCanvas (canvas,
        [&] (juce::Point<double> p) { return p.y >= fromHeight * canvas.pixelsHigh && ! (! leaveOut.isEmpty() && leaveOut.expanded (8).contains (p)); },
        [&] (int x, int y) {
            const auto colour = shot.getPixelAt (x, y);
            return (colour.getRed() + colour.getGreen() + colour.getBlue()) / 3.0;
        });
}

// Mean difference (0 to 255, over the three channels) of two screenshots
// inside a rectangle of the canvas.
double meanDifference (const juce::Image& a, const juce::Image& b, const CanvasBox& canvas, juce::Rectangle<double> area)
{
    return meanOverCanvas (canvas,
        [&] (juce::Point<double> p) { return area.contains (p); },
        [&] (int x, int y) {
            const auto ca = a.getPixelAt (x, y);
            const auto cb = b.getPixelAt (x, y);
            // The channels are promoted to int before the subtraction, so a negative difference
            // survives until std::abs. Black against pure green gives (0 + 255 + 0) / 3 = 85.
            return (std::abs (ca.getRed() - cb.getRed()) + std::abs (ca.getGreen() - cb.getGreen()) + std::abs (ca.getBlue() - cb.getBlue())) / 3.0;
        });
}

// Runs the steps from a timer on the message thread: the page's commands collect in `commands`,
// and each tick asks the current step whether the command it waits for has come. The pictures and
// reports are judged after the last step, and finish() ends the dispatch loop that main() is
// running.
class Scenario : private juce::Timer
{
public:
    Scenario (juce::File helper, juce::File profile, juce::File page, juce::File script, juce::File shotFolder)
        : shots (std::move (shotFolder))
    {
        // The page with the check script after its own.
        auto html = page.loadFileAsString();
        check (html.contains ("</body>"), "the assembled page was read: " + page.getFullPathName());
        // The last closing tag is taken because the page's own scripts may contain the same text
        // earlier. Inserted there, the check script runs after the page's content has been parsed.
        const auto end = html.lastIndexOf ("</body>");
        html = html.substring (0, end) + "<script>\n" + script.loadFileAsString() + "\n</script>\n" + html.substring (end);
        const auto bytes = html.toStdString();
        const auto* first = reinterpret_cast<const std::byte*> (bytes.data());
        // The bytes are copied into a shared vector because `bytes` ends with the constructor. The
        // entry has to be in place before the window is made, which gets a pointer to this map.
        resources["/"] = { "text/html; charset=utf-8", std::make_shared<const std::vector<std::byte>> (first, first + bytes.size()) };

        window = std::make_unique<BrowserWindow> ([this] (const juce::var& command) { commands.add (command); },
                                                  helper, profile, &resources);
        check (window->supported, "the helper program is available and can open the display");

        // Without a usable helper no step is queued and no timer starts. The failed check above
        // already makes the exit code 1, and finish() asks the dispatch loop to stop.
        if (! window->supported)
        {
            finish();
            return;
        }

        // Nothing is sent to the page here; its first report starts the run. The screenshot is
        // taken in the same tick, before the next step can send `layersOn`, so off.png shows the
        // state without the layers.
        steps.push_back ({ "the page loads and draws with both layers off", 240000,
            [this] { return ! commandOfType ("layersOff").isVoid(); },
            [this] { screenshot ("off"); } });

        steps.push_back ({ "the particle cloud and the logo are switched on and show", 240000,
            [this] {
                // The condition is asked again on each tick, so the flag keeps the event from
                // being sent more than once.
                if (! sentOn)
                {
                    sentOn = true;
                    window->browser->emitEventIfBrowserIsVisible ("layersOn", juce::var());
                }

                return ! commandOfType ("layersShown").isVoid();
            },
            [this] { screenshot ("on"); } });

        // on.png was taken when the step before ended, so it shows the picture without these three
        // layers. Both verifications run here because by now all three screenshots and reports
        // exist.
        steps.push_back ({ "the volume clouds, the flame wall and the chrome object are switched on and show", 300000,
            [this] {
                if (! sentEffects)
                {
                    sentEffects = true;
                    window->browser->emitEventIfBrowserIsVisible ("effectsOn", juce::var());
                }

                return ! commandOfType ("effectsShown").isVoid();
            },
            [this] { screenshot ("effects"); verify(); verifyEffects(); } });

        startTimer (50);
    }

    ~Scenario() override
    {
        // The window's callback adds to `commands`, which is declared after `window` and would be
        // destroyed before it. Letting the window go here ends it while the list still exists.
        stopTimer();
        window = nullptr;
    }

private:
    // `done` is polled until it returns true and may send an event on its first call; `then` runs
    // once after that. The timeout counts from the first poll of the step.
    struct Step
    {
        juce::String name;
        double timeoutMs;
        std::function<bool()> done;
        std::function<void()> then;
    };

    // Returns the first command of the type, so a later report of the same type changes nothing.
    // The void result for "not yet arrived" is what the steps wait on.
    juce::var commandOfType (const juce::String& type) const
    {
        for (const auto& command : commands)
            if (command["type"].toString() == type)
                return command;
        return {};
    }

    // Captures the whole root window, so image coordinates are screen coordinates and CanvasBox
    // can be applied to them directly. It blocks the message thread until the program ends or 60 s
    // have passed. A failure is recorded but the run goes on.
    void screenshot (const juce::String& name)
    {
        juce::ChildProcess import;
        const auto file = shots.getChildFile (name + ".png");
        const bool taken = import.start (juce::StringArray { "import", "-window", "root", file.getFullPathName() })
                        && import.waitForProcessToFinish (60000) && import.getExitCode() == 0 && file.existsAsFile();
        check (taken, "screenshot " + name + " taken");
    }

    // Judges the first two reports and their screenshots. The checks on the reports come first, so
    // they are still made when a picture can't be loaded.
    void verify()
    {
        const auto off = commandOfType ("layersOff");
        const auto on = commandOfType ("layersShown");

        for (const auto& report : { off, on })
        {
            // A report whose `errors` is not an array gives a null pointer here and fails the
            // check, so a missing list doesn't pass as an empty one.
            const auto* errors = report["errors"].getArray();
            check (errors != nullptr && errors->isEmpty(), "no page error in " + report["type"].toString() + ": " + juce::JSON::toString (report["errors"], true));
            const auto status = report["status"].toString();
            check (! status.containsIgnoreCase ("error") && ! status.containsIgnoreCase ("fehler") && ! status.contains ("Particle renderer"),
                   "the status line reports no failure: " + status);
        }

        // Looks for the command the control itself sends, which shows that the layer was switched
        // on through the page's control and not just set inside the page.
        bool switchedThroughControl = false;
        for (const auto& command : commands)
            switchedThroughControl |= command["type"].toString() == "parameterSet" && command["id"].toString() == "granuleOn"
                                      && static_cast<bool> (command["value"]);

        check (switchedThroughControl, "the cloud's control sent parameterSet granuleOn true");
        // A blend near 1 means the fade has ended. At 0.5 the background would still show through
        // and the brightness comparison below would measure a half-finished picture.
        check (static_cast<bool> (on["granuleOn"]) && (double) on["blend"] > 0.99, "the particle cloud is on and faded in");
        check (static_cast<bool> (on["logoOk"]), "the logo layer is working");

        const auto offShot = juce::ImageFileFormat::loadFrom (shots.getChildFile ("off.png"));
        const auto onShot = juce::ImageFileFormat::loadFrom (shots.getChildFile ("on.png"));
        const CanvasBox canvas (on["canvas"]);
        check (offShot.isValid() && onShot.isValid() && canvas.valid(), "both screenshots and the canvas box are there");

        // The check above has recorded the failure; without valid pictures and a valid box the
        // pixel comparisons would have nothing to measure.
        if (! (offShot.isValid() && onShot.isValid() && canvas.valid()))
            return;

        const auto logo = on["logo"];
        const juce::Rectangle<double> logoRect ((double) logo["x"], (double) logo["y"], (double) logo["width"], (double) logo["height"]);
        const auto centre = canvas.toScreen (logoRect.getCentreX(), logoRect.getCentreY());
        const auto shown = onShot.getPixelAt (centre.x, centre.y);
        const auto before = offShot.getPixelAt (centre.x, centre.y);
        // The limits leave room for scaling and colour conversion: pure green (0, 255, 0) passes,
        // while white fails on red and blue.
        check (shown.getGreen() > 200 && shown.getRed() < 60 && shown.getBlue() < 60,
               "the green logo shows at its place " + centre.toString() + ": " + shown.toDisplayString (false));
        check (! (before.getGreen() > 200 && before.getRed() < 60 && before.getBlue() < 60),
               "that place was not green before: " + before.toDisplayString (false));

        // The logo is in the second picture only, so its area is left out of both means; otherwise
        // its green would count towards the cloud's effect.
        const auto offLevel = meanBrightness (offShot, canvas, logoRect);
        const auto onLevel = meanBrightness (onShot, canvas, logoRect);
        std::cout << "     canvas brightness without the cloud " << offLevel << ", with it " << onLevel << std::endl;
        // A level of 100 without the cloud has to fall below 85. A picture that was already black
        // fails as well, since 0 is not less than 0.
        check (onLevel < 0.85 * offLevel, "the cloud darkens the background between its points");
    }

    // Judges the third report: first what the page measured for each layer by itself, then what
    // the screenshots show of them together.
    void verifyEffects()
    {
        const auto shown = commandOfType ("effectsShown");
        const auto* errors = shown["errors"].getArray();
        check (errors != nullptr && errors->isEmpty(), "no page error with the effect layers: " + juce::JSON::toString (shown["errors"], true));
        const auto status = shown["status"].toString();
        check (! status.containsIgnoreCase ("error") && ! status.containsIgnoreCase ("fehler"), "the status line reports no failure: " + status);

        for (const auto* id : { "cloudOn", "fiOn", "objOn" })
        {
            bool sent = false;
            for (const auto& command : commands)
                sent |= command["type"].toString() == "parameterSet" && command["id"].toString() == id && static_cast<bool> (command["value"]);
            check (sent, juce::String ("the control sent parameterSet ") + id + " true");
        }

        for (const auto* layer : { "cloud", "fire", "object" })
            check (static_cast<bool> (shown["on"][layer]) && static_cast<bool> (shown["ok"][layer]), juce::String ("the ") + layer + " layer is on and working");

        const auto layers = shown["layers"];
        const auto clouds = layers["Korvanel cloud"];
        const auto flames = layers["Korvanel flames"];
        const auto object = layers["Korvanel object"];
        const auto totalPixels = (double) shown["canvas"]["pixelsWide"] * (double) shown["canvas"]["pixelsHigh"];
        // The jmax keeps the percentage from dividing by zero when the flames changed nothing.
        std::cout << "     changed pixels: clouds " << (int) clouds["all"] << ", flames " << (int) flames["all"] << " ("
                  << juce::roundToInt (100 * (double) flames["bottomChange"] / juce::jmax (1.0, (double) flames["change"]))
                  << " % of their light in the bottom third), object " << (int) object["all"] << " (in its square " << (int) object["inSquare"] << ")" << std::endl;
        // On a canvas of 1280 by 720, 5 % is 46080 changed pixels.
        check ((double) clouds["all"] > 0.05 * totalPixels, "the clouds change the picture");
        // Light spread evenly would put about 33 % of the change in the bottom third, so 60 %
        // shows that the flames gather there.
        check ((double) flames["all"] > 0.05 * totalPixels && (double) flames["bottomChange"] > 0.6 * (double) flames["change"],
               "the flames change the picture, mostly in the bottom third");
        // Equal counts mean that no changed pixel lies outside the square. The minimum of 1000
        // rules out an object that drew nothing, for which both counts would be 0.
        check ((int) object["all"] > 1000 && (int) object["all"] == (int) object["inSquare"], "the object changes the picture inside its square only");

        const auto onShot = juce::ImageFileFormat::loadFrom (shots.getChildFile ("on.png"));
        const auto effectsShot = juce::ImageFileFormat::loadFrom (shots.getChildFile ("effects.png"));
        const CanvasBox canvas (shown["canvas"]);
        check (onShot.isValid() && effectsShot.isValid() && canvas.valid(), "the screenshots with and without the effect layers are there");

        if (! (onShot.isValid() && effectsShot.isValid() && canvas.valid()))
            return;

        const auto square = shown["square"];
        const juce::Rectangle<double> objectRect ((double) square["x"], (double) square["y"], (double) square["width"], (double) square["height"]);
        // A quarter of the width comes off each side, so a square of 400 is compared in its middle
        // 200 by 200, away from corners the object may not fill.
        const auto objectChange = meanDifference (onShot, effectsShot, canvas, objectRect.reduced (objectRect.getWidth() / 4));
        // Compares the lowest 15 % of the canvas. The empty rectangle leaves nothing out, and the
        // difference keeps its sign, so a strip that got darker fails the check below.
        const auto flameChange = meanBrightness (effectsShot, canvas, {}, 0.85) - meanBrightness (onShot, canvas, {}, 0.85);
        std::cout << "     on screen: object square changed by " << objectChange << ", bottom strip brighter by " << flameChange << std::endl;
        check (objectChange > 20, "the object shows on screen");
        check (flameChange > 15, "the flames brighten the bottom of the picture on screen");
    }

    void timerCallback() override
    {
        // Reached on the tick after the last step ended or a step timed out.
        if (current >= steps.size())
        {
            finish();
            return;
        }

        auto& step = steps[current];
        const auto now = juce::Time::getMillisecondCounterHiRes();

        // Zero marks a step that hasn't been polled yet. The clock starts here, so time spent on
        // the previous step's screenshot doesn't count against this one.
        if (stepStart == 0)
        {
            std::cout << "---- " << step.name << std::endl;
            stepStart = now;
        }

        // The condition is tested before the timeout, so a step that is fulfilled late but before
        // this poll still counts as done.
        if (step.done())
        {
            step.then();
            ++current;
            stepStart = 0;
        }
        else if (now - stepStart > step.timeoutMs)
        {
            check (false, "timed out after " + juce::String (step.timeoutMs / 1000) + " s waiting until " + step.name);
            for (const auto& command : commands)
                std::cout << "     command: " << juce::JSON::toString (command, true) << std::endl;
            // Later steps build on the earlier ones, so a timeout skips all that remain, including
            // the verification. The failed check above settles the exit code.
            current = steps.size();
        }
    }

    void finish()
    {
        stopTimer();
        window = nullptr;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    juce::File shots;
    // The window holds a pointer to this map, so it is declared before the window and destroyed
    // after it.
    ExtraResources resources;
    std::unique_ptr<BrowserWindow> window;
    juce::Array<juce::var> commands;
    std::vector<Step> steps;
    size_t current = 0;
    double stepStart = 0;
    bool sentOn = false;
    bool sentEffects = false;
};

} // namespace
} // namespace korvanel::testing

int main (int argc, char** argv)
{
    juce::File helper, profile, page, script, shots;

    // Options come in pairs. A last option without a value is ignored, and so is an unknown option
    // together with its value.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]);
        // A relative path is resolved against the working directory; an absolute one is kept as it
        // is.
        const auto value = juce::File::getCurrentWorkingDirectory().getChildFile (argv[i + 1]);

        if (option == "--helper")
            helper = value;
        else if (option == "--profile")
            profile = value;
        else if (option == "--page")
            page = value;
        else if (option == "--script")
            script = value;
        else if (option == "--shots")
            shots = value;
    }

    shots.createDirectory();
    // JUCE has to be running before the scenario creates its timer and window and until they are
    // gone, hence the inner scope around the scenario.
    juce::ScopedJuceInitialiser_GUI gui;

    {
        korvanel::testing::Scenario scenario (helper, profile, page, script, shots);
        juce::MessageManager::getInstance()->runDispatchLoop();
    }

    return korvanel::testing::reportChecks();
}
