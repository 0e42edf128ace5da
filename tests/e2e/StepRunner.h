#pragma once

#include "EndToEndChecks.h"
#include "TolerantXErrors.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <type_traits>
#include <vector>

namespace korvanel::testing
{

// Steps of an end-to-end scenario, run one after another from a timer on the
// message thread. Each step is asked again on every tick until it says it is
// done; a step that is not done within its time fails the run, and the
// message loop stops after the last step or the first failure.
class StepRunner : private juce::Timer
{
public:
    ~StepRunner() override { stopTimer(); }

    void add (juce::String name, double timeoutMs, std::function<bool()> run)
    {
        steps.push_back ({ std::move (name), timeoutMs, std::move (run) });
    }

    void start (int intervalMs = 100) { startTimer (intervalMs); }

protected:
    // Called after each step has ended.
    virtual void stepEnded (bool /*passed*/) {}

private:
    struct Step
    {
        juce::String name;
        double timeoutMs;
        std::function<bool()> run;
    };

    void timerCallback() override
    {
        if (current >= steps.size())
        {
            stopTimer();
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }

        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (! started)
        {
            started = true;
            stepStart = now;
        }

        auto& step = steps[current];
        const bool done = step.run();
        const bool late = now - stepStart > step.timeoutMs;

        if (done || late)
        {
            check (done, step.name);
            started = false;
            stepEnded (done);
            current = done ? current + 1 : steps.size();
        }
    }

    std::vector<Step> steps;
    size_t current = 0;
    bool started = false;
    double stepStart = 0.0;
};

// The programs' main: `--screenshots FOLDER` names a folder for the run's
// files; a `Scenario` made with it (and with the program's other arguments,
// when it takes them) runs in the message loop, and the exit code says
// whether every check passed.
template <typename Scenario>
int runScenario (int argc, char** argv)
{
    juce::File folder;
    juce::StringArray others;

    for (int i = 1; i < argc; ++i)
    {
        if (juce::String (argv[i]) == "--screenshots" && i + 1 < argc)
            folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else
            others.add (argv[i]);
    }

    folder.createDirectory();
    juce::ScopedJuceInitialiser_GUI gui;
    installTolerantXErrorHandler();

    {
        if constexpr (std::is_constructible_v<Scenario, juce::File, juce::StringArray>)
        {
            Scenario scenario (folder, others);
            juce::MessageManager::getInstance()->runDispatchLoop();
        }
        else
        {
            Scenario scenario (folder);
            juce::MessageManager::getInstance()->runDispatchLoop();
        }
    }

    return reportChecks();
}

} // namespace korvanel::testing
