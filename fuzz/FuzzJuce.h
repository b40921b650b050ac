// For the targets that reach JUCE-side readers: JUCE set up once, and a throw-away library, factory and
// shared base that the environment points at.
#pragma once

#include "FuzzSupport.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace vkfuzz
{

struct JuceFolders
{
    JuceFolders()
    {
        root = juce::File (juce::String (scratch()));
        library = root.getChildFile ("data/Vortaki/Kits");
        factory = root.getChildFile ("factory");
        library.createDirectory();
        factory.createDirectory();
        setenv ("VORTAKI_LIBRARY", library.getFullPathName().toRawUTF8(), 1);
        setenv ("VORTAKI_FACTORY", factory.getFullPathName().toRawUTF8(), 1);
        unsetenv ("VORTAKI_KIT_FILE");
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::File root, library, factory;
};

// Never destroyed: JUCE's shutdown at exit would meet statics that the C++ runtime has already torn down.
inline JuceFolders& juceFolders()
{
    static auto* folders = new JuceFolders();
    return *folders;
}

} // namespace vkfuzz
