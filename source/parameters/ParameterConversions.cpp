/*
 * Carries parameter values between JUCE's parameter state and var objects keyed by parameter id,
 * with the catalogue rows deciding how each value is interpreted. The same rows create the
 * parameters, so ids and kinds agree on both sides. Reading yields plain values; writing, for one
 * parameter or a whole object, ends in setParameterFromSpec, which checks the value by kind and
 * normalises it last. Unusable values leave the parameter as it was.
 */
#include "ParameterConversions.h"

#include "ParameterCatalogue.h"

#include <cmath>

namespace korvanel
{

namespace
{
// A linear search, used for single changes. The pointer refers to the static catalogue and
// therefore stays valid; an unknown id gives nullptr.
const ParameterSpec* findSpec (const juce::String& id)
{
    for (const auto& spec : getParameterSpecs())
        if (spec.id == id)
            return &spec;

    return nullptr;
}

// Bools accept booleans, 32-bit integers and floating-point numbers; strings and
// integers that need 64 bits are not a yes or no.
bool isAcceptedBoolValue (const juce::var& value)
{
    return value.isBool() || value.isInt() || value.isDouble();
}

// `normalised` is in the 0 to 1 range, not the parameter's own unit. The gesture calls must
// enclose the change, so that a host recording automation sees it as one edit.
void setNormalised (juce::RangedAudioParameter& parameter, float normalised, bool notifyHost, bool gesture)
{
    if (gesture)
        parameter.beginChangeGesture();

    if (notifyHost)
        parameter.setValueNotifyingHost (normalised);
    else
        parameter.setValue (normalised);

    if (gesture)
        parameter.endChangeGesture();
}

// The work of setParameterFromVar once the identifier's row is known.
void setParameterFromSpec (juce::AudioProcessorValueTreeState& state,
                           const ParameterSpec& spec,
                           const juce::var& value,
                           bool notifyHost,
                           bool gesture)
{
    auto* parameter = state.getParameter (spec.id);

    if (parameter == nullptr)
        return;

    float target = 0.0f;

    if (spec.kind == ParameterKind::Choice)
    {
        // Choices are matched by their stored value, case-sensitively, not by the label shown to
        // the user. The position found is the plain value: the third entry gives 2.0.
        const auto index = spec.choiceValues.indexOf (value.toString());

        if (index < 0)
            return;

        target = (float) index;
    }
    else if (spec.kind == ParameterKind::Bool)
    {
        if (! isAcceptedBoolValue (value))
            return;

        // A nonzero number counts as true, so 0.25 switches the parameter on.
        target = ((bool) value) ? 1.0f : 0.0f;
    }
    else
    {
        // Numbers that become infinite as a 32-bit float are refused like
        // infinities rather than clamped: from the largest float plus half its
        // last step on, rounding gives infinity. (Converting such a double is
        // undefined in C++, so the bound is tested before the conversion.)
        constexpr double firstInfiniteAsFloat = 0x1.ffffffp127;
        const auto wide = (double) value;

        if (! std::isfinite (wide) || std::abs (wide) >= firstInfiniteAsFloat)
            return;

        const auto number = (float) wide;

        // NaN is already gone, so these comparisons are reliable. With a range of 0 to 1, 1.7
        // becomes 1 and -3 becomes 0.
        target = number < spec.min ? spec.min : std::min (number, spec.max);
    }

    setNormalised (*parameter, parameter->convertTo0to1 (target), notifyHost, gesture);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : getParameterSpecs())
    {
        // The 1 is JUCE's version hint, shared by the whole catalogue.
        const juce::ParameterID parameterId { spec.id, 1 };

        if (spec.kind == ParameterKind::Bool)
        {
            layout.add (std::make_unique<juce::AudioParameterBool> (parameterId, spec.name, spec.defaultValue >= 0.5f));
        }
        else if (spec.kind == ParameterKind::Choice)
        {
            // The parameter displays labels, while reading and writing use choiceValues at the
            // same index, so the two lists must keep the same order and length.
            layout.add (std::make_unique<juce::AudioParameterChoice> (parameterId, spec.name, spec.choiceLabels,
                                                                      (int) spec.defaultValue));
        }
        else
        {
            // A skew of 1 makes the mapping to 0..1 linear.
            layout.add (std::make_unique<juce::AudioParameterFloat> (parameterId, spec.name,
                                                                     juce::NormalisableRange<float> (spec.min, spec.max, spec.step, 1.0f, false),
                                                                     spec.defaultValue));
        }
    }

    return layout;
}

juce::var parametersToVar (juce::AudioProcessorValueTreeState& state)
{
    auto* object = new juce::DynamicObject();
    // The var takes shared ownership at once, which keeps the raw pointer valid for the rest of
    // the function.
    juce::var result (object);

    for (const auto& spec : getParameterSpecs())
    {
        auto* parameter = state.getParameter (spec.id);

        if (parameter == nullptr)
            continue;

        const float plain = parameter->convertFrom0to1 (parameter->getValue());

        if (spec.kind == ParameterKind::Bool)
        {
            object->setProperty (spec.id, plain >= 0.5f);
        }
        else if (spec.kind == ParameterKind::Choice)
        {
            // Rounding absorbs small errors from the normalised form, so 1.9999 selects index 2.
            // The inner jmax keeps the upper limit from becoming -1 when there are no choices.
            auto index = (int) std::round (plain);
            index = juce::jlimit (0, juce::jmax (0, spec.choiceValues.size() - 1), index);
            object->setProperty (spec.id, spec.choiceValues.isEmpty() ? juce::String() : spec.choiceValues[index]);
        }
        else
        {
            // Widening keeps the float's exact value, so 0.1f appears as 0.10000000149011612.
            object->setProperty (spec.id, (double) plain);
        }
    }

    return result;
}

void setParameterFromVar (juce::AudioProcessorValueTreeState& state,
                          const juce::String& id,
                          const juce::var& value,
                          bool notifyHost,
                          bool gesture)
{
    if (const auto* spec = findSpec (id))
        setParameterFromSpec (state, *spec, value, notifyHost, gesture);
}

void applyParametersFromVar (juce::AudioProcessorValueTreeState& state,
                             const juce::var& values,
                             bool notifyHost,
                             bool resetFirst)
{
    const auto& specs = getParameterSpecs();

    // The reset runs before `values` is examined, so it takes effect even if that turns out not to
    // be an object. Without it, parameters missing from the object keep their current values.
    if (resetFirst)
    {
        for (const auto& spec : specs)
            if (auto* parameter = state.getParameter (spec.id))
                setNormalised (*parameter, parameter->getDefaultValue(), notifyHost, notifyHost);
    }

    auto* object = values.getDynamicObject();

    if (object == nullptr || values.isArray())
        return;

    // Looping over the catalogue rather than the object applies values in catalogue order and
    // ignores unknown names. Notifying the host also wraps each change in its own gesture.
    for (const auto& spec : specs)
    {
        const juce::Identifier key (spec.id);

        // The presence test separates a missing member, which is skipped, from one that holds a
        // void value.
        if (object->hasProperty (key))
            setParameterFromSpec (state, spec, object->getProperty (key), notifyHost, notifyHost);
    }
}

} // namespace korvanel
