// vortaki params: every host parameter of the processor, as `vortaki render --set` takes them.
#include "Commands.h"
#include "JsonText.h"
#include "ParameterText.h"

#include "VortakiProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <iostream>

namespace vk::cli
{
namespace
{

const char* kParamsUsage = "usage: vortaki params [--json]\n"
                           "\n"
                           "Lists the processor's parameters in the host's order: identifier, name, range or\n"
                           "choices, and default. 'vortaki render --set ID=VALUE' takes a value in that range,\n"
                           "a choice by its index or its text.\n"
                           "\n"
                           "  --json   one JSON object per parameter per line\n";

// Builds the JSON form of one parameter. A choice has no min, max or step; its place in the
// choices array is its value, and its default is such an index, not the text.
juce::var describe (const juce::RangedAudioParameter& p)
{
    // The var made on return takes over this reference-counted object, so nothing deletes it by
    // hand.
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", p.getParameterID());
    // 1024 is the maximum length asked for, large enough that names come back whole.
    o->setProperty ("name", p.getName (1024));
    if (const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&p))
    {
        o->setProperty ("type", "choice");
        juce::Array<juce::var> choices;
        for (const auto& c : choice->choices)
            choices.add (c);
        o->setProperty ("choices", choices);
        o->setProperty ("default", choiceDefault (p));
    }
    else
    {
        const auto& range = p.getNormalisableRange();
        o->setProperty ("type", "float");
        o->setProperty ("min", roundedValue (range.start));
        o->setProperty ("max", roundedValue (range.end));
        o->setProperty ("step", roundedValue (range.interval));
        o->setProperty ("default", roundedValue (plainDefault (p)));
        o->setProperty ("label", p.getLabel());
    }
    return juce::var (o);
}

} // namespace

int params (const Args& args)
{
    bool json = false;
    for (const auto& a : args)
    {
        if (a == "--help" || a == "-h")
        {
            std::fputs (kParamsUsage, stdout);
            return 0;
        }
        if (a != "--json")
        {
            std::fprintf (stderr, "vortaki params: unexpected argument '%s'\n%s", a.c_str(), kParamsUsage);
            return 2;
        }
        json = true;
    }

    // JUCE's message system has to be up before the processor is built and must outlast it; locals
    // are destroyed in reverse order, so this declaration stays first.
    juce::ScopedJuceInitialiser_GUI juce;
    VortakiProcessor processor (false);
    for (auto* parameter : processor.getParameters())
    {
        const auto* p = dynamic_cast<const juce::RangedAudioParameter*> (parameter);
        // A parameter without a range has no values to describe and is skipped.
        if (p == nullptr)
            continue;
        // Padding lines the columns up but never cuts: an identifier longer than 18 characters is
        // printed whole and pushes the rest of its line right.
        const auto line = json ? toJson (describe (*p), true)
                               : p->getParameterID().paddedRight (' ', 18) + " "
                                     + p->getName (1024).paddedRight (' ', 20) + " " + valuesText (*p) + ", default "
                                     + defaultText (*p);
        std::cout << line.toStdString() << "\n";
    }
    std::cout.flush();
    return 0;
}

} // namespace vk::cli
